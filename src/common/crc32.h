// CRC-32 with polynomial 0x04C11DB7, most significant bit first, no input
// or output reflection and no final inversion. MPEG-2 TS sections start it at
// 0xFFFFFFFF (stored big-endian); Ogg pages start it at 0 (stored
// little-endian).
#pragma once

#include <cstdint>
#include <span>

namespace vantorel {

uint32_t crc32_msb(std::span<const uint8_t> bytes, uint32_t initial);

inline uint32_t crc32_mpeg_ts(std::span<const uint8_t> bytes) {
  return crc32_msb(bytes, 0xFFFFFFFFu);
}
inline uint32_t crc32_ogg(std::span<const uint8_t> bytes) { return crc32_msb(bytes, 0); }

}  // namespace vantorel
