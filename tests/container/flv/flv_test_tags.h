// Hand-built FLV bytes for tests: a file header and tags with any type,
// timestamp and body.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

namespace vantorel::test {

using FlvBytes = std::vector<uint8_t>;

// The default flags 0x05 set both audio (4) and video (1). DataOffset is written big-endian, and
// offsets of 9 or less get no padding.
inline FlvBytes flv_file_header(uint32_t data_offset = 9, uint8_t flags = 0x05) {
  FlvBytes out{'F',
               'L',
               'V',
               1,
               flags,
               uint8_t(data_offset >> 24),
               uint8_t(data_offset >> 16),
               uint8_t(data_offset >> 8),
               uint8_t(data_offset)};
  // Padding up to DataOffset (when it is above 9), then PreviousTagSize0.
  for (uint32_t i = 9; i < data_offset; ++i) out.push_back(0xEE);
  out.insert(out.end(), {0, 0, 0, 0});
  return out;
}

// The body must fit in 24 bits, because the size field keeps only bits 23..0 while the trailer
// uses the full size. The timestamp's low 24 bits come first, big-endian, with bits 31..24 in the
// extension byte. Stream id is written as zero.
inline FlvBytes flv_tag(uint8_t type, uint32_t timestamp, std::span<const uint8_t> body) {
  const auto size = uint32_t(body.size());
  FlvBytes out{type,
               uint8_t(size >> 16),
               uint8_t(size >> 8),
               uint8_t(size),
               uint8_t(timestamp >> 16),
               uint8_t(timestamp >> 8),
               uint8_t(timestamp),
               uint8_t(timestamp >> 24),
               0,
               0,
               0};
  out.insert(out.end(), body.begin(), body.end());
  // The PreviousTagSize trailer counts the 11-byte header and the body, not the trailer itself.
  const uint32_t previous = size + 11;
  out.insert(out.end(), {uint8_t(previous >> 24), uint8_t(previous >> 16), uint8_t(previous >> 8),
                         uint8_t(previous)});
  return out;
}

// A braced list cannot bind to the span parameter directly, so this overload lets tests write a
// byte list in place.
inline FlvBytes flv_tag(uint8_t type, uint32_t timestamp, std::initializer_list<uint8_t> body) {
  return flv_tag(type, timestamp, std::span<const uint8_t>(body.begin(), body.size()));
}

inline FlvBytes flv_concat(std::initializer_list<FlvBytes> parts) {
  FlvBytes out;
  for (const auto& piece : parts) out.insert(out.end(), piece.begin(), piece.end());
  return out;
}

}  // namespace vantorel::test
