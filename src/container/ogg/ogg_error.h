#pragma once

#include <cstdint>

namespace vantorel {

enum class OggErrorKind : uint8_t {
  BadCapturePattern = 0,     // a page does not start with "OggS"
  BadVersion = 1,            // value: the stream structure version (not 0)
  BadCrc = 2,                // value: the stored CRC; computed: the CRC of the page
  BadContinuation = 3,       // value: the page's continued bit, which disagrees with the reader
  PacketTooLarge = 4,        // value: the payload length (writer: one packet per page)
  JoinedPacketTooLarge = 5,  // value: the length a packet joined across pages would reach
};

struct OggError {
  OggErrorKind kind;
  uint64_t value = 0;
  uint32_t computed = 0;

  friend bool operator==(const OggError&, const OggError&) = default;
};

}  // namespace vantorel
