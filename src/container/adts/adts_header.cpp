/*
 * Fixes the sample rate, channel configuration and profile that an ADTS muxer writes, and packs
 * them with each payload into 7-byte headers without a CRC. create maps the rate to its sampling
 * index once, so write_frame only packs bits.
 */
#include "container/adts/adts_header.h"

#include <algorithm>

#include "common/aac_sampling.h"
#include "common/checked_math.h"

namespace vantorel {

std::expected<AdtsHeader, AdtsError> AdtsHeader::create(uint32_t sample_rate,
                                                        uint8_t channel_config, uint8_t profile) {
  const auto index = aac_sampling_index(sample_rate);
  if (!index) return std::unexpected(AdtsError{AdtsErrorKind::UnsupportedSampleRate, sample_rate});
  return AdtsHeader(sample_rate, channel_config, profile, *index);
}

std::expected<void, AdtsError> AdtsHeader::write_frame(std::span<const uint8_t> payload,
                                                       MallocBuffer& out) const {
  // The size is checked before out grows, so an oversized payload leaves the buffer untouched. The
  // error value saturates rather than wrapping.
  if (payload.size() > kAdtsMaxPayload) {
    return std::unexpected(AdtsError{AdtsErrorKind::PayloadTooLarge,
                                     saturating_add<uint64_t>(payload.size(), kAdtsHeaderSize)});
  }
  // frame_length counts the 7 header bytes and is split 2 + 8 + 3 bits over h[3] to h[5]. A
  // 100-byte payload gives 107: h[3] low bits 0, h[4] = 13, h[5] = 3 << 5 | 0x1F = 0x7F.
  const auto frame_length = static_cast<uint32_t>(payload.size() + kAdtsHeaderSize);
  uint8_t* h = out.grow(frame_length);
  h[0] = 0xFF;
  h[1] = 0xF1;  // sync, MPEG-4, layer 0, no CRC
  // The channel configuration's bit 2 goes into the last bit of byte 2, and its low two bits go
  // into the top of byte 3.
  h[2] = uint8_t((profile_ & 3) << 6 | sampling_index_ << 2 | ((channel_config_ >> 2) & 1));
  h[3] = uint8_t((channel_config_ & 3) << 6 | frame_length >> 11);
  h[4] = uint8_t(frame_length >> 3);
  h[5] = uint8_t((frame_length & 7) << 5 | 0x1F);
  h[6] = 0xFC;  // buffer fullness 0x7FF (variable rate), one raw data block
  if (!payload.empty()) std::copy(payload.begin(), payload.end(), h + kAdtsHeaderSize);
  return {};
}

}  // namespace vantorel
