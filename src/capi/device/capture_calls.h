// The bodies the capture exports share, whatever the handle and record:
// format and geometry queries, polls, blocking polls and closes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "capi/device/device_codes.h"
#include "capi/device/frame_copy.h"
#include "device/capture_source.h"

namespace vantorel::capi {

// A poll's answer: its error's status; nothing ready clears the flag and
// leaves the record; a frame is copied out (`copy_out(frame, out)` answers
// a DeviceStatus or nothing) and sets the flag.
template <class Frame, class Record, class CopyOut>
uint32_t hand_out_polled(DeviceResult<std::optional<Frame>> polled, Record& out, bool& has_frame,
                         CopyOut&& copy_out) {
  if (!polled) return device_status(polled.error());
  if (!polled->has_value()) {
    has_frame = false;
    return VANTOREL_DEVICE_OK;
  }
  if constexpr (std::is_void_v<decltype(copy_out(std::move(**polled), out))>) {
    copy_out(std::move(**polled), out);
  } else {
    if (auto copied = copy_out(std::move(**polled), out); !copied) {
      return device_status(copied.error());
    }
  }
  has_frame = true;
  return VANTOREL_DEVICE_OK;
}

// A blocking poll's answer: a frame copied out, or the status of the error.
template <class Record, class CopyOut>
uint32_t hand_out_waited(DeviceResult<VideoFrame> waited, Record& out, CopyOut&& copy_out) {
  if (!waited) return device_status(waited.error());
  if constexpr (std::is_void_v<decltype(copy_out(std::move(*waited), out))>) {
    copy_out(std::move(*waited), out);
    return VANTOREL_DEVICE_OK;
  } else {
    return device_status(copy_out(std::move(*waited), out));
  }
}

// A timeout in milliseconds as the seconds and nanoseconds a blocking poll
// takes.
inline std::pair<uint64_t, uint32_t> split_timeout_ms(uint32_t timeout_ms) {
  return {timeout_ms / 1000, (timeout_ms % 1000) * 1'000'000};
}

// The picture polls of a capture handle, the camera's and the desktop's:
// they differ only in the record the picture is copied into.
template <class Handle, class Record, class CopyOut>
uint32_t poll_picture(const char* operation, Handle* capture, Record* frame, bool* has_frame,
                      CopyOut&& copy_out) noexcept {
  return device_call(operation, capture, frame != nullptr && has_frame != nullptr,
                     [&](auto& source) {
                       return hand_out_polled(source->poll_frame(), *frame, *has_frame, copy_out);
                     });
}

template <class Handle, class Record, class CopyOut>
uint32_t wait_for_picture(const char* operation, Handle* capture, uint32_t timeout_ms,
                          Record* frame, CopyOut&& copy_out) noexcept {
  return device_call(operation, capture, frame != nullptr, [&](auto& source) {
    const auto [seconds, nanoseconds] = split_timeout_ms(timeout_ms);
    return hand_out_waited(source->poll_frame_blocking(seconds, nanoseconds), *frame, copy_out);
  });
}

// Close of either capture kind: the object's close, then its release.
template <class Handle>
uint32_t close_capture(const char* operation, Handle* handle) noexcept {
  return device_close(operation, handle,
                      [](auto& source) { return device_status(source->close()); });
}

// Picks the first picture out of a video source and closes it: the
// one-shot capture once its source is open.
uint32_t capture_once_from(std::unique_ptr<VideoCaptureSource> source, uint32_t timeout_ms,
                           vantorel_camera_frame& out);

}  // namespace vantorel::capi
