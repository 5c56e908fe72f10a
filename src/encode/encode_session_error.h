// What an encode session reports when writing or finishing fails: which
// part failed (the tag) and that part's own error kind.
#pragma once

#include <cstdint>
#include <utility>

#include "container/mp4/mp4_muxer.h"
#include "encode/encoder_error.h"

namespace vantorel {

struct EncodeSessionError {
  static constexpr uint8_t kEncoderTag = 5;  // kind is an EncoderError
  static constexpr uint8_t kMuxerTag = 6;    // kind is an Mp4MuxError
  // Any other tag is an error of the session itself; its kind is not read.

  uint8_t tag = 0;
  uint8_t kind = 0;

  static constexpr EncodeSessionError encoder(EncoderError error) {
    return {kEncoderTag, std::to_underlying(error)};
  }
  static constexpr EncodeSessionError muxer(Mp4MuxError error) {
    return {kMuxerTag, std::to_underlying(error)};
  }
};

}  // namespace vantorel
