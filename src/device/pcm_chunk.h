// The turning of one mapped PCM buffer chunk into an AudioFrame, as the
// microphone's process callback does it: whole 32-bit float sample frames
// only, copied once, with bounds checked in 64 bits.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "device/frame.h"

namespace vantorel {

// The largest channel count a frame carries (its record holds 16 bits).
inline constexpr uint32_t kMaxFrameChannels = 0xFFFF;

// One chunk of a mapped buffer: `mapped` is the whole mapping, the samples
// lie at `offset` for `size` bytes.
struct PcmChunk {
  std::span<const uint8_t> mapped;
  uint32_t offset = 0;
  uint32_t size = 0;
};

// The frame of the chunk's whole sample frames, stamped `pts` and carrying
// `sample_rate` and `channels`; a trailing partial sample frame is dropped.
// None (the buffer is skipped) when the chunk lies outside the mapping, when
// `channels` is 0 or more than kMaxFrameChannels, or when the chunk holds
// less than one sample frame.
std::optional<AudioFrame> audio_frame_from_chunk(const PcmChunk& chunk, uint32_t channels,
                                                 uint32_t sample_rate, int64_t pts);

// The running sample count after `frames` more, stopping at the largest
// signed 64-bit value.
int64_t advance_sample_count(int64_t count, int64_t frames);

}  // namespace vantorel
