/*
 * Builds Layer III frames from one fixed set of header values. create checks the version number,
 * bitrate and sample rate against the shared header tables and keeps their table indices, so
 * write_frame only packs bits. write_frame checks the payload length before touching the buffer,
 * then appends the four header bytes with the payload after them.
 */
#include "container/mp3/mp3_frame_writer.h"

#include <algorithm>

namespace vantorel {
namespace {

// Byte 1: the last three sync bits, the version bits, Layer III and the
// protection bit set (no CRC).
uint8_t second_header_byte(MpegVersion version) {
  switch (version) {
    case MpegVersion::Mpeg1:
      return 0xFB;
    case MpegVersion::Mpeg2:
      return 0xF3;
    case MpegVersion::Mpeg25:
      return 0xE3;
  }
  // A value outside the three enumerators gets the MPEG-2.5 byte.
  return 0xE3;
}

// Byte 3 below the channel mode: mode extension 0, copyright 0, original 1,
// emphasis 0.
constexpr uint8_t kOriginalBit = 0x04;

}  // namespace

std::expected<Mp3FrameWriter, Mp3Error> Mp3FrameWriter::create(uint8_t version,
                                                               uint16_t bitrate_kbps,
                                                               uint32_t sample_rate,
                                                               uint8_t channel_mode) {
  const auto mpeg = mpeg_version(version);
  if (!mpeg) return std::unexpected(Mp3Error{Mp3ErrorKind::UnsupportedVersion, version});
  const auto bitrate_index = mp3_bitrate_index(*mpeg, bitrate_kbps);
  if (!bitrate_index) {
    return std::unexpected(Mp3Error{Mp3ErrorKind::UnsupportedBitrate, bitrate_kbps});
  }
  const auto rate_index = mp3_sample_rate_index(*mpeg, sample_rate);
  if (!rate_index)
    return std::unexpected(Mp3Error{Mp3ErrorKind::UnsupportedSampleRate, sample_rate});
  const Mp3FrameInfo info{
      .sample_rate = sample_rate,
      .bitrate_kbps = bitrate_kbps,
      .channel_mode = static_cast<uint8_t>(channel_mode & 0x03),
      .version = *mpeg,
  };
  return Mp3FrameWriter(info, *bitrate_index, *rate_index);
}

std::size_t Mp3FrameWriter::payload_length(bool padding) const {
  // The writer never sets a CRC, so only the 4 header bytes come off. MPEG-1 at 128 kbps and 44100
  // Hz gives floor(144000 x 128 / 44100) = 417, so the payload is 413 bytes, or 414 with padding.
  return mp3_frame_length(info_.version, info_.bitrate_kbps, info_.sample_rate, padding) -
         kMp3HeaderSize;
}

std::expected<void, Mp3Error> Mp3FrameWriter::write_frame(std::span<const uint8_t> payload,
                                                          bool padding, MallocBuffer& out) const {
  const std::size_t expected = payload_length(padding);
  if (payload.size() != expected) {
    return std::unexpected(Mp3Error{Mp3ErrorKind::PayloadLengthMismatch, expected, payload.size()});
  }
  // Growing only after the length check means a mismatch appends nothing.
  uint8_t* h = out.grow(kMp3HeaderSize + payload.size());
  h[0] = 0xFF;
  h[1] = second_header_byte(info_.version);
  // create keeps bitrate indices in 1 to 14 and rate indices in 0 to 2, so each fits its bits.
  // Bitrate index 9, rate index 0 and padding give 0x90 | 0x02 = 0x92.
  h[2] = static_cast<uint8_t>(bitrate_index_ << 4 | sample_rate_index_ << 2 | (padding ? 2 : 0));
  // create masked the mode to two bits, so the shift stays inside the byte.
  h[3] = static_cast<uint8_t>(info_.channel_mode << 6 | kOriginalBit);
  std::copy(payload.begin(), payload.end(), h + kMp3HeaderSize);
  return {};
}

}  // namespace vantorel
