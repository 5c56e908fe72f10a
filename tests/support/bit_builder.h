// Bit strings for tests of bitstream readers: fixed-width fields and
// exp-Golomb codes written most significant bit first, and the emulation
// prevention H.264 and HEVC NAL units carry.
#ifndef VANTOREL_TESTS_SUPPORT_BIT_BUILDER_H
#define VANTOREL_TESTS_SUPPORT_BIT_BUILDER_H

#include <cstdint>
#include <span>
#include <vector>

namespace vantorel::test {

// MSB-first bit writer.
class BitBuilder {
 public:
  BitBuilder& bits(uint64_t value, unsigned count);  // count up to 64
  BitBuilder& flag(bool value) { return bits(value ? 1 : 0, 1); }
  BitBuilder& ue(uint64_t value);  // any value up to 2^33 - 2
  BitBuilder& se(int64_t value);
  // rbsp_trailing_bits(): the stop bit, then zeros to the byte boundary.
  BitBuilder& trailing();
  std::size_t bit_count() const { return bit_count_; }
  // The bits written, the last byte padded with zeros.
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  std::size_t bit_count_ = 0;
};

// `rbsp` with emulation prevention bytes inserted (03 before any 00..03 byte
// that follows two zeros, and after a final pair of zeros).
std::vector<uint8_t> escape_rbsp(std::span<const uint8_t> rbsp);

}  // namespace vantorel::test

#endif  // VANTOREL_TESTS_SUPPORT_BIT_BUILDER_H
