/*
 * Writes H.264 access units in which every macroblock is I_PCM, from VA-API encode parameter
 * buffers and an NV12 surface. H264PcmWriter::write checks the buffers and remembers the last
 * sequence buffer; when one is given, it emits an SPS and then a PPS. write_slice turns each slice
 * buffer into a header followed by raw samples. Each structure is built in the shared rbsp_
 * scratch and passed to append_nal, which adds the start code and header byte and escapes the
 * payload.
 */
#include "support/h264_pcm_writer.h"

#include <cstring>

#include "support/bit_writer.h"

namespace vantorel::test {

namespace {

constexpr uint8_t kStartCode[] = {0, 0, 0, 1};
constexpr uint8_t kNalSps = 7;
constexpr uint8_t kNalPps = 8;
constexpr uint8_t kNalIdrSlice = 5;
constexpr uint8_t kNalSlice = 1;
constexpr uint32_t kMbTypeIPcm = 25;        // in I slices
constexpr uint32_t kPSliceIntraOffset = 5;  // intra mb_type values follow the 5 P types
constexpr uint32_t kPcmBytesPerMacroblock = 256 + 2 * 64;

void append_nal(uint8_t ref_idc, uint8_t type, std::span<const uint8_t> rbsp,
                std::vector<uint8_t>& out) {
  out.insert(out.end(), std::begin(kStartCode), std::end(kStartCode));
  // nal_ref_idc sits above the 5-bit type and the top bit stays zero, so ref_idc 3 with type 7
  // gives 0x67.
  out.push_back(static_cast<uint8_t>((ref_idc << 5) | type));
  append_escaped(rbsp, out);
}

std::expected<void, std::string> check_sequence(const VAEncSequenceParameterBufferH264& s) {
  const auto& f = s.seq_fields.bits;
  // Each refusal matches something write_sps writes as a constant or leaves out: a Baseline SPS
  // has no chroma format, bit depth or scaling matrix fields, and frame_mbs_only_flag is written
  // as 1.
  if (f.chroma_format_idc != 1 || s.bit_depth_luma_minus8 != 0 || s.bit_depth_chroma_minus8 != 0)
    return std::unexpected("only 8-bit 4:2:0 is written");
  if (!f.frame_mbs_only_flag) return std::unexpected("only frame pictures are written");
  if (f.seq_scaling_matrix_present_flag) return std::unexpected("scaling matrices not written");
  if (f.pic_order_cnt_type > 2) return std::unexpected("pic_order_cnt_type above 2");
  // A zero size would wrap the minus-one sizes that write_sps writes into huge unsigned values.
  if (s.picture_width_in_mbs == 0 || s.picture_height_in_mbs == 0)
    return std::unexpected("empty picture");
  return {};
}

void write_sps(const VAEncSequenceParameterBufferH264& s, std::vector<uint8_t>& rbsp) {
  const auto& f = s.seq_fields.bits;
  BitWriter w(rbsp);
  w.bits(66, 8);    // Baseline
  w.bits(0xC0, 8);  // constraint_set0 and constraint_set1: Constrained Baseline
  w.bits(s.level_idc, 8);
  w.ue(s.seq_parameter_set_id);
  w.ue(f.log2_max_frame_num_minus4);
  w.ue(f.pic_order_cnt_type);
  if (f.pic_order_cnt_type == 0) {
    w.ue(f.log2_max_pic_order_cnt_lsb_minus4);
  } else if (f.pic_order_cnt_type == 1) {
    w.flag(f.delta_pic_order_always_zero_flag);
    w.se(s.offset_for_non_ref_pic);
    w.se(s.offset_for_top_to_bottom_field);
    w.ue(s.num_ref_frames_in_pic_order_cnt_cycle);
    for (unsigned i = 0; i < s.num_ref_frames_in_pic_order_cnt_cycle; ++i)
      w.se(s.offset_for_ref_frame[i]);
  }
  w.ue(s.max_num_ref_frames);
  w.bit(0);  // gaps_in_frame_num_value_allowed_flag
  w.ue(s.picture_width_in_mbs - 1u);
  w.ue(s.picture_height_in_mbs - 1u);
  w.bit(1);  // frame_mbs_only_flag
  w.flag(f.direct_8x8_inference_flag);
  w.flag(s.frame_cropping_flag != 0);
  if (s.frame_cropping_flag) {
    w.ue(s.frame_crop_left_offset);
    w.ue(s.frame_crop_right_offset);
    w.ue(s.frame_crop_top_offset);
    w.ue(s.frame_crop_bottom_offset);
  }
  w.bit(0);  // vui_parameters_present_flag
  w.trailing_bits();
}

std::expected<void, std::string> write_pps(const VAEncPictureParameterBufferH264& p,
                                           std::vector<uint8_t>& rbsp) {
  const auto& f = p.pic_fields.bits;
  // These flags cannot be carried: the first two are written below as constant zeros and the High
  // profile fields are left out, so a request for them is refused rather than dropped.
  if (f.entropy_coding_mode_flag) return std::unexpected("CABAC is not written");
  if (f.weighted_pred_flag || f.weighted_bipred_idc != 0)
    return std::unexpected("weighted prediction is not written");
  if (f.transform_8x8_mode_flag || f.pic_scaling_matrix_present_flag)
    return std::unexpected("High profile tools are not written");
  BitWriter w(rbsp);
  w.ue(p.pic_parameter_set_id);
  w.ue(p.seq_parameter_set_id);
  w.bit(0);  // entropy_coding_mode_flag
  w.flag(f.pic_order_present_flag);
  w.ue(0);  // num_slice_groups_minus1
  w.ue(p.num_ref_idx_l0_active_minus1);
  w.ue(p.num_ref_idx_l1_active_minus1);
  w.bit(0);      // weighted_pred_flag
  w.bits(0, 2);  // weighted_bipred_idc
  w.se(int32_t{p.pic_init_qp} - 26);
  w.se(0);  // pic_init_qs_minus26
  w.se(p.chroma_qp_index_offset);
  w.flag(f.deblocking_filter_control_present_flag);
  w.flag(f.constrained_intra_pred_flag);
  w.flag(f.redundant_pic_cnt_present_flag);
  w.trailing_bits();
  return {};
}

// The macroblock's 256 luma samples, then its 64 Cb and 64 Cr samples.
void copy_pcm_samples(const Nv12Planes& source, uint32_t mb_x, uint32_t mb_y, uint8_t* out) {
  // The macroblock starts 16 rows and 16 columns per macroblock in: mb_x 1 and mb_y 2 at pitch 320
  // give 2*16*320+16 = 10256.
  const uint8_t* luma = source.luma + std::size_t{mb_y} * 16 * source.luma_pitch + mb_x * 16u;
  for (int row = 0; row < 16; ++row, out += 16)
    std::memcpy(out, luma + row * source.luma_pitch, 16);
  // Chroma has half the rows but the same bytes per row, because each Cb,Cr pair covers two
  // columns, so a macroblock spans 8 rows of 16 bytes.
  const uint8_t* chroma = source.chroma + std::size_t{mb_y} * 8 * source.chroma_pitch + mb_x * 16u;
  for (int row = 0; row < 8; ++row) {
    const uint8_t* pairs = chroma + row * source.chroma_pitch;
    for (int i = 0; i < 8; ++i) {
      // Even bytes are Cb and odd bytes are Cr. `out` already points past the 256 luma bytes, so
      // Cb fills the next 64 bytes and Cr the 64 after that.
      out[row * 8 + i] = pairs[2 * i];
      out[64 + row * 8 + i] = pairs[2 * i + 1];
    }
  }
}

}  // namespace

Nv12Planes packed_nv12_planes(std::span<const uint8_t> bytes, uint32_t width, uint32_t height) {
  return Nv12Planes{
      .luma = bytes.data(),
      .luma_pitch = width,
      .chroma = bytes.data() + std::size_t{width} * height,
      .chroma_pitch = width,
      .width = width,
      .height = height,
  };
}

void append_escaped(std::span<const uint8_t> rbsp, std::vector<uint8_t>& out) {
  out.reserve(out.size() + rbsp.size() + rbsp.size() / 128 + 4);
  const uint8_t* p = rbsp.data();
  const uint8_t* end = p + rbsp.size();
  int zeros = 0;
  while (p < end) {
    // With no pending zeros no escape can be due, so the bytes up to the next zero are copied at
    // once; a zero at p itself copies nothing and falls through to the byte path.
    if (zeros == 0) {
      // Copy up to the next zero byte in one piece.
      const auto* zero = static_cast<const uint8_t*>(std::memchr(p, 0, end - p));
      const uint8_t* stop = zero != nullptr ? zero : end;
      out.insert(out.end(), p, stop);
      p = stop;
      if (p == end) break;
    }
    const uint8_t b = *p++;
    // A byte from 0 to 3 after two zeros would look like a start code or an escape, so 00 00 01
    // becomes 00 00 03 01. Four zeros become 00 00 03 00 00 03, where the final 03 is added after
    // the loop.
    if (zeros >= 2 && b <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  if (zeros >= 2) out.push_back(3);
}

std::expected<void, std::string> H264PcmWriter::write(
    const VAEncSequenceParameterBufferH264* sequence,
    const VAEncPictureParameterBufferH264& picture,
    std::span<const VAEncSliceParameterBufferH264> slices, const Nv12Planes& source,
    std::vector<uint8_t>& out) {
  if (sequence != nullptr) {
    // A refused sequence leaves the remembered one unchanged; an accepted one replaces it before
    // the picture checks run.
    if (auto ok = check_sequence(*sequence); !ok) return ok;
    sequence_ = *sequence;
  }
  if (!sequence_) return std::unexpected("a picture before any sequence parameters");
  // Every IDR access unit must begin with its own SPS and PPS, and these are written only when a
  // sequence is given.
  if (picture.pic_fields.bits.idr_pic_flag && sequence == nullptr)
    return std::unexpected("an IDR picture without sequence parameters");
  if (picture.seq_parameter_set_id != sequence_->seq_parameter_set_id)
    return std::unexpected("the picture names another sequence parameter set");
  if (std::size_t{sequence_->picture_width_in_mbs} * 16 > source.width ||
      std::size_t{sequence_->picture_height_in_mbs} * 16 > source.height)
    return std::unexpected("the picture is larger than its surface");

  if (sequence != nullptr) {
    rbsp_.clear();
    write_sps(*sequence, rbsp_);
    append_nal(3, kNalSps, rbsp_, out);
    rbsp_.clear();
    if (auto ok = write_pps(picture, rbsp_); !ok) return ok;
    append_nal(3, kNalPps, rbsp_, out);
  }
  for (const auto& slice : slices) {
    if (auto ok = write_slice(picture, slice, source, out); !ok) return ok;
  }
  return {};
}

std::expected<void, std::string> H264PcmWriter::write_slice(
    const VAEncPictureParameterBufferH264& picture, const VAEncSliceParameterBufferH264& slice,
    const Nv12Planes& source, std::vector<uint8_t>& out) {
  const VAEncSequenceParameterBufferH264& s = *sequence_;
  const auto& sf = s.seq_fields.bits;
  const auto& pf = picture.pic_fields.bits;
  const uint32_t width_mbs = s.picture_width_in_mbs;
  const uint32_t total_mbs = width_mbs * s.picture_height_in_mbs;
  // The test subtracts instead of adding so a large address or count cannot overflow: with 300
  // macroblocks, address 290 allows at most 10.
  if (slice.macroblock_address >= total_mbs || slice.num_macroblocks == 0 ||
      slice.num_macroblocks > total_mbs - slice.macroblock_address)
    return std::unexpected("slice macroblocks outside the picture");
  // slice_type 5 to 9 mean the same types as 0 to 4, so the remainder picks the type: 0 is P and 2
  // is I. The unreduced value is still what gets written.
  const uint32_t type = slice.slice_type % 5;
  if (type != 0 && type != 2) return std::unexpected("only I and P slices are written");
  if (pf.idr_pic_flag && type != 2) return std::unexpected("an IDR picture with a P slice");
  const unsigned frame_num_bits = sf.log2_max_frame_num_minus4 + 4u;
  // frame_num must fit its field: with log2_max_frame_num_minus4 at 0 it has 4 bits, so 16 is
  // refused because 16 >> 4 is 1.
  if (picture.frame_num >> frame_num_bits != 0) return std::unexpected("frame_num too large");

  // Non-reference pictures get nal_ref_idc 0, which also leaves out dec_ref_pic_marking below.
  const uint8_t ref_idc = pf.reference_pic_flag != 0 ? 3 : 0;
  rbsp_.clear();
  rbsp_.reserve(std::size_t{slice.num_macroblocks} * (kPcmBytesPerMacroblock + 4) + 64);
  BitWriter w(rbsp_);
  w.ue(slice.macroblock_address);
  w.ue(slice.slice_type);
  w.ue(slice.pic_parameter_set_id);
  w.bits(picture.frame_num, frame_num_bits);
  if (pf.idr_pic_flag) w.ue(slice.idr_pic_id);
  if (sf.pic_order_cnt_type == 0) {
    w.bits(slice.pic_order_cnt_lsb, sf.log2_max_pic_order_cnt_lsb_minus4 + 4u);
    if (pf.pic_order_present_flag) w.se(slice.delta_pic_order_cnt_bottom);
  } else if (sf.pic_order_cnt_type == 1 && !sf.delta_pic_order_always_zero_flag) {
    w.se(slice.delta_pic_order_cnt[0]);
    if (pf.pic_order_present_flag) w.se(slice.delta_pic_order_cnt[1]);
  }
  if (pf.redundant_pic_cnt_present_flag) w.ue(0);
  if (type == 0) {
    w.flag(slice.num_ref_idx_active_override_flag != 0);
    if (slice.num_ref_idx_active_override_flag) w.ue(slice.num_ref_idx_l0_active_minus1);
    w.bit(0);  // ref_pic_list_modification_flag_l0
  }
  if (ref_idc != 0) {
    if (pf.idr_pic_flag) {
      w.bit(0);  // no_output_of_prior_pics_flag
      w.bit(0);  // long_term_reference_flag
    } else {
      w.bit(0);  // adaptive_ref_pic_marking_mode_flag
    }
  }
  w.se(slice.slice_qp_delta);
  if (pf.deblocking_filter_control_present_flag) {
    w.ue(slice.disable_deblocking_filter_idc);
    if (slice.disable_deblocking_filter_idc != 1) {
      w.se(slice.slice_alpha_c0_offset_div2);
      w.se(slice.slice_beta_offset_div2);
    }
  }

  uint8_t samples[kPcmBytesPerMacroblock];
  const uint32_t mb_type = type == 2 ? kMbTypeIPcm : kMbTypeIPcm + kPSliceIntraOffset;
  for (uint32_t mb = slice.macroblock_address;
       mb < slice.macroblock_address + slice.num_macroblocks; ++mb) {
    if (type == 0) w.ue(0);  // mb_skip_run
    w.ue(mb_type);
    w.align_zero();  // pcm_alignment_zero_bit
    // Addresses run in raster order: with 20 macroblocks per row, address 21 is column 1 of row 1.
    copy_pcm_samples(source, mb % width_mbs, mb / width_mbs, samples);
    w.aligned_bytes(samples);
  }
  w.trailing_bits();
  append_nal(ref_idc, pf.idr_pic_flag ? kNalIdrSlice : kNalSlice, rbsp_, out);
  return {};
}

}  // namespace vantorel::test
