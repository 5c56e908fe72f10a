// The one codec numbering of the library. Inside it is one byte; the C
// records carry it as a uint32_t, and values outside the numbering are read
// as Codec::Unknown rather than truncated onto a real codec.
#pragma once

#include <cstdint>

namespace vantorel {

enum class Codec : uint8_t {
  H264 = 0,
  Hevc = 1,
  Av1 = 2,
  Vp9 = 3,
  Aac = 4,
  Opus = 5,
  Mp3 = 6,
  Vorbis = 7,
  Mp4Audio8 = 8,  // further audio kinds of the MP4 layer, with no name of their own
  Mp4Audio9 = 9,
  RawVideo = 10,
  Pcm = 11,
  Vp8 = 12,
  Unknown = 255,
};

constexpr Codec codec_from_c(uint32_t value) {
  return value <= 12 ? static_cast<Codec>(value) : Codec::Unknown;
}

constexpr uint32_t codec_to_c(Codec codec) { return static_cast<uint32_t>(codec); }

}  // namespace vantorel
