// HEVC NAL unit header and payload: the two header bytes, the kind of unit
// the decoder acts on, and the RBSP with emulation-prevention bytes removed.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "decode/video_decode_error.h"

namespace vantorel {

enum class HevcNalKind : uint8_t {
  Slice = 0,  // nal_unit_type 0 to 9: a picture that is not IDR
  Idr = 1,    // 19, 20
  Cra = 2,    // 21
  Vps = 3,    // 32
  Sps = 4,    // 33
  Pps = 5,    // 34
  Other = 6,  // everything else
};

struct HevcNalUnit {
  std::vector<uint8_t> rbsp;  // after the two header bytes, emulation prevention removed
  HevcNalKind kind = HevcNalKind::Other;
  uint8_t nal_unit_type = 0;
  // Whether later pictures may predict from this one: TRAIL_R, TSA_R,
  // STSA_R, RADL_R, RASL_R and the IRAP types 16 to 21.
  bool reference = false;
};

// Fewer than two bytes: invalid input. nuh_layer_id other than 0:
// unsupported.
std::expected<HevcNalUnit, VideoDecodeError> parse_hevc_nal_unit(std::span<const uint8_t> nal);

}  // namespace vantorel
