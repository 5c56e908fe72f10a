/*
 * Builds an HEVC SPS NAL unit from HevcSpsFields, in syntax order up to the bit depths plus
 * log2_max_pic_order_cnt_lsb_minus4. It ends with trailing bits and emulation prevention applied
 * over the whole unit, header bytes included.
 */
#include "support/hevc_syntax.h"

#include "support/bit_builder.h"

namespace vantorel::test {

std::vector<uint8_t> hevc_sps(const HevcSpsFields& s) {
  BitBuilder w;
  w.bits(0x4201, 16);  // NAL type 33
  w.bits(0, 4);        // sps_video_parameter_set_id
  // The sub_layers size is written as sps_max_sub_layers_minus1, so an empty list means one layer.
  const unsigned max_sub_layers_minus1 = unsigned(s.sub_layers.size());
  w.bits(max_sub_layers_minus1, 3);
  w.bits(s.temporal_id_nesting, 1);
  w.bits(s.profile_byte, 8);
  w.bits(s.compatibility, 32);
  w.bits(s.constraints, 48);
  w.bits(s.level, 8);
  for (const SubLayer& layer : s.sub_layers) {
    w.bits(layer.profile_present, 1);
    w.bits(layer.level_present, 1);
  }
  // Pads the sub-layer flags to 16 bits with reserved zeros. With one entry that is 2 flag bits
  // plus 2*(8-1) = 14 zeros.
  if (max_sub_layers_minus1 > 0) w.bits(0, 2 * (8 - max_sub_layers_minus1));
  for (const SubLayer& layer : s.sub_layers) {
    if (layer.profile_present) {
      w.bits(0x5A5A5A5A5A5, 44);
      w.bits(0xA5A5A5A5A50, 44);
    }
    if (layer.level_present) w.bits(0x00, 8);
  }
  w.ue(0);  // sps_seq_parameter_set_id
  w.ue(s.chroma_format_idc);
  if (s.chroma_format_idc == 3) w.flag(s.separate_colour_plane);
  w.ue(s.width);
  w.ue(s.height);
  w.flag(s.conformance_window);
  if (s.conformance_window) {
    for (const uint32_t offset : s.window) w.ue(offset);
  }
  w.ue(s.bit_depth_luma_minus8);
  w.ue(s.bit_depth_chroma_minus8);
  w.ue(4);  // log2_max_pic_order_cnt_lsb_minus4, past what the configuration needs
  return escape_rbsp(w.trailing().bytes());
}

}  // namespace vantorel::test
