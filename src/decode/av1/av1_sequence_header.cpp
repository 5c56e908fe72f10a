/*
 * Parses an AV1 sequence header OBU, reading every field in bitstream order. Anything outside the
 * decoder's subset is refused as unsupported: other profiles, reduced or timed headers, several
 * operating points, frame ids, the listed coding tools, superres, CDEF, restoration, high bit
 * depth, monochrome, the RGB signalling checked below, and film grain. Skipped fields are read
 * past so later fields stay aligned. The result carries what frame-header parsing and the VA
 * parameters need.
 */
#include "decode/av1/av1_headers.h"
#include "decode/header_checks.h"

namespace vantorel {

std::expected<Av1SequenceHeader, VideoDecodeError> parse_av1_sequence_header(
    std::span<const uint8_t> payload) {
  BitReader r(payload);
  Av1SequenceHeader s;
  s.seq_profile = uint8_t(r.read_bits(3));
  if (auto e = unsupported_if(r, s.seq_profile != 0)) return std::unexpected(*e);
  r.skip_bits(1);  // still_picture
  const bool reduced_still_picture_header = r.read_bit();
  const bool timing_info_present = r.read_bit();
  const bool initial_display_delay_present = r.read_bit();
  if (auto e = unsupported_if(r, reduced_still_picture_header || timing_info_present ||
                                     initial_display_delay_present)) {
    return std::unexpected(*e);
  }
  const uint32_t operating_points_cnt_minus_1 = r.read_bits(5);
  if (auto e = unsupported_if(r, operating_points_cnt_minus_1 != 0)) return std::unexpected(*e);
  // operating_point_idc takes 12 bits and the level 5 bits. The tier bit is present only for
  // levels above 7.
  r.skip_bits(12);  // operating_point_idc[0]
  const uint32_t seq_level_idx = r.read_bits(5);
  if (seq_level_idx > 7) r.skip_bits(1);  // seq_tier[0]

  s.frame_width_bits_minus_1 = r.read_bits(4);
  s.frame_height_bits_minus_1 = r.read_bits(4);
  // Each maximum size is read in 1 to 16 bits, as the width fields say.
  s.max_frame_width_minus_1 = r.read_bits(s.frame_width_bits_minus_1 + 1);
  s.max_frame_height_minus_1 = r.read_bits(s.frame_height_bits_minus_1 + 1);
  const bool frame_id_numbers_present = r.read_bit();
  if (auto e = unsupported_if(r, frame_id_numbers_present)) return std::unexpected(*e);
  s.use_128x128_superblock = r.read_bit();
  bool switched_on = false;
  // The bit is read before switched_on is tested, so all six flags are consumed. With the operands
  // swapped, || would stop reading once a flag was set.
  for (int i = 0; i < 6; ++i) {
    // enable_filter_intra, enable_intra_edge_filter, enable_interintra_compound,
    // enable_masked_compound, enable_warped_motion, enable_dual_filter
    switched_on = r.read_bit() || switched_on;
  }
  if (auto e = unsupported_if(r, switched_on)) return std::unexpected(*e);
  s.enable_order_hint = r.read_bit();
  if (s.enable_order_hint) {
    const bool enable_jnt_comp = r.read_bit();
    const bool enable_ref_frame_mvs = r.read_bit();
    if (auto e = unsupported_if(r, enable_jnt_comp || enable_ref_frame_mvs)) {
      return std::unexpected(*e);
    }
  }
  // A set choose bit means the frame decides, stored as 2. Otherwise one bit forces the value to 0
  // or 1.
  s.seq_force_screen_content_tools = r.read_bit() ? 2 : r.read_bits(1);
  if (s.seq_force_screen_content_tools > 0) {
    s.seq_force_integer_mv = r.read_bit() ? 2 : r.read_bits(1);
  } else {
    // When screen content tools are never on, integer motion vectors are left to the frame (2).
    s.seq_force_integer_mv = 2;
  }
  // The coded value is one less than the bit count, so order hints take 1 to 8 bits.
  if (s.enable_order_hint) s.order_hint_bits = r.read_bits(3) + 1;
  const bool enable_superres = r.read_bit();
  const bool enable_cdef = r.read_bit();
  const bool enable_restoration = r.read_bit();
  if (auto e = unsupported_if(r, enable_superres || enable_cdef || enable_restoration)) {
    return std::unexpected(*e);
  }

  const bool high_bitdepth = r.read_bit();
  if (auto e = unsupported_if(r, high_bitdepth)) return std::unexpected(*e);
  const bool mono_chrome = r.read_bit();
  if (auto e = unsupported_if(r, mono_chrome)) return std::unexpected(*e);
  // Without a color description, all three fields keep the value 2.
  uint32_t color_primaries = 2, transfer_characteristics = 2;
  s.matrix_coefficients = 2;
  if (r.read_bit()) {  // color_description_present_flag
    color_primaries = r.read_bits(8);
    transfer_characteristics = r.read_bits(8);
    s.matrix_coefficients = uint8_t(r.read_bits(8));
  }
  // BT.709 primaries with sRGB transfer and identity matrix is 4:4:4 RGB,
  // which 4:2:0 surfaces cannot hold.
  const bool srgb =
      color_primaries == 1 && transfer_characteristics == 13 && s.matrix_coefficients == 0;
  if (auto e = unsupported_if(r, srgb)) return std::unexpected(*e);
  // Profile 0 without monochrome or RGB always codes the color range followed by the chroma sample
  // position.
  s.color_range = r.read_bit();
  s.chroma_sample_position = uint8_t(r.read_bits(2));
  s.separate_uv_delta_q = r.read_bit();
  const bool film_grain_params_present = r.read_bit();
  if (auto e = unsupported_if(r, film_grain_params_present)) return std::unexpected(*e);
  return s;
}

}  // namespace vantorel
