// One track of a WebM/Matroska file, as the reader collects it from a
// TrackEntry and as the writer writes it.
#pragma once

#include <cstdint>
#include <string>

#include "common/shared_bytes.h"

namespace vantorel {

struct WebmTrack {
  std::string codec_id;       // "V_VP9", "A_OPUS", ...
  uint64_t number = 0;        // TrackNumber
  SharedBytes codec_private;  // empty when the entry has none
  double sampling_frequency = 8000.0;
  uint32_t pixel_width = 0;
  uint32_t pixel_height = 0;
  uint32_t channels = 1;
  uint8_t type = 0;  // TrackType: 1 video, 2 audio, 0 when absent
  // DefaultDuration in nanoseconds, 0 when absent. Read, never written.
  uint64_t default_duration_ns = 0;
  // CodecDelay in nanoseconds: the decoder output that precedes the first
  // timestamp (Opus pre-skip). Written when nonzero, not read.
  uint64_t codec_delay_ns = 0;
};

}  // namespace vantorel
