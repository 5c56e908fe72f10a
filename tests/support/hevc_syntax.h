// Writes HEVC sequence parameter sets for tests, as far as the MP4 layer
// reads them (through the bit depths, then one more field): the NAL unit
// with its two header bytes and emulation prevention.
#ifndef VANTOREL_TESTS_SUPPORT_HEVC_SYNTAX_H
#define VANTOREL_TESTS_SUPPORT_HEVC_SYNTAX_H

#include <array>
#include <cstdint>
#include <vector>

namespace vantorel::test {

struct SubLayer {
  bool profile_present;
  bool level_present;
};

struct HevcSpsFields {
  bool temporal_id_nesting = true;
  uint8_t profile_byte = 0x01;  // space 0, tier 0, Main
  uint32_t compatibility = 0x60000000;
  uint64_t constraints = 0x900000000000;  // progressive, frame only: zeros that need escaping
  uint8_t level = 60;
  std::vector<SubLayer> sub_layers{};  // one per sps_max_sub_layers_minus1
  uint32_t chroma_format_idc = 1;
  bool conformance_window = false;
  uint32_t bit_depth_luma_minus8 = 0;
  uint32_t bit_depth_chroma_minus8 = 0;
  bool separate_colour_plane = true;  // written for 4:4:4 only
  uint32_t width = 64;
  uint32_t height = 48;
  // Left, right, top, bottom, written with conformance_window. The default
  // leaves no picture: only the record builder reads past it.
  std::array<uint32_t, 4> window = {1, 300, 0, 2};
};

std::vector<uint8_t> hevc_sps(const HevcSpsFields& s);

}  // namespace vantorel::test

#endif  // VANTOREL_TESTS_SUPPORT_HEVC_SYNTAX_H
