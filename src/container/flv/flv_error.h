#pragma once

#include <cstdint>

namespace vantorel {

enum class FlvErrorKind : uint8_t {
  BadSignature = 0,        // reader: the file does not start with "FLV"
  UnknownTagType = 1,      // reader: value: the tag type byte
  TagTooLarge = 2,         // writer: value: the body length
  HeaderNotWritten = 3,    // writer: a tag before the file header
  UnsupportedCodec = 4,    // muxer: value: the codec number
  NoSuchTrack = 5,         // muxer: value: the track id
  DataOffsetTooLarge = 6,  // reader: value: the header's DataOffset
};

struct FlvError {
  FlvErrorKind kind;
  uint64_t value = 0;

  friend bool operator==(const FlvError&, const FlvError&) = default;
};

}  // namespace vantorel
