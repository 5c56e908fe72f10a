// Per-track sample defaults a movie declares for its fragments (moov/mvex/trex);
// they are also what a track fragment header falls back on.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace vantorel {

struct TrackFragmentDefaults {
  uint32_t track_ID = 0;
  uint32_t sample_description_index = 1;
  uint32_t duration = 0;
  uint32_t size = 0;
  uint32_t flags = 0;
};

// Reads a 'trex' payload (the bytes after the box header): [0..3] version and
// flags, [4] track_ID, [8] default_sample_description_index, [12] default
// sample duration, [16] default sample size, [20] default sample flags, each a
// big-endian u32. Fewer than 24 bytes give nothing.
std::optional<TrackFragmentDefaults> parse_trex(std::span<const uint8_t> payload);

}  // namespace vantorel
