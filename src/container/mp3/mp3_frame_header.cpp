#include "container/mp3/mp3_frame_header.h"

#include <array>

#include "common/fault.h"

namespace vantorel {
namespace {

// Layer III bitrates in kbit/s by bitrate index: ISO/IEC 11172-3 for MPEG-1,
// ISO/IEC 13818-3 for MPEG-2 (which MPEG-2.5 uses too). Index 0 (free
// format) and 15 are not valid.
constexpr std::array<std::array<uint16_t, 16>, 2> kBitrates = {{
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
}};

constexpr std::array<std::array<uint32_t, 3>, 3> kSampleRates = {{
    {44100, 48000, 32000},
    {22050, 24000, 16000},
    {11025, 12000, 8000},
}};

constexpr uint8_t kFirstBitrateIndex = 1;
constexpr uint8_t kLastBitrateIndex = 14;
constexpr uint8_t kReservedVersionBits = 0b01;
constexpr uint8_t kLayer3Bits = 0b01;

std::size_t row(MpegVersion version) {
  const auto r = static_cast<std::size_t>(version);
  ensure(r < kSampleRates.size(), "MPEG version out of range");
  return r;
}

const std::array<uint16_t, 16>& bitrates(MpegVersion version) {
  return kBitrates[version == MpegVersion::Mpeg1 ? 0 : 1];
}

// The header's two version bits as the library numbers versions; nothing
// for the reserved value.
std::optional<MpegVersion> version_from_bits(uint8_t bits) {
  switch (bits) {
    case 0b11:
      return MpegVersion::Mpeg1;
    case 0b10:
      return MpegVersion::Mpeg2;
    case 0b00:
      return MpegVersion::Mpeg25;
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<MpegVersion> mpeg_version(uint8_t number) {
  if (number > static_cast<uint8_t>(MpegVersion::Mpeg25)) return std::nullopt;
  return static_cast<MpegVersion>(number);
}

std::expected<Mp3FrameHeader, Mp3Error> parse_mp3_header(
    std::span<const uint8_t, kMp3HeaderSize> h) {
  const Mp3Error invalid{Mp3ErrorKind::InvalidHeader};
  if (h[0] != 0xFF || h[1] < 0xE0) return std::unexpected(invalid);
  const uint8_t version_bits = (h[1] >> 3) & 0x03;
  if (version_bits == kReservedVersionBits) return std::unexpected(invalid);
  if (((h[1] >> 1) & 0x03) != kLayer3Bits)
    return std::unexpected(Mp3Error{Mp3ErrorKind::NotLayer3});
  const uint8_t bitrate_index = h[2] >> 4;
  const uint8_t rate_index = (h[2] >> 2) & 0x03;
  if (bitrate_index < kFirstBitrateIndex || bitrate_index > kLastBitrateIndex || rate_index >= 3) {
    return std::unexpected(invalid);
  }

  Mp3FrameHeader header;
  header.info.version = *version_from_bits(version_bits);
  header.info.bitrate_kbps = bitrates(header.info.version)[bitrate_index];
  header.info.sample_rate = kSampleRates[row(header.info.version)][rate_index];
  header.info.channel_mode = h[3] >> 6;
  header.has_crc = (h[1] & 0x01) == 0;
  header.padding = (h[2] & 0x02) != 0;
  header.frame_length = mp3_frame_length(header.info.version, header.info.bitrate_kbps,
                                         header.info.sample_rate, header.padding);
  return header;
}

uint32_t mp3_samples_per_frame(MpegVersion version) {
  return version == MpegVersion::Mpeg1 ? 1152 : 576;
}

std::size_t mp3_frame_length(MpegVersion version, uint16_t bitrate_kbps, uint32_t sample_rate,
                             bool padding) {
  ensure(sample_rate != 0, "MP3 frame length of a zero sample rate");
  // 144000 x 320 fits easily in 64 bits.
  const uint64_t factor = version == MpegVersion::Mpeg1 ? 144000 : 72000;
  return static_cast<std::size_t>(factor * bitrate_kbps / sample_rate) + (padding ? 1 : 0);
}

std::optional<uint8_t> mp3_bitrate_index(MpegVersion version, uint16_t bitrate_kbps) {
  const auto& table = bitrates(version);
  for (uint8_t i = kFirstBitrateIndex; i <= kLastBitrateIndex; ++i) {
    if (table[i] == bitrate_kbps) return i;
  }
  return std::nullopt;
}

std::optional<uint8_t> mp3_sample_rate_index(MpegVersion version, uint32_t sample_rate) {
  const auto& rates = kSampleRates[row(version)];
  for (uint8_t i = 0; i < rates.size(); ++i) {
    if (rates[i] == sample_rate) return i;
  }
  return std::nullopt;
}

}  // namespace vantorel
