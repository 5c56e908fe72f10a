/*
 * Reads leb128 size fields and walks a buffer of size-prefixed OBUs, recording each one's payload
 * range and type. split_av1_obus calls read_leb128 once per OBU and stops at the first malformed
 * one.
 */
#include "decode/av1/av1_obu.h"

namespace vantorel {

std::expected<uint64_t, VideoDecodeError> read_leb128(std::span<const uint8_t> bytes,
                                                      std::size_t& offset) {
  uint64_t value = 0;
  // Each byte adds 7 low bits, least significant group first. The bytes 0x96 0x01 give 0x16 + (1
  // << 7) = 150. Eight bytes give at most 56 bits, so no shift overflows.
  for (unsigned i = 0; i < 8; ++i) {
    if (offset >= bytes.size()) return std::unexpected(VideoDecodeError::InvalidInput);
    const uint8_t byte = bytes[offset++];
    value |= uint64_t(byte & 0x7F) << (7 * i);
    if (!(byte & 0x80)) return value;
  }
  return std::unexpected(VideoDecodeError::InvalidInput);
}

std::expected<std::vector<Av1Obu>, VideoDecodeError> split_av1_obus(
    std::span<const uint8_t> bytes) {
  std::vector<Av1Obu> obus;
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    const uint8_t header = bytes[offset++];
    // The forbidden bit must be clear.
    if (header & 0x80) return std::unexpected(VideoDecodeError::InvalidInput);
    const bool extension = header & 0x04;
    const bool has_size = header & 0x02;
    if (extension || !has_size) return std::unexpected(VideoDecodeError::Unsupported);
    auto size = read_leb128(bytes, offset);
    if (!size) return std::unexpected(size.error());
    // Compared with what remains, so no end offset is formed that could wrap.
    if (*size > bytes.size() - offset) return std::unexpected(VideoDecodeError::InvalidInput);
    // The OBU type sits in header bits 3 to 6.
    obus.push_back({offset, std::size_t(*size), uint8_t((header >> 3) & 0x0F)});
    offset += std::size_t(*size);
  }
  return obus;
}

}  // namespace vantorel
