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
  // Audio entries: the rate and channel count the entry states (for AAC,
  // completed from the AudioSpecificConfig; see parse_first_sample_entry).
  std::optional<uint32_t> sample_rate;
  std::optional<uint16_t> channels;
};

// `payload` is the stsd payload (version, flags, entry count, entries).
// Nothing when the stsd is to be ignored (no usable first entry). An entry
// smaller than its own header is a fault.
//
// Audio entries may be QuickTime sound descriptions of version 1 or 2 (see
// sound_description.h), whose child boxes start after their longer fixed
// part; an AAC entry without an 'esds' of its own takes the one inside its
// 'wave' box. For AAC the channel count comes from the AudioSpecificConfig
// when it names one (ISO files write 2 whatever the count), and the rate from
// the entry unless it writes none (rates above 65535 do not fit the 16.16
// field); the other falls back to the other source.
std::optional<SampleEntry> parse_first_sample_entry(std::span<const uint8_t> payload);

}  // namespace vantorel
