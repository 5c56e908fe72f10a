/*
 * Reads the per-track fragment defaults from a trex payload, taking each big-endian field from its
 * fixed offset after the version and flags.
 */
#include "container/mp4/track_defaults.h"

#include "common/byte_reader.h"

namespace vantorel {

std::optional<TrackFragmentDefaults> parse_trex(std::span<const uint8_t> payload) {
  if (payload.size() < 24) return std::nullopt;
  const uint8_t* p = payload.data();
  // Bytes 0 to 3 are never read, so any version or flags value is accepted.
  return TrackFragmentDefaults{
      .track_ID = load_be32(p + 4),
      .sample_description_index = load_be32(p + 8),
      .duration = load_be32(p + 12),
      .size = load_be32(p + 16),
      .flags = load_be32(p + 20),
  };
}

}  // namespace vantorel
