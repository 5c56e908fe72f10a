// A video capture source whose every operation is its CaptureSession's:
// what a capture object with a worker (the camera, or a test's scripted
// stand-in) answers once its session is open.
#pragma once

#include <utility>

#include "device/capture_session.h"
#include "device/capture_source.h"

namespace vantorel {

class SessionVideoSource : public VideoCaptureSource {
 public:
  const StreamInfo& stream_info() const override {
    return session_.stream_info(default_video_stream_info());
  }
  DeviceResult<std::optional<VideoFrame>> poll_frame() override { return session_.poll_frame(); }
  DeviceStatus release_frame() override { return session_.release_frame(); }
  DeviceStatus close() override { return session_.close(); }
  DeviceResult<VideoFrame> poll_frame_blocking(uint64_t seconds, uint32_t nanoseconds) override {
    return session_.poll_frame_blocking(seconds, nanoseconds);
  }

 protected:
  explicit SessionVideoSource(VideoCaptureSession session) : session_(std::move(session)) {}

 private:
  VideoCaptureSession session_;
};

}  // namespace vantorel
