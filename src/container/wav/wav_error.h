#pragma once

#include <cstdint>

namespace vantorel {

enum class WavErrorKind : uint8_t {
  NotWave = 0,               // shorter than 12 bytes, or no "RIFF" ... "WAVE" header
  NoFormat = 1,              // no "fmt " chunk
  ShortFormat = 2,           // a "fmt " chunk of fewer than 16 bytes
  UnsupportedFormatTag = 3,  // value: the tag (neither 1 integer PCM nor 3 IEEE float)
  ZeroSampleRate = 4,        // a "fmt " chunk with sample rate 0: no time base
};

struct WavError {
  WavErrorKind kind;
  uint32_t value = 0;

  friend bool operator==(const WavError&, const WavError&) = default;
};

}  // namespace vantorel
