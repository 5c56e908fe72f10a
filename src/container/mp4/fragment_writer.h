// One movie fragment of one track: a "moof" with one "traf" and one "trun",
// then the "mdat" holding the samples' bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/malloc_buffer.h"

namespace vantorel {

inline constexpr uint32_t kSyncSampleFlags = 0x02000000;
inline constexpr uint32_t kNonSyncSampleFlags = 0x01010000;

// Bytes a fragment of `samples` samples takes before its payload: the moof
// (88 + 16 per sample) and the mdat header.
constexpr uint64_t fragment_overhead(uint64_t samples) { return 96 + 16 * samples; }

// The most samples, and the most payload bytes, one fragment can describe
// with its 32-bit box sizes.
inline constexpr uint64_t kFragmentSampleLimit = (0xFFFFFFFFull - 96) / 16;
inline constexpr uint64_t kFragmentPayloadLimit = 0xFFFFFFFFull - 8;

struct FragmentSamples {
  std::span<const uint32_t> durations;
  std::span<const uint32_t> sizes;
  std::span<const uint32_t> flags;
  std::span<const int32_t> composition_offsets;
};

// Appends the fragment with one reservation and one copy of the payload.
// The columns must have equal lengths, their sizes must add up to the
// payload's length, and both must stay within the limits above. The "trun"
// is version 1 when any composition offset is negative, version 0 otherwise.
void write_fragment(MallocBuffer& out, uint32_t sequence_number, uint32_t track_id,
                    uint64_t base_decode_time, const FragmentSamples& samples,
                    std::span<const uint8_t> payload);

}  // namespace vantorel
