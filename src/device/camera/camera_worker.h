// The camera's worker: it opens the first video-capture node, negotiates a
// picture format, reports the stream (or why there is none), then dequeues
// pictures, repacks each into a VideoFrame and queues it, until its stop
// flag is set or the device fails; a failure leaves the queue answering
// BackendFailure once its pictures are taken.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "common/time_base.h"
#include "device/camera/v4l2_access.h"
#include "device/device_error.h"
#include "device/frame_queue.h"
#include "device/ready_report.h"

namespace vantorel {

// The pixel formats the camera asks for, in order of preference.
struct CameraFormatChoice {
  uint32_t fourcc = 0;
  PixelFormat format = PixelFormat::Yuyv;
};
inline constexpr CameraFormatChoice kCameraFormats[] = {
    {0x56595559, PixelFormat::Yuyv},  // "YUYV"
    {0x3231564E, PixelFormat::Nv12},  // "NV12"
    {0x32315559, PixelFormat::I420},  // "YU12"
};

// The size asked for when the driver's current one is empty.
inline constexpr uint32_t kFallbackWidth = 640;
inline constexpr uint32_t kFallbackHeight = 480;

// How long one dequeue waits for a picture: also how long the worker may
// take to notice its stop flag (plus one repack).
inline constexpr std::chrono::milliseconds kDequeueTimeout{200};

// The first of `offered` in the camera's order of preference; none when it
// offers none of them.
std::optional<CameraFormatChoice> choose_camera_format(const std::vector<uint32_t>& offered);

// A system error met while opening the device or negotiating its format,
// as the camera answers it: a missing node is an invalid configuration, a
// refusal for permission is PermissionDenied, anything else a back-end
// failure.
DeviceError camera_error_of(v4l2::Errno error);

struct CameraThreadContext {
  ReadySender ready;
  SharedFrameQueue<VideoFrame> queue;
  std::shared_ptr<std::atomic<bool>> stop;
  std::size_t device_index = 0;
  TimeBase time_base;
  v4l2::V4l2Platform platform;
};

void run_camera_thread(CameraThreadContext context);

}  // namespace vantorel
