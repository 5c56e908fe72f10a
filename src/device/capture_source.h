// The interfaces behind the capture handles of the C interface: audio
// (the microphone) and video (the camera, also polled by the encode
// session). Destroying a source closes it first, then releases the rest.
#pragma once

#include <cstdint>
#include <optional>

#include "common/stream_info.h"
#include "device/device_error.h"
#include "device/frame.h"

namespace vantorel {

class AudioCaptureSource {
 public:
  virtual ~AudioCaptureSource() = default;

  // The running stream's description; the audio fallback once closed.
  virtual const StreamInfo& stream_info() const = 0;
  // The oldest queued frame, or none. Once the capture has ended on a
  // failure (its server went away) and its frames are taken, every poll
  // answers BackendFailure.
  virtual DeviceResult<std::optional<AudioFrame>> poll_frame() = 0;
  // Stops the worker and waits for it; ok also when already closed.
  virtual DeviceStatus close() = 0;
};

class VideoCaptureSource {
 public:
  virtual ~VideoCaptureSource() = default;

  // The running stream's description; the video fallback once closed.
  virtual const StreamInfo& stream_info() const = 0;
  // As the audio poll: BackendFailure for ever once a failed device's
  // frames are taken.
  virtual DeviceResult<std::optional<VideoFrame>> poll_frame() = 0;
  // Signals that the caller is done with the last polled frame (frames are
  // owned values, so nothing goes back to the device). Closed once closed.
  virtual DeviceStatus release_frame() = 0;
  virtual DeviceStatus close() = 0;
  // Waits at most this long for a frame; TimedOut when none came. A failed
  // device's BackendFailure ends the wait at once.
  virtual DeviceResult<VideoFrame> poll_frame_blocking(uint64_t seconds, uint32_t nanoseconds) = 0;
};

// The descriptions a closed source answers, each built once per process:
// audio PCM with time base 1/48000 and no rate or channels; raw video with
// time base 1/30 and no size.
const StreamInfo& default_audio_stream_info();
const StreamInfo& default_video_stream_info();

}  // namespace vantorel
