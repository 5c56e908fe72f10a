// Hand-made RIFF/WAVE files for the WAV tests: chunks are written exactly as
// given, so sizes may lie and chunks may come in any order.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

namespace vantorel::test {

inline void put_le16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
inline void put_le32(std::vector<uint8_t>& out, uint32_t v) {
  put_le16(out, uint16_t(v));
  put_le16(out, uint16_t(v >> 16));
}

struct WavChunk {
  std::string_view id;
  std::vector<uint8_t> body;
  std::optional<uint32_t> declared_size = std::nullopt;  // the body's size when absent
  bool pad = true;                                       // a zero byte after an odd-sized body
};

// The body of a "fmt " chunk: tag, channels, rate, byte rate, block align,
// bits, then `extra` bytes (a cbSize and extension, say).
inline std::vector<uint8_t> fmt_body(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits,
                                     std::vector<uint8_t> extra = {}) {
  std::vector<uint8_t> out;
  const uint16_t align = uint16_t(channels * ((bits + 7) / 8));
  put_le16(out, tag);
  put_le16(out, channels);
  put_le32(out, rate);
  put_le32(out, rate * align);
  put_le16(out, align);
  put_le16(out, bits);
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

inline std::vector<uint8_t> wav_file(std::initializer_list<WavChunk> chunks) {
  std::vector<uint8_t> out = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  for (const auto& chunk : chunks) {
    out.insert(out.end(), chunk.id.begin(), chunk.id.end());
    put_le32(out, chunk.declared_size.value_or(uint32_t(chunk.body.size())));
    out.insert(out.end(), chunk.body.begin(), chunk.body.end());
    if (chunk.pad && chunk.body.size() % 2 == 1) out.push_back(0);
  }
  const uint32_t riff = uint32_t(out.size() - 8);
  for (int i = 0; i < 4; ++i) out[4 + i] = uint8_t(riff >> (8 * i));
  return out;
}

}  // namespace vantorel::test
