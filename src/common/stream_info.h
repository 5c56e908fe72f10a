#pragma once

#include <cstdint>
#include <utility>

#include "common/codec.h"
#include "common/shared_bytes.h"
#include "common/time_base.h"

namespace vantorel {

enum class StreamKind : uint8_t { Video = 0, Audio = 1 };

// The description of one stream. A video stream uses width and height, an
// audio stream sample_rate and channels; the fields of the other kind stay 0.
struct StreamInfo {
  StreamKind kind = StreamKind::Audio;
  Codec codec = Codec::Unknown;
  uint32_t track_id = 0;
  TimeBase time_base;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t sample_rate = 0;
  uint16_t channels = 0;
  SharedBytes codec_private;  // empty when the container carries none

  static StreamInfo audio(Codec codec, uint32_t track_id, TimeBase time_base, uint32_t sample_rate,
                          uint16_t channels, SharedBytes codec_private = {}) {
    StreamInfo s = common(StreamKind::Audio, codec, track_id, time_base, std::move(codec_private));
    s.sample_rate = sample_rate;
    s.channels = channels;
    return s;
  }

  static StreamInfo video(Codec codec, uint32_t track_id, TimeBase time_base, uint32_t width,
                          uint32_t height, SharedBytes codec_private = {}) {
    StreamInfo s = common(StreamKind::Video, codec, track_id, time_base, std::move(codec_private));
    s.width = width;
    s.height = height;
    return s;
  }

 private:
  static StreamInfo common(StreamKind kind, Codec codec, uint32_t track_id, TimeBase time_base,
                           SharedBytes codec_private) {
    StreamInfo s;
    s.kind = kind;
    s.codec = codec;
    s.track_id = track_id;
    s.time_base = time_base;
    s.codec_private = std::move(codec_private);
    return s;
  }
};

}  // namespace vantorel
