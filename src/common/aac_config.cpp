/*
 * Reads the head of an AAC AudioSpecificConfig through BitReader and builds a plain AAC-LC one
 * through a small MSB-first BitString writer. It also maps between channel counts and channel
 * configurations in both directions.
 */
#include "common/aac_config.h"

#include <algorithm>

#include "common/aac_sampling.h"
#include "common/bit_reader.h"
#include "common/byte_writer.h"

namespace vantorel {
namespace {

constexpr uint32_t kObjectTypeEscape = 31;
constexpr uint32_t kExplicitRateIndex = 15;
constexpr uint32_t kMaxExplicitRate = 0xFFFFFF;
constexpr uint8_t kEightChannelConfiguration = 7;

// An MSB-first bit string of at most 64 bits, written out in whole bytes.
class BitString {
 public:
  // value must fit in width bits, because it is ORed in unmasked. The total length must stay
  // within 64 bits.
  void put(uint64_t value, unsigned width) {
    bits_ = bits_ << width | value;
    length_ += width;
  }

  MallocBuffer bytes() const {
    ensure(length_ % 8 == 0 && length_ <= 64, "bit string not a whole number of bytes");
    MallocBuffer out;
    ByteWriter w(out);
    // Bytes go out most significant first. With 16 bits the loop shifts by 8 and then by 0.
    for (unsigned shift = length_; shift >= 8; shift -= 8) w.u8(uint8_t(bits_ >> (shift - 8)));
    return out;
  }

 private:
  uint64_t bits_ = 0;
  unsigned length_ = 0;
};

}  // namespace

std::optional<AacConfigHead> read_aac_config_head(std::span<const uint8_t> config) {
  BitReader r(config);
  uint32_t object_type = r.read_bits(5);
  // With the escape, the object type is 32 plus six more bits. For example, 6 bits holding 10 give
  // object type 42.
  if (object_type == kObjectTypeEscape) object_type = 32 + r.read_bits(6);
  const uint32_t index = r.read_bits(4);
  const uint32_t explicit_rate = index == kExplicitRateIndex ? r.read_bits(24) : 0;
  const uint32_t channel_configuration = r.read_bits(4);
  // Failed reads yield zero and set a sticky flag, so a single check after all the reads is
  // enough.
  if (r.overrun()) return std::nullopt;
  AacConfigHead out;
  out.object_type = object_type;
  out.sample_rate =
      index == kExplicitRateIndex ? std::optional(explicit_rate) : aac_sample_rate(uint8_t(index));
  out.channel_configuration = uint8_t(channel_configuration);
  return out;
}

std::optional<uint16_t> aac_channel_count(uint8_t channel_configuration) {
  if (channel_configuration >= 1 && channel_configuration <= 6) return channel_configuration;
  if (channel_configuration == kEightChannelConfiguration) return uint16_t{8};
  return std::nullopt;
}

uint8_t aac_channel_configuration(uint16_t channels) {
  // Counts 0 to 6 pass through unchanged, 7 and 8 both give 7, and 9 or more give 0.
  if (channels <= 6) return uint8_t(channels);
  return channels <= 8 ? kEightChannelConfiguration : 0;
}

MallocBuffer build_aac_lc_config(uint32_t sample_rate, uint16_t channels) {
  BitString bits;
  bits.put(kAacObjectTypeLowComplexity, 5);
  // For 44100 Hz stereo the fields are type 2, index 4, configuration 2 and 3 zero bits. That is
  // 16 bits, written as 0x12 0x10. An explicit rate makes 40 bits, which is five bytes.
  if (const auto index = aac_sampling_index(sample_rate)) {
    bits.put(*index, 4);
  } else {
    bits.put(kExplicitRateIndex, 4);
    // The clamp keeps the rate within its 24 bits so it cannot spill into the fields before it.
    bits.put(std::min(sample_rate, kMaxExplicitRate), 24);
  }
  bits.put(aac_channel_configuration(channels), 4);
  // GASpecificConfig: 1024-sample frames, no core coder, no extension.
  bits.put(0, 3);
  return bits.bytes();
}

}  // namespace vantorel
