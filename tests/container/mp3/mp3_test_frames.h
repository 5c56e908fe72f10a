// Hand-built MPEG audio frames for the MP3 reader, demuxer, writer and C
// interface tests. Lengths come from this file's own copy of the Layer III
// tables, so the tests do not take them from the code under test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "container/adts/adts_test_frames.h"  // concat

namespace vantorel::test {

// Header field values as they are written into the bits.
struct Mp3FrameFields {
  uint8_t version_bits = 0b11;  // 11 MPEG-1, 10 MPEG-2, 00 MPEG-2.5, 01 reserved
  uint8_t layer_bits = 0b01;    // 01 Layer III
  uint8_t bitrate_index = 9;    // 128 kbit/s for MPEG-1
  uint8_t rate_index = 0;       // 44100 Hz for MPEG-1
  bool padding = false;
  bool with_crc = false;
  uint8_t channel_mode = 1;
  uint8_t mode_extension = 0;
  std::optional<std::size_t> frame_length;  // overrides the length the tables give
  uint8_t first_payload_byte = 0;
};

inline constexpr uint16_t kMpeg1Kbps[16] = {0,   32,  40,  48,  56,  64,  80,  96,
                                            112, 128, 160, 192, 224, 256, 320, 0};
inline constexpr uint16_t kMpeg2Kbps[16] = {0,  8,  16, 24,  32,  40,  48,  56,
                                            64, 80, 96, 112, 128, 144, 160, 0};

inline uint32_t mp3_test_rate(uint8_t version_bits, uint8_t rate_index) {
  static constexpr uint32_t kRates[3][3] = {
      {44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
  const int row = version_bits == 0b11 ? 0 : version_bits == 0b10 ? 1 : 2;
  return rate_index < 3 ? kRates[row][rate_index] : 0;
}

// The true frame length of a valid header; 4 for an invalid one.
inline std::size_t mp3_test_frame_length(const Mp3FrameFields& s) {
  const uint32_t rate = mp3_test_rate(s.version_bits, s.rate_index);
  const bool mpeg1 = s.version_bits == 0b11;
  const uint32_t kbps = (mpeg1 ? kMpeg1Kbps : kMpeg2Kbps)[s.bitrate_index & 15];
  if (rate == 0 || kbps == 0 || s.version_bits == 0b01) return 4;
  return (mpeg1 ? 144000 : 72000) * std::size_t{kbps} / rate + (s.padding ? 1 : 0);
}

// One frame: header, the CRC bytes 0xAB 0xCD when asked for, then payload
// bytes counting up from `first_payload_byte` to the frame's length.
inline std::vector<uint8_t> mp3_frame(const Mp3FrameFields& s = {}) {
  const std::size_t length = s.frame_length.value_or(mp3_test_frame_length(s));
  std::vector<uint8_t> f = {
      0xFF,
      uint8_t(0xE0 | s.version_bits << 3 | s.layer_bits << 1 | (s.with_crc ? 0 : 1)),
      uint8_t(s.bitrate_index << 4 | s.rate_index << 2 | (s.padding ? 2 : 0)),
      uint8_t(s.channel_mode << 6 | s.mode_extension << 4 | 0x04),
  };
  if (s.with_crc) f.insert(f.end(), {0xAB, 0xCD});
  for (uint8_t b = s.first_payload_byte; f.size() < length; ++b) f.push_back(b);
  return f;
}

// An ID3v2 tag header: "ID3", the version bytes, the flags and `size`
// (below 2^28) in four bytes of seven bits each, highest first.
inline std::vector<uint8_t> id3v2_header(uint32_t size, uint8_t major = 4, uint8_t flags = 0,
                                         uint8_t revision = 0) {
  return {'I',
          'D',
          '3',
          major,
          revision,
          flags,
          uint8_t(size >> 21 & 0x7F),
          uint8_t(size >> 14 & 0x7F),
          uint8_t(size >> 7 & 0x7F),
          uint8_t(size & 0x7F)};
}

// A whole tag: its header, `size` body bytes made of frame headers and
// payload bytes (which must not be read as audio), and when flag 0x10 is
// set the footer ("3DI" and the header's other bytes).
inline std::vector<uint8_t> id3v2_tag(uint32_t size, uint8_t major = 4, uint8_t flags = 0) {
  std::vector<uint8_t> tag = id3v2_header(size, major, flags);
  const std::vector<uint8_t> frame = mp3_frame();
  for (std::size_t i = 0; i < size; ++i) tag.push_back(frame[i % frame.size()]);
  if ((flags & 0x10) != 0) {
    std::vector<uint8_t> footer = id3v2_header(size, major, flags);
    footer[0] = '3';
    footer[2] = 'I';
    tag.insert(tag.end(), footer.begin(), footer.end());
  }
  return tag;
}

}  // namespace vantorel::test
