// The camera capture exports.
#include <memory>
#include <utility>

#include "capi/device/capture_calls.h"
#include "capi/device/capture_handles.h"
#include "device/capture_backends.h"

namespace vantorel::capi {
namespace {

// The request the C record makes: the default camera only.
DeviceResult<std::unique_ptr<VideoCaptureSource>> open_camera_source(
    const vantorel_camera_capture_config& config) {
  if (config.source != 0) return std::unexpected(DeviceError::Unsupported);
  return open_camera(CameraCaptureConfig{.target = {},
                                         .time_base = {config.time_base_num, config.time_base_den}});
}

}  // namespace

uint32_t capture_once_from(std::unique_ptr<VideoCaptureSource> source, uint32_t timeout_ms,
                           vantorel_camera_frame& out) {
  const auto [seconds, nanoseconds] = split_timeout_ms(timeout_ms);
  DeviceResult<VideoFrame> waited = source->poll_frame_blocking(seconds, nanoseconds);
  (void)source->release_frame();
  (void)source->close();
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
  vantorel_camera_capture_config config{};
  config.source = source;
  config.time_base_num = time_base_num;
  config.time_base_den = time_base_den;
  return config;
}

uint32_t vantorel_camera_capture_open(const vantorel_camera_capture_config* config,
                                      vantorel_camera_capture** out) {
  return device_open("vantorel_camera_capture_open", out, config != nullptr,
                     [&](vantorel_camera_capture*& made) {
                       auto source = open_camera_source(*config);
                       if (!source) return device_status(source.error());
                       made = new vantorel_camera_capture(std::move(*source));
                       return uint32_t{VANTOREL_DEVICE_OK};
                     });
}

uint32_t vantorel_camera_capture_geometry(vantorel_camera_capture* capture, uint32_t* width,
                                          uint32_t* height) {
  return device_query("vantorel_camera_capture_geometry", capture,
                      width != nullptr && height != nullptr, [&](auto& source) {
                        const StreamInfo& info = source->stream_info();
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
  return device_call("vantorel_camera_capture_poll_frame", capture,
                     frame != nullptr && has_frame != nullptr, [&](auto& source) {
                       return hand_out_polled(source->poll_frame(), *frame, *has_frame,
                                              camera_frame_from_video_frame);
                     });
}

uint32_t vantorel_camera_capture_poll_frame_blocking(vantorel_camera_capture* capture,
                                                     uint32_t timeout_ms,
                                                     vantorel_camera_frame* frame) {
  return device_call("vantorel_camera_capture_poll_frame_blocking", capture, frame != nullptr,
                     [&](auto& source) {
                       const auto [seconds, nanoseconds] = split_timeout_ms(timeout_ms);
                       return hand_out_waited(source->poll_frame_blocking(seconds, nanoseconds),
                                              *frame, camera_frame_from_video_frame);
                     });
}

uint32_t vantorel_camera_capture_release_frame(vantorel_camera_capture* capture) {
  return device_call("vantorel_camera_capture_release_frame", capture, true,
                     [](auto& source) { return device_status(source->release_frame()); });
}

uint32_t vantorel_camera_capture_capture_once(const vantorel_camera_capture_config* config,
                                              uint32_t timeout_ms, vantorel_camera_frame* frame) {
  if (config == nullptr || frame == nullptr) return VANTOREL_DEVICE_INVALID_ARGUMENT;
  return device_unbound_call("vantorel_camera_capture_capture_once", [&] {
    auto source = open_camera_source(*config);
    if (!source) return device_status(source.error());
    return capture_once_from(std::move(*source), timeout_ms, *frame);
  });
}

uint32_t vantorel_camera_capture_close(vantorel_camera_capture* capture) {
  return close_capture("vantorel_camera_capture_close", capture);
}

}  // extern "C"
