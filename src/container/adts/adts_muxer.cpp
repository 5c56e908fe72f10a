/*
 * Creates a muxer whose headers all carry the AAC-LC profile. The channel count is narrowed to one
 * byte, and the header's error passes through unchanged.
 */
#include "container/adts/adts_muxer.h"

namespace vantorel {
namespace {

// The 2-bit profile field holds the object type minus one.
constexpr uint8_t kProfileAacLc = 1;

}  // namespace

std::expected<AdtsMuxer, AdtsError> AdtsMuxer::create(uint32_t sample_rate, uint32_t channels) {
  auto header = AdtsHeader::create(sample_rate, static_cast<uint8_t>(channels), kProfileAacLc);
  if (!header) return std::unexpected(header.error());
  return AdtsMuxer(*header);
}

}  // namespace vantorel
