// Splitting an AV1 low-overhead bitstream (OBUs with size fields) into its
// open bitstream units.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "decode/video_decode_error.h"

namespace vantorel {

enum class Av1ObuType : uint8_t {
  SequenceHeader = 1,
  TemporalDelimiter = 2,
  FrameHeader = 3,
  TileGroup = 4,
  Metadata = 5,
  Frame = 6,
  RedundantFrameHeader = 7,
  TileList = 8,
  Padding = 15,
};

struct Av1Obu {
  std::size_t payload_start = 0;  // offset into the split bytes
  std::size_t payload_size = 0;
  uint8_t obu_type = 0;
};

// A leb128 value of at most 8 bytes starting at `*offset`; advances the
// offset past it. A value cut short by the end of `bytes`, or an eighth byte
// that still says more follow, is invalid input.
std::expected<uint64_t, VideoDecodeError> read_leb128(std::span<const uint8_t> bytes,
                                                      std::size_t& offset);

// Every OBU of `bytes` in order. A forbidden bit, a bad size field or a
// payload that reaches past the end is invalid input; an extension header or
// an OBU without a size field is unsupported.
std::expected<std::vector<Av1Obu>, VideoDecodeError> split_av1_obus(std::span<const uint8_t> bytes);

}  // namespace vantorel
