#include "common/crc32.h"

#include <array>

#include "common/byte_reader.h"

namespace vantorel {
namespace {

// Slicing by eight: table k holds the CRC of byte i followed by k zero
// bytes, so eight input bytes are folded in with eight lookups at once.
constexpr std::size_t kSlices = 8;
using Tables = std::array<std::array<uint32_t, 256>, kSlices>;

constexpr Tables make_tables() {
  Tables tables{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t crc = i << 24;
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    tables[0][i] = crc;
  }
  for (std::size_t k = 1; k < kSlices; ++k) {
    for (uint32_t i = 0; i < 256; ++i) {
      const uint32_t previous = tables[k - 1][i];
      tables[k][i] = (previous << 8) ^ tables[0][previous >> 24];
    }
  }
  return tables;
}

constexpr Tables kTables = make_tables();

}  // namespace

uint32_t crc32_msb(std::span<const uint8_t> bytes, uint32_t initial) {
  uint32_t crc = initial;
  const uint8_t* p = bytes.data();
  std::size_t left = bytes.size();
  for (; left >= kSlices; left -= kSlices, p += kSlices) {
    const uint32_t high = crc ^ load_be32(p);
    crc = kTables[7][high >> 24] ^ kTables[6][(high >> 16) & 0xFF] ^
          kTables[5][(high >> 8) & 0xFF] ^ kTables[4][high & 0xFF] ^ kTables[3][p[4]] ^
          kTables[2][p[5]] ^ kTables[1][p[6]] ^ kTables[0][p[7]];
  }
  for (; left != 0; --left, ++p) crc = (crc << 8) ^ kTables[0][(crc >> 24) ^ *p];
  return crc;
}

}  // namespace vantorel
