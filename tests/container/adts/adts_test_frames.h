// Hand-built ADTS frames for the reader, demuxer and C interface tests.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace vantorel::test {

// The defaults give a 17-byte frame: 10 payload bytes at 44100 Hz, stereo, profile 1, no CRC.
// frame_length writes any length into the header without changing how many bytes are appended.
struct AdtsFrameSpec {
  std::size_t payload_size = 10;
  uint8_t sampling_index = 4;  // 44100 Hz
  uint8_t channel_config = 2;
  uint8_t profile = 1;
  bool with_crc = false;
  std::optional<std::size_t> frame_length;  // overrides the true length
  uint8_t first_payload_byte = 0;
};

inline std::vector<uint8_t> adts_frame(const AdtsFrameSpec& s = {}) {
  const std::size_t header = s.with_crc ? 9 : 7;
  const std::size_t length = s.frame_length.value_or(header + s.payload_size);
  // The fields are shifted in unmasked, so sampling_index must fit in 4 bits and profile in 2.
  // Only the low 13 bits of length are kept. The low bit of byte 1 set means no CRC follows.
  std::vector<uint8_t> f = {
      0xFF,
      uint8_t(s.with_crc ? 0xF0 : 0xF1),
      uint8_t(s.profile << 6 | s.sampling_index << 2 | (s.channel_config >> 2 & 1)),
      uint8_t((s.channel_config & 3) << 6 | (length >> 11 & 3)),
      uint8_t(length >> 3),
      uint8_t((length & 7) << 5 | 0x1F),
      0xFC,
  };
  if (s.with_crc) f.insert(f.end(), {0xAB, 0xCD});
  // Payload bytes count up from first_payload_byte and wrap past 255.
  for (std::size_t i = 0; i < s.payload_size; ++i) f.push_back(uint8_t(s.first_payload_byte + i));
  return f;
}

inline std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace vantorel::test
