// H.264 NAL units: the one-byte header, the RBSP inside (emulation
// prevention bytes removed) and the more_rbsp_data() test.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "common/shared_bytes.h"

namespace vantorel {

// What a NAL unit carries, by nal_unit_type.
enum class H264NalKind : uint8_t {
  NonIdrSlice = 0,          // 1
  DataPartition = 1,        // 2, 3, 4
  IdrSlice = 2,             // 5
  Sei = 3,                  // 6
  Sps = 4,                  // 7
  Pps = 5,                  // 8
  AccessUnitDelimiter = 6,  // 9
  EndOfSequence = 7,        // 10
  EndOfStream = 8,          // 11
  Filler = 9,               // 12
  Other = 10,               // 0, 13 to 31
};

H264NalKind h264_nal_kind(uint8_t nal_unit_type);

struct H264NalUnit {
  SharedBytes rbsp;         // the bytes after the header byte, emulation prevention removed
  uint8_t nal_ref_idc = 0;  // 0 to 3
  H264NalKind kind = H264NalKind::Other;
  uint8_t nal_unit_type = 0;  // 0 to 31
};

// The header and RBSP of one NAL unit (header byte first); nothing for an
// empty input. forbidden_zero_bit is not looked at. The RBSP is allocated
// once, with room for the whole unit.
std::optional<H264NalUnit> parse_h264_nal_unit(std::span<const uint8_t> nal);

// more_rbsp_data(): true when `bit_position` lies before the last 1 bit of
// `rbsp` (the rbsp_stop_one_bit). False at or past the end, or when no bit
// is set.
bool h264_more_rbsp_data(std::span<const uint8_t> rbsp, uint64_t bit_position);

}  // namespace vantorel
