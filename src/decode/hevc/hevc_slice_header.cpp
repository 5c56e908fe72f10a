/*
 * Parses the slice segment header of an HEVC slice NAL unit under the stored SPS and PPS. It reads
 * the fields in bitstream order through one BitReader and reports as unsupported any header
 * outside the decoder's subset: a slice that is not the first of its picture, a B slice, a
 * reference set taken from the SPS, a set other than the previous picture alone, weighted
 * prediction, or more than one active reference. The short-term set is parsed in place and its
 * coded bit length kept. The header length ends on a byte boundary, so hevc_slice_data_byte_offset
 * can turn it into a byte of the NAL unit as carried.
 */
#include "decode/hevc/hevc_slice_header.h"

#include "common/checked_math.h"
#include "decode/emulation_prevention.h"
#include "decode/header_checks.h"

namespace vantorel {
namespace {

constexpr auto kInvalid = VideoDecodeError::InvalidInput;
constexpr auto kUnsupported = VideoDecodeError::Unsupported;

// One side of the set: `count` entries, each DeltaPoc `sign` times the
// running sum of (delta_poc_minus1 + 1).
std::optional<VideoDecodeError> read_side(BitReader& r, uint8_t count, int32_t sign,
                                          std::array<HevcShortTermRpsEntry, 8>& out) {
  // Each DeltaPoc builds on the one before it. On the negative side, delta_minus1 values 0 then 1
  // give -1 and then -1 - 2 = -3.
  int32_t previous = 0;
  for (uint8_t i = 0; i < count; ++i) {
    const uint32_t delta_minus1 = r.read_ue();
    const bool used = r.read_bit();
    // Values of 0x7FFFFFFF and above are rejected so that delta_minus1 + 1 still fits in int32_t
    // before the sign multiply.
    if (auto e = invalid_if(r, delta_minus1 >= 0x7FFFFFFFu)) return e;
    // checked_add catches a running sum that would overflow int32_t across several large deltas.
    const auto next = checked_add(previous, sign * int32_t(delta_minus1 + 1));
    if (!next) return kInvalid;
    // i stays below count, which the caller capped at kMaxPictures (8), so out[i] stays inside the
    // array.
    out[i] = {*next, uint8_t(used)};
    previous = *next;
  }
  return std::nullopt;
}

}  // namespace

std::expected<HevcShortTermRps, VideoDecodeError> parse_hevc_short_term_rps(BitReader& r) {
  const uint32_t num_negative = r.read_ue();
  if (auto e = overrun_check(r)) return std::unexpected(*e);
  const uint32_t num_positive = r.read_ue();
  if (auto e = overrun_check(r)) return std::unexpected(*e);
  // A count above 8 would not fit the inline arrays, so it is reported as unsupported; this cap
  // also makes the uint8_t narrowing below lossless.
  if (num_negative > HevcShortTermRps::kMaxPictures ||
      num_positive > HevcShortTermRps::kMaxPictures) {
    return std::unexpected(kUnsupported);
  }
  HevcShortTermRps set;
  set.num_negative = uint8_t(num_negative);
  set.num_positive = uint8_t(num_positive);
  // The negative side comes first in the bitstream; sign -1 makes its DeltaPocs negative.
  if (auto e = read_side(r, set.num_negative, -1, set.negative)) return std::unexpected(*e);
  if (auto e = read_side(r, set.num_positive, 1, set.positive)) return std::unexpected(*e);
  return set;
}

std::expected<HevcSliceHeader, VideoDecodeError> parse_hevc_slice_header(const HevcNalUnit& nal,
                                                                         const HevcSps& sps,
                                                                         const HevcPps& pps) {
  if (nal.rbsp.empty()) return std::unexpected(kInvalid);
  BitReader r(nal.rbsp);
  HevcSliceHeader h;
  h.idr = nal.kind == HevcNalKind::Idr;
  const bool first_slice_segment_in_pic = r.read_bit();
  if (auto e = unsupported_if(r, !first_slice_segment_in_pic)) return std::unexpected(*e);
  // The flag is skipped, but it must still be consumed to keep the following fields aligned.
  if (h.idr) r.skip_bits(1);  // no_output_of_prior_pics_flag
  h.slice_pic_parameter_set_id = r.read_ue();
  r.skip_bits(pps.num_extra_slice_header_bits);
  const uint32_t slice_type = r.read_ue();
  // slice_type 0 is a B slice.
  if (auto e = unsupported_if(r, slice_type == 0)) return std::unexpected(*e);  // B
  // After this check only 1 (P) and 2 (I) reach the enum cast.
  if (slice_type > 2) return std::unexpected(kInvalid);
  h.slice_type = HevcSliceType(slice_type);
  if (pps.output_flag_present_flag) r.skip_bits(1);  // pic_output_flag

  // IDR pictures carry no POC LSB or reference set, so short_term_rps stays empty and st_rps_bits
  // stays 0.
  if (!h.idr) {
    h.slice_pic_order_cnt_lsb = r.read_bits(sps.log2_max_pic_order_cnt_lsb);
    const bool set_from_sps = r.read_bit();
    if (auto e = unsupported_if(r, set_from_sps)) return std::unexpected(*e);
    const std::size_t set_start = r.bit_position();
    auto set = parse_hevc_short_term_rps(r);
    if (!set) return std::unexpected(set.error());
    h.short_term_rps = *set;
    // The set's coded length: num_negative 1 (ue "010"), num_positive 0 ("1"), delta_minus1 0
    // ("1") and the used bit make 6 bits.
    h.st_rps_bits = uint32_t(r.bit_position() - set_start);
    if (!h.short_term_rps.uses_only_previous_picture()) return std::unexpected(kUnsupported);
    if (sps.sps_temporal_mvp_enabled_flag) h.slice_temporal_mvp_enabled_flag = r.read_bit();
  }
  if (sps.sample_adaptive_offset_enabled_flag) {
    h.slice_sao_luma_flag = r.read_bit();
    h.slice_sao_chroma_flag = r.read_bit();
  }
  if (h.slice_type == HevcSliceType::P) {
    if (pps.weighted_pred_flag) return std::unexpected(kUnsupported);
    uint32_t active = pps.num_ref_idx_l0_default_active;
    if (r.read_bit()) {  // num_ref_idx_active_override_flag
      const uint32_t minus1 = r.read_ue();
      // A minus1 of 0xFFFFFFFF would wrap to 0 when 1 is added.
      if (auto e = invalid_if(r, minus1 == 0xFFFFFFFFu)) return std::unexpected(*e);
      active = minus1 + 1;
    }
    if (auto e = unsupported_if(r, active != 1)) return std::unexpected(*e);
    h.num_ref_idx_l0_active = 1;
    if (pps.cabac_init_present_flag) h.cabac_init_flag = r.read_bit();
    h.five_minus_max_num_merge_cand = r.read_ue();
  }
  h.slice_qp_delta = r.read_se();
  if (pps.pps_slice_chroma_qp_offsets_present_flag) {
    h.slice_cb_qp_offset = r.read_se();
    h.slice_cr_qp_offset = r.read_se();
  }
  if (pps.pps_loop_filter_across_slices_enabled_flag) {
    h.slice_loop_filter_across_slices_enabled_flag = r.read_bit();
  }
  const bool alignment_bit = r.read_bit();
  if (auto e = unsupported_if(r, !alignment_bit)) return std::unexpected(*e);
  // Skips to the next multiple of 8: at position 43 it skips 5 bits to reach 48, and at 48 it
  // skips (8 - 0) % 8 = 0.
  r.skip_bits((8 - r.bit_position() % 8) % 8);
  if (auto e = overrun_check(r)) return std::unexpected(*e);
  h.header_bits = r.bit_position();
  // The id is compared only after the whole header parsed, against the PPS the caller passed in.
  if (h.slice_pic_parameter_set_id != pps.pps_pic_parameter_set_id) {
    return std::unexpected(kInvalid);
  }
  return h;
}

std::size_t hevc_slice_data_byte_offset(std::span<const uint8_t> nal, std::size_t header_bits) {
  // A unit too short to hold the two-byte NAL header yields its own size, which is one past the
  // last byte.
  if (nal.size() < 2) return nal.size();
  // Skips the two NAL header bytes; header_bits 48 asks for RBSP byte 6, which is carried byte 8
  // when no emulation-prevention byte lies before it.
  return 2 + payload_offset_of_rbsp_byte(nal.subspan(2), header_bits / 8);
}

}  // namespace vantorel
