// The first sample entry of an 'stsd' box: codec, picture size, codec
// configuration and, for a protected entry ('encv', 'enca'), its default
// protection parameters.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "common/shared_bytes.h"
#include "container/mp4/cenc.h"
#include "container/mp4/mp4_track_info.h"

namespace vantorel {

// What an entry says; each field is absent when the entry does not supply
// it, so that the track keeps what it had.
struct SampleEntry {
  std::optional<Mp4CodecKind> codec;  // absent for an entry that is not recognised
  std::optional<uint32_t> width;
  std::optional<uint32_t> height;
  std::optional<SharedBytes> config;
  std::optional<TrackEncryption> encryption;
};

// `payload` is the stsd payload (version, flags, entry count, entries).
// Nothing when the stsd is to be ignored (no usable first entry). An entry
// smaller than its own header is a fault.
std::optional<SampleEntry> parse_first_sample_entry(std::span<const uint8_t> payload);

}  // namespace vantorel
