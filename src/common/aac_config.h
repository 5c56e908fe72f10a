// The AAC AudioSpecificConfig: reading the fields at its head and building a
// plain AAC-LC one. Any container that carries AAC (MP4, MPEG-TS, FLV) uses
// these.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "common/malloc_buffer.h"

namespace vantorel {

inline constexpr uint32_t kAacObjectTypeLowComplexity = 2;

// The head of an AudioSpecificConfig.
struct AacConfigHead {
  uint32_t object_type = 0;  // audioObjectType, escape 31 resolved (1 to 95)
  // Absent when the sampling frequency index (13 or 14) names no rate.
  std::optional<uint32_t> sample_rate;
  uint8_t channel_configuration = 0;  // 0 to 15, as written
};

// Object type (5 bits, escape 31 adds 6 more), sampling frequency index (4
// bits, escape 15 gives a 24-bit rate) and channel configuration (4 bits).
// Nothing when the config is too short to hold them.
std::optional<AacConfigHead> read_aac_config_head(std::span<const uint8_t> config);

// The channel count a channel configuration stands for: 1 to 6 as they are,
// 7 for 8 channels. Nothing for 0 (the layout lives in a program config
// element) or the reserved 8 to 15.
std::optional<uint16_t> aac_channel_count(uint8_t channel_configuration);

// The channel configuration for a channel count: 0 to 6 as they are (0
// meaning the layout is given elsewhere), 7 and 8 both as 7 (the eight
// channel layout), any other count as 0.
uint8_t aac_channel_configuration(uint16_t channels);

// An AAC-LC AudioSpecificConfig with 1024-sample frames. A rate with no
// sampling frequency index is written explicitly, held at the 24-bit
// maximum; the channel count is written as aac_channel_configuration gives.
// Two bytes, or five with an explicit rate.
MallocBuffer build_aac_lc_config(uint32_t sample_rate, uint16_t channels);

}  // namespace vantorel
