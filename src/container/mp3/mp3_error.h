#pragma once

#include <cstdint>

namespace vantorel {

enum class Mp3ErrorKind : uint8_t {
  UnsupportedBitrate = 0,     // writer; value: the bitrate in kbit/s
  UnsupportedSampleRate = 1,  // writer; value: the rate
  PayloadLengthMismatch = 2,  // writer; value: the expected length, found: the payload's
  InvalidHeader = 3,          // reader: no sync, reserved version, bitrate or rate index
  NotLayer3 = 4,              // reader
  UnsupportedVersion = 5,     // writer; value: the version number (above 2)
};

struct Mp3Error {
  Mp3ErrorKind kind;
  uint64_t value = 0;
  uint64_t found = 0;

  friend bool operator==(const Mp3Error&, const Mp3Error&) = default;
};

}  // namespace vantorel
