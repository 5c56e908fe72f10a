// Small helpers the codec header parsers share: a refusal is decided only on
// bits that were really there, so a header cut short is invalid input rather
// than whatever its missing bits (read as zero) would have meant.
#pragma once

#include <optional>

#include "common/bit_reader.h"
#include "decode/video_decode_error.h"

namespace vantorel {

// Invalid input when `reader` ran out of data (or met an exp-Golomb code too
// long for 32 bits); else `kind` when `refused`; else nothing.
inline std::optional<VideoDecodeError> refusal(const BitReader& reader, bool refused,
                                               VideoDecodeError kind) {
  if (reader.overrun()) return VideoDecodeError::InvalidInput;
  if (refused) return kind;
  return std::nullopt;
}

inline std::optional<VideoDecodeError> unsupported_if(const BitReader& reader, bool refused) {
  return refusal(reader, refused, VideoDecodeError::Unsupported);
}

inline std::optional<VideoDecodeError> invalid_if(const BitReader& reader, bool refused) {
  return refusal(reader, refused, VideoDecodeError::InvalidInput);
}

// Invalid input when the reader ran out of data.
inline std::optional<VideoDecodeError> overrun_check(const BitReader& reader) {
  return refusal(reader, false, VideoDecodeError::InvalidInput);
}

}  // namespace vantorel
