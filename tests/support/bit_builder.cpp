/*
 * Writes bits most significant first, appending a zero byte at each byte boundary, and builds
 * exp-Golomb codes from that; escape_rbsp inserts emulation prevention bytes.
 */
#include "support/bit_builder.h"

#include <bit>

namespace vantorel::test {

BitBuilder& BitBuilder::bits(uint64_t value, unsigned count) {
  for (unsigned i = count; i-- > 0;) {
    if (bit_count_ % 8 == 0) bytes_.push_back(0);
    if ((value >> i) & 1) bytes_.back() |= uint8_t(0x80 >> (bit_count_ % 8));
    ++bit_count_;
  }
  return *this;
}

BitBuilder& BitBuilder::ue(uint64_t value) {
  // Value 3 gives code 4 (binary 100), written after two leading zeros as 00100.
  const uint64_t code = value + 1;
  const unsigned width = unsigned(std::bit_width(code));
  bits(0, width - 1);
  return bits(code, width);
}

BitBuilder& BitBuilder::se(int64_t value) {
  return ue(value > 0 ? uint64_t(value) * 2 - 1 : uint64_t(-value) * 2);
}

BitBuilder& BitBuilder::trailing() {
  flag(true);
  while (bit_count_ % 8 != 0) flag(false);
  return *this;
}

std::vector<uint8_t> escape_rbsp(std::span<const uint8_t> rbsp) {
  std::vector<uint8_t> out;
  unsigned zeros = 0;
  for (const uint8_t byte : rbsp) {
    // 00 00 01 becomes 00 00 03 01; the zero count restarts after the inserted byte.
    if (zeros >= 2 && byte <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(byte);
    zeros = byte == 0 ? zeros + 1 : 0;
  }
  if (zeros >= 2) out.push_back(3);
  return out;
}

}  // namespace vantorel::test
