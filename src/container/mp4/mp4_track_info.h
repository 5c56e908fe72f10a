// The MP4 layer's description of a track, shared by the demuxer (which
// fills it from the movie box) and the muxer (which writes it).
#pragma once

#include <cstdint>

#include "common/shared_bytes.h"

namespace vantorel {

enum class Mp4CodecKind : uint8_t {
  H264 = 0,
  Hevc = 1,
  Av1 = 2,
  Vp9 = 3,
  Aac = 4,
  Opus = 5,
  Audio6 = 6,  // two further audio kinds with no sample entry of their own
  Audio7 = 7,
};

struct Mp4TrackInfo {
  SharedBytes codec_config;  // decoder configuration record or AudioSpecificConfig; empty when none
  uint64_t time_base_num = 1;
  uint32_t time_base_den = 1000;
  uint32_t track_id = 0;  // the file's track_ID minus 1
  uint32_t width = 0;
  uint32_t height = 0;
  Mp4CodecKind codec = Mp4CodecKind::H264;
  // Audio only; 0 when not known. The muxer takes them from its caller, the
  // reader from the sample entry and, for AAC, its AudioSpecificConfig.
  uint32_t sample_rate = 0;
  uint16_t channels = 0;
};

// Kinds 4 to 7 are audio, 0 to 3 video.
inline bool is_audio_kind(Mp4CodecKind kind) { return static_cast<uint8_t>(kind) >= 4; }

}  // namespace vantorel
