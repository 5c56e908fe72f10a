// The ADTS frame header: parsing (reader side) and writing (muxer side).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "common/malloc_buffer.h"
#include "container/adts/adts_error.h"

namespace vantorel {

inline constexpr std::size_t kAdtsHeaderSize = 7;
inline constexpr std::size_t kAdtsCrcSize = 2;
// frame_length is a 13-bit field that counts the 7 header bytes.
inline constexpr std::size_t kAdtsMaxFrameLength = 8191;
inline constexpr std::size_t kAdtsMaxPayload = kAdtsMaxFrameLength - kAdtsHeaderSize;

// What a frame header says about the stream.
struct AdtsFrameInfo {
  uint32_t sample_rate = 0;
  uint8_t channel_config = 0;  // 0 to 7
  uint8_t profile = 0;         // the 2-bit profile field (object type - 1)
};

// The fixed part of the headers a muxer writes.
class AdtsHeader {
 public:
  // Error UnsupportedSampleRate when the rate has no sampling index. The
  // channel configuration is kept as given; only its low three bits are
  // written.
  static std::expected<AdtsHeader, AdtsError> create(uint32_t sample_rate, uint8_t channel_config,
                                                     uint8_t profile);

  // Appends one frame, header then payload; error PayloadTooLarge (nothing
  // appended) when the frame would not fit the 13-bit length field.
  std::expected<void, AdtsError> write_frame(std::span<const uint8_t> payload,
                                             MallocBuffer& out) const;

  uint32_t sample_rate() const { return sample_rate_; }
  uint8_t channel_config() const { return channel_config_; }
  uint8_t profile() const { return profile_; }
  uint8_t sampling_index() const { return sampling_index_; }

 private:
  AdtsHeader(uint32_t rate, uint8_t channels, uint8_t profile, uint8_t index)
      : sample_rate_(rate), channel_config_(channels), profile_(profile), sampling_index_(index) {}

  uint32_t sample_rate_;
  uint8_t channel_config_;
  uint8_t profile_;
  uint8_t sampling_index_;
};

}  // namespace vantorel
