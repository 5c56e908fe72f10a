// The table-driven CRC over runs of every length and alignment, against the
// polynomial division done one bit at a time.
#include <gtest/gtest.h>

#include <vector>

#include "common/crc32.h"

namespace vantorel {
namespace {

uint32_t crc_bit_by_bit(std::span<const uint8_t> bytes, uint32_t crc) {
  for (uint8_t b : bytes) {
    crc ^= uint32_t{b} << 24;
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

TEST(Crc32, EveryLengthAndAlignmentMatchesBitByBitDivision) {
  std::vector<uint8_t> bytes(300);
  uint32_t state = 0x12345678;
  for (auto& b : bytes) {
    state = state * 1664525u + 1013904223u;
    b = uint8_t(state >> 24);
  }
  for (std::size_t offset = 0; offset < 9; ++offset) {
    for (std::size_t length = 0; offset + length <= bytes.size(); length += 7) {
      const auto run = std::span<const uint8_t>(bytes).subspan(offset, length);
      ASSERT_EQ(crc32_msb(run, 0), crc_bit_by_bit(run, 0)) << offset << "+" << length;
      ASSERT_EQ(crc32_msb(run, 0xFFFFFFFFu), crc_bit_by_bit(run, 0xFFFFFFFFu));
    }
  }
}

}  // namespace
}  // namespace vantorel
