#include "common/crc32.h"

#include <array>

namespace vantorel {
namespace {

constexpr std::array<uint32_t, 256> make_table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t crc = i << 24;
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    table[i] = crc;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kTable = make_table();

}  // namespace

uint32_t crc32_msb(std::span<const uint8_t> bytes, uint32_t initial) {
  uint32_t crc = initial;
  for (uint8_t b : bytes) crc = (crc << 8) ^ kTable[(crc >> 24) ^ b];
  return crc;
}

}  // namespace vantorel
