// The camera capture exports, and the desktop-capture names of the camera
// functions that work on an open handle.
#include <memory>
#include <utility>

#include "capi/device/camera_open.h"
#include "capi/device/capture_calls.h"
#include "capi/device/capture_handles.h"
#include "capi/export_alias.h"
#include "device/capture_backends.h"

namespace vantorel::capi {
namespace {

// The request the C record makes: the default camera only.
DeviceResult<std::unique_ptr<VideoCaptureSource>> open_camera_source(
    const vantorel_camera_capture_config& config, v4l2::V4l2Platform platform) {
  // Only source 0, the default camera, is opened; any other answers Unsupported before the
  // platform is used. The target is left empty and the platform is moved into open_camera.
  if (config.source != 0) return std::unexpected(DeviceError::Unsupported);
  return open_camera(
      CameraCaptureConfig{.target = {}, .time_base = {config.time_base_num, config.time_base_den}},
      std::move(platform));
}

}  // namespace

// The platform is a parameter so the export can pass the default V4L2 one while tests pass
// another. On success the handle owns the opened source.
uint32_t open_camera_capture(const vantorel_camera_capture_config* config,
                             vantorel_camera_capture** out, v4l2::V4l2Platform platform) {
  return device_open("vantorel_camera_capture_open", out, config != nullptr,
                     [&](vantorel_camera_capture*& made) {
                       auto source = open_camera_source(*config, std::move(platform));
                       // An open failure is mapped to its status and no handle is made.
                       if (!source) return device_status(source.error());
                       made = new vantorel_camera_capture(std::move(*source));
                       return uint32_t{VANTOREL_DEVICE_OK};
                     });
}

uint32_t capture_camera_once(const vantorel_camera_capture_config* config, uint32_t timeout_ms,
                             vantorel_camera_frame* frame, v4l2::V4l2Platform platform) {
  // No handle guards this call, so the null checks are done here before device_unbound_call, which
  // still carries the export's name.
  if (config == nullptr || frame == nullptr) return VANTOREL_DEVICE_INVALID_ARGUMENT;
  return device_unbound_call("vantorel_camera_capture_capture_once", [&] {
    auto source = open_camera_source(*config, std::move(platform));
    if (!source) return device_status(source.error());
    // The open source is handed over whole, and capture_once_from closes and destroys it.
    return capture_once_from(std::move(*source), timeout_ms, *frame);
  });
}

uint32_t capture_once_from(std::unique_ptr<VideoCaptureSource> source, uint32_t timeout_ms,
                           vantorel_camera_frame& out) {
  // For example, 2500 ms splits into 2 seconds and 500,000,000 nanoseconds.
  const auto [seconds, nanoseconds] = split_timeout_ms(timeout_ms);
  // The wait's outcome is kept aside. The release and close that follow run whatever it was and
  // their own results are dropped, so only the wait decides the status.
  DeviceResult<VideoFrame> waited = source->poll_frame_blocking(seconds, nanoseconds);
  (void)source->release_frame();
  (void)source->close();
  // The source is destroyed before the frame is copied out, so no capture object outlives this
  // call.
  source.reset();
  return hand_out_waited(std::move(waited), out, camera_frame_from_video_frame);
}

}  // namespace vantorel::capi

using namespace vantorel;
using namespace vantorel::capi;

extern "C" {

vantorel_camera_capture_config vantorel_camera_capture_config_default(uint32_t source,
                                                                      uint64_t time_base_num,
                                                                      uint32_t time_base_den) {
  // Value-initialised, so fields not set here are zero. A nonzero source is accepted here but
  // refused by the open.
  vantorel_camera_capture_config config{};
  config.source = source;
  config.time_base_num = time_base_num;
  config.time_base_den = time_base_den;
  return config;
}

uint32_t vantorel_camera_capture_open(const vantorel_camera_capture_config* config,
                                      vantorel_camera_capture** out) {
  // The export form, using the kernel's V4L2 platform from default_v4l2_platform.
  return open_camera_capture(config, out, v4l2::default_v4l2_platform());
}

uint32_t vantorel_camera_capture_geometry(vantorel_camera_capture* capture, uint32_t* width,
                                          uint32_t* height) {
  return device_query("vantorel_camera_capture_geometry", capture,
                      width != nullptr && height != nullptr, [&](auto& source) {
                        const StreamInfo& info = source->stream_info();
                        // A source whose stream is not video answers UNSUPPORTED and writes
                        // neither output.
                        if (info.kind != StreamKind::Video) {
                          return uint32_t{VANTOREL_DEVICE_UNSUPPORTED};
                        }
                        *width = info.width;
                        *height = info.height;
                        return uint32_t{VANTOREL_DEVICE_OK};
                      });
}

uint32_t vantorel_camera_capture_poll_frame(vantorel_camera_capture* capture,
                                            vantorel_camera_frame* frame, bool* has_frame) {
  // Shares poll_picture with the desktop poll; only the copy into a vantorel_camera_frame differs.
  return poll_picture("vantorel_camera_capture_poll_frame", capture, frame, has_frame,
                      camera_frame_from_video_frame);
}

uint32_t vantorel_camera_capture_poll_frame_blocking(vantorel_camera_capture* capture,
                                                     uint32_t timeout_ms,
                                                     vantorel_camera_frame* frame) {
  // The millisecond timeout is split into seconds and nanoseconds. A failed wait returns its
  // error's status with the record unwritten.
  return wait_for_picture("vantorel_camera_capture_poll_frame_blocking", capture, timeout_ms, frame,
                          camera_frame_from_video_frame);
}

uint32_t vantorel_camera_capture_release_frame(vantorel_camera_capture* capture) {
  // There is no output pointer to check, so the argument check passed is simply true.
  return device_call("vantorel_camera_capture_release_frame", capture, true,
                     [](auto& source) { return device_status(source->release_frame()); });
}

uint32_t vantorel_camera_capture_capture_once(const vantorel_camera_capture_config* config,
                                              uint32_t timeout_ms, vantorel_camera_frame* frame) {
  // One-shot capture with no handle: open, wait, release and close, over the default platform.
  return capture_camera_once(config, timeout_ms, frame, v4l2::default_v4l2_platform());
}

uint32_t vantorel_camera_capture_close(vantorel_camera_capture* capture) {
  // Also reached as vantorel_desktop_capture_close through the alias below.
  return close_capture("vantorel_camera_capture_close", capture);
}

// A desktop-capture handle has the camera handle's layout. Its polls are
// its own (they copy into the 88-byte record); these three are the camera's.
VANTOREL_EXPORT_ALIAS(uint32_t, vantorel_desktop_capture_geometry,
                      (vantorel_desktop_capture * capture, uint32_t* width, uint32_t* height),
                      vantorel_camera_capture_geometry)
VANTOREL_EXPORT_ALIAS(uint32_t, vantorel_desktop_capture_release_frame,
                      (vantorel_desktop_capture * capture), vantorel_camera_capture_release_frame)
VANTOREL_EXPORT_ALIAS(uint32_t, vantorel_desktop_capture_close,
                      (vantorel_desktop_capture * capture), vantorel_camera_capture_close)

}  // extern "C"
