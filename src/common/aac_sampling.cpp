/*
 * Maps the 13 AAC sampling rates to their indexes and back by position in one table. The reverse
 * lookup needs an exact match: 44100 gives 4, while 44000 gives nothing.
 */
#include "common/aac_sampling.h"

#include <array>

namespace vantorel {
namespace {

constexpr std::array<uint32_t, 13> kRates = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                             22050, 16000, 12000, 11025, 8000,  7350};

}  // namespace

std::optional<uint32_t> aac_sample_rate(uint8_t index) {
  if (index >= kRates.size()) return std::nullopt;
  return kRates[index];
}

std::optional<uint8_t> aac_sampling_index(uint32_t sample_rate) {
  for (uint8_t i = 0; i < kRates.size(); ++i) {
    if (kRates[i] == sample_rate) return i;
  }
  return std::nullopt;
}

}  // namespace vantorel
