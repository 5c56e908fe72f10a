// What the Opus encode and decode sessions report when an operation fails.
#pragma once

#include <cstdint>

namespace vantorel {

enum class AudioCodecError : uint8_t {
  OpusLibrary = 0,              // the Opus library reported an error
  UnsupportedSampleFormat = 1,  // samples other than 32-bit float
  FormatMismatch = 2,           // sample rate or channel count differs from the configuration
  WrongBlockLength = 3,         // a PCM block that is not one frame long
  InvalidFrameDuration = 4,     // a frame duration Opus does not code
  Flushed = 5,                  // the session was flushed and takes no more input
};

}  // namespace vantorel
