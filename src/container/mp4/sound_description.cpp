#include "container/mp4/sound_description.h"

#include <bit>
#include <cmath>

#include "common/byte_reader.h"

namespace vantorel {
namespace {

// Body offsets of the version 0 fields: 6 reserved bytes and the data
// reference index, then version, revision level, vendor, channel count,
// sample size, compression id, packet size and the 16.16 sample rate.
constexpr std::size_t kVersionAt = 8;
constexpr std::size_t kChannelsAt = 16;
constexpr std::size_t kRateAt = 24;
constexpr std::size_t kVersion0Size = 28;

// Version 1: samples per packet, bytes per packet, bytes per frame and bytes
// per sample, four u32 each.
constexpr std::size_t kVersion1Size = kVersion0Size + 16;

// Version 2: the size of the structure (u32), the sample rate (float64), the
// channel count (u32), a constant 0x7F000000, bits per channel, format
// flags, bytes per packet and frames per packet (u32 each).
constexpr std::size_t kV2RateAt = 32;
constexpr std::size_t kV2ChannelsAt = 40;
constexpr std::size_t kVersion2Size = kVersion0Size + 36;

// A rate written as a float64: whole hertz when it rounds to 1 to 2^32 - 1,
// nothing for anything else (NaN and infinities included).
std::optional<uint32_t> rate_from_double(double rate) {
  const double rounded = std::nearbyint(rate);
  if (!(rounded >= 1.0 && rounded <= 4294967295.0)) return std::nullopt;
  return static_cast<uint32_t>(rounded);
}

}  // namespace

SoundDescription read_sound_description(std::span<const uint8_t> body, uint8_t stsd_version) {
  SoundDescription out;
  if (body.size() < kVersion0Size) return out;
  const uint16_t version = stsd_version == 0 ? load_be16(body.data() + kVersionAt) : 0;
  if (version == 2) {
    out.fixed_size = kVersion2Size;
    if (body.size() < kVersion2Size) return out;
    out.sample_rate = rate_from_double(std::bit_cast<double>(load_be64(body.data() + kV2RateAt)));
    const uint32_t channels = load_be32(body.data() + kV2ChannelsAt);
    if (channels != 0 && channels <= UINT16_MAX) out.channels = uint16_t(channels);
    return out;
  }
  if (version == 1) out.fixed_size = kVersion1Size;
  if (const uint16_t channels = load_be16(body.data() + kChannelsAt); channels != 0) {
    out.channels = channels;
  }
  // Whole hertz: the 16 fraction bits are dropped.
  if (const uint32_t rate = load_be32(body.data() + kRateAt) >> 16; rate != 0) {
    out.sample_rate = rate;
  }
  return out;
}

}  // namespace vantorel
