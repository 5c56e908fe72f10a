/*
 * Turns one mapped chunk into an AudioFrame of whole float sample frames, and keeps a saturating
 * running sample count.
 */
#include "device/pcm_chunk.h"

#include <limits>

#include "common/shared_bytes.h"

namespace vantorel {

std::optional<AudioFrame> audio_frame_from_chunk(const PcmChunk& chunk, uint32_t channels,
                                                 uint32_t sample_rate, int64_t pts) {
  // Summed in 64 bits so offset plus size cannot wrap before it is compared with the mapping's
  // size.
  const uint64_t end = uint64_t{chunk.offset} + chunk.size;
  if (end > chunk.mapped.size()) return std::nullopt;
  if (channels == 0 || channels > kMaxFrameChannels) return std::nullopt;
  const uint64_t frame_bytes = uint64_t{channels} * 4;
  if (frame_bytes > chunk.size) return std::nullopt;
  // Example: 2 channels give 8-byte frames, so a 20-byte chunk yields 2 frames and 16 copied
  // bytes, and the last 4 bytes are dropped.
  const uint64_t frames = chunk.size / frame_bytes;
  const auto samples = chunk.mapped.subspan(chunk.offset, frames * frame_bytes);
  return AudioFrame{.samples = SharedBytes::copy_of(samples),
                    .pts = pts,
                    .duration = static_cast<int64_t>(frames),
                    .sample_rate = sample_rate,
                    .channels = static_cast<uint16_t>(channels),
                    .sample_format = kSampleFormatF32};
}

int64_t advance_sample_count(int64_t count, int64_t frames) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // Compared before adding, so a count of max-3 plus 5 frames answers max instead of overflowing.
  return frames > kMax - count ? kMax : count + frames;
}

}  // namespace vantorel
