/*
 * Writes one media fragment of one track: a moof box describing the samples, then an mdat box with
 * their bytes, all written into a single region grown in the output buffer. The sample columns
 * must be of equal length, and their sizes must add up to the payload.
 */
#include "container/mp4/fragment_writer.h"

#include <algorithm>
#include <cstring>

#include "common/byte_writer.h"
#include "common/fault.h"

namespace vantorel {
namespace {

// trun flags: data-offset, sample-duration, -size, -flags and
// -composition-time-offset present.
constexpr uint32_t kTrunFlags = 0x000F01;
// tfhd flags: default-base-is-moof, no defaults.
constexpr uint32_t kTfhdFlags = 0x020000;

void box_header(uint8_t*& p, uint32_t size, const char (&type)[5]) {
  store_be32(p, size);
  std::copy_n(type, 4, p + 4);
  p += 8;
}

void put32(uint8_t*& p, uint32_t v) {
  store_be32(p, v);
  p += 4;
}

}  // namespace

void write_fragment(MallocBuffer& out, uint32_t sequence_number, uint32_t track_id,
                    uint64_t base_decode_time, const FragmentSamples& samples,
                    std::span<const uint8_t> payload) {
  const std::size_t n = samples.sizes.size();
  ensure(samples.durations.size() == n && samples.flags.size() == n &&
             samples.composition_offsets.size() == n,
         "fragment columns of different lengths");
  ensure(n <= kFragmentSampleLimit && payload.size() <= kFragmentPayloadLimit,
         "fragment beyond its 32-bit sizes");
  uint64_t total = 0;
  for (uint32_t size : samples.sizes) total += size;
  ensure(total == payload.size(), "sample sizes do not add up to the payload");

  // The fixed parts are moof 8, mfhd 16, traf 8, tfhd 16, tfdt 20 and trun 20, plus 16 bytes per
  // sample; for 2 samples this gives 120.
  const auto moof_size = static_cast<uint32_t>(88 + 16 * n);
  const bool negative_offsets = std::any_of(samples.composition_offsets.begin(),
                                            samples.composition_offsets.end(),
                                            [](int32_t offset) { return offset < 0; });

  // Every size is known up front, so the whole fragment is laid out in one
  // reservation with no patching.
  uint8_t* p = out.grow(fragment_overhead(n) + payload.size());
  box_header(p, moof_size, "moof");
  box_header(p, 16, "mfhd");
  put32(p, 0);
  put32(p, sequence_number);
  // traf is moof less the moof header and mfhd (24 bytes). trun is moof less the 68 bytes before
  // it. With 2 samples these are 96 and 52.
  box_header(p, moof_size - 24, "traf");
  box_header(p, 16, "tfhd");
  put32(p, kTfhdFlags);
  put32(p, track_id);
  box_header(p, 20, "tfdt");
  // Version 1, so the base decode time is written in 64 bits.
  put32(p, 0x01000000);
  store_be64(p, base_decode_time);
  p += 8;
  box_header(p, moof_size - 68, "trun");
  // A version 1 trun reads composition offsets as signed, and the cast below keeps their
  // two's-complement bits.
  put32(p, (negative_offsets ? 0x01000000u : 0u) | kTrunFlags);
  put32(p, static_cast<uint32_t>(n));
  // Counted from the moof's start (default-base-is-moof), it points past the moof and the 8-byte
  // mdat header to the first sample byte: 128 for 2 samples.
  put32(p, moof_size + 8);
  for (std::size_t i = 0; i < n; ++i) {
    put32(p, samples.durations[i]);
    put32(p, samples.sizes[i]);
    put32(p, samples.flags[i]);
    put32(p, static_cast<uint32_t>(samples.composition_offsets[i]));
  }
  box_header(p, static_cast<uint32_t>(payload.size() + 8), "mdat");
  // memcpy needs a valid pointer even for zero bytes, which an empty span need not give.
  if (!payload.empty()) std::memcpy(p, payload.data(), payload.size());
}

}  // namespace vantorel
