// The MPEG audio Layer III frame header: its tables, the frame length they
// give, and the parse of the four header bytes. Shared by the frame reader and
// the frame writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "container/mp3/mp3_error.h"

namespace vantorel {

inline constexpr std::size_t kMp3HeaderSize = 4;
inline constexpr std::size_t kMp3CrcSize = 2;

// The numbering used inside the library and in the C configuration.
enum class MpegVersion : uint8_t { Mpeg1 = 0, Mpeg2 = 1, Mpeg25 = 2 };

// The version numbered `number`, or nothing above 2.
std::optional<MpegVersion> mpeg_version(uint8_t number);

// What a frame header says about the stream.
struct Mp3FrameInfo {
  uint32_t sample_rate = 0;
  uint16_t bitrate_kbps = 0;
  uint8_t channel_mode = 0;  // 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel
  MpegVersion version = MpegVersion::Mpeg1;

  friend bool operator==(const Mp3FrameInfo&, const Mp3FrameInfo&) = default;
};

// One parsed header with the length of its whole frame.
struct Mp3FrameHeader {
  Mp3FrameInfo info;
  bool has_crc = false;  // a 2-byte CRC follows the header
  bool padding = false;
  std::size_t frame_length = 0;  // header, CRC and payload
};

// Parses the first four bytes of a frame. InvalidHeader for a missing sync,
// the reserved version, bitrate index 0 or 15 or sample-rate index 3;
// NotLayer3 for any other layer.
std::expected<Mp3FrameHeader, Mp3Error> parse_mp3_header(
    std::span<const uint8_t, kMp3HeaderSize> h);

// 1152 for MPEG-1, 576 for MPEG-2 and MPEG-2.5.
uint32_t mp3_samples_per_frame(MpegVersion version);

// floor(F x bitrate / rate) + padding, F = 144000 for MPEG-1 and 72000
// otherwise. `sample_rate` must not be 0.
std::size_t mp3_frame_length(MpegVersion version, uint16_t bitrate_kbps, uint32_t sample_rate,
                             bool padding);

// Position 1 to 14 of the bitrate in the version's table, or nothing.
std::optional<uint8_t> mp3_bitrate_index(MpegVersion version, uint16_t bitrate_kbps);
// Position 0 to 2 of the rate among the version's three, or nothing.
std::optional<uint8_t> mp3_sample_rate_index(MpegVersion version, uint32_t sample_rate);

}  // namespace vantorel
