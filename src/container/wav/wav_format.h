// The sample layout a WAV file describes in its "fmt " chunk, shared by the
// writer and the parser.
#pragma once

#include <cstdint>

namespace vantorel {

inline constexpr uint16_t kWavTagPcm = 1;
inline constexpr uint16_t kWavTagFloat = 3;

struct WavFormat {
  uint32_t sample_rate = 0;
  uint16_t channels = 0;
  uint16_t bits_per_sample = 0;
  bool is_float = false;  // IEEE float samples, else integer PCM

  friend bool operator==(const WavFormat&, const WavFormat&) = default;
};

// Bytes per sample frame: every sample takes whole bytes, so 12-bit samples
// take 2. Computed in 32 bits; the "fmt " field holds only the low 16.
constexpr uint32_t wav_block_align(uint16_t channels, uint16_t bits_per_sample) {
  return uint32_t{channels} * ((uint32_t{bits_per_sample} + 7) / 8);
}

}  // namespace vantorel
