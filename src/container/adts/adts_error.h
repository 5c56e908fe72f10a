#pragma once

#include <cstdint>

namespace vantorel {

enum class AdtsErrorKind : uint8_t {
  UnsupportedSampleRate = 0,  // value: the rate
  PayloadTooLarge = 1,        // value: payload length + 7
  BadFrame = 2,               // no sync word, or a frame shorter than its header
  BadSamplingIndex = 3,       // value: the index (13 to 15)
};

struct AdtsError {
  AdtsErrorKind kind;
  uint64_t value = 0;

  friend bool operator==(const AdtsError&, const AdtsError&) = default;
};

}  // namespace vantorel
