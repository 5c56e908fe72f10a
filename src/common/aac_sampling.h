// The AAC sampling_frequency_index table (indexes 0 to 12; 13 to 15 have no
// rate), used in both directions by ADTS headers and AudioSpecificConfig.
#pragma once

#include <cstdint>
#include <optional>

namespace vantorel {

std::optional<uint32_t> aac_sample_rate(uint8_t index);
std::optional<uint8_t> aac_sampling_index(uint32_t sample_rate);

}  // namespace vantorel
