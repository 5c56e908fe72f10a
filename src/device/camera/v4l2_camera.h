// The camera: pictures from the machine's first V4L2 video-capture node.
// Open starts the worker "vantorel-v4l2-camera" (camera_worker.h) and waits
// for its report; pictures then wait, packed, in a queue of 4 that drops
// its oldest. A device that fails or goes away while it streams ends the
// worker: once the queued pictures are taken, polls answer BackendFailure.
// Close sets the stop flag and joins the worker, which notices the flag
// within one dequeue time-out and one repack.
#pragma once

#include <atomic>
#include <memory>
#include <string_view>

#include "device/camera/v4l2_access.h"
#include "device/capture_target.h"
#include "device/session_video_source.h"

namespace vantorel {

class V4l2Camera : public SessionVideoSource {
 public:
  static constexpr std::string_view kThreadName = "vantorel-v4l2-camera";

  // A target other than the default device answers Unsupported; otherwise
  // the worker's report: the stream, or why the device cannot stream.
  static DeviceResult<std::unique_ptr<V4l2Camera>> open(const CameraCaptureConfig& config,
                                                        v4l2::V4l2Platform platform);

 private:
  using SessionVideoSource::SessionVideoSource;
};

}  // namespace vantorel
