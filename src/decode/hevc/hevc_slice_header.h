// The HEVC slice segment header of the decoder's subset (one slice segment
// per picture, I and P slices, a P picture predicting from the previous
// reference picture only) and the short-term reference picture set it holds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "common/bit_reader.h"
#include "decode/hevc/hevc_nal.h"
#include "decode/hevc/hevc_parameter_sets.h"
#include "decode/video_decode_error.h"

namespace vantorel {

struct HevcShortTermRpsEntry {
  int32_t delta_poc = 0;
  uint8_t used_by_curr_pic = 0;
};

// A short-term reference picture set coded in the slice header. At most 8
// pictures on each side, held inline.
struct HevcShortTermRps {
  static constexpr std::size_t kMaxPictures = 8;
  std::array<HevcShortTermRpsEntry, kMaxPictures> negative{};
  std::array<HevcShortTermRpsEntry, kMaxPictures> positive{};
  uint8_t num_negative = 0;
  uint8_t num_positive = 0;

  // True for the one set the decoder follows: the picture just before this
  // one, used by it, and nothing else.
  bool uses_only_previous_picture() const {
    return num_negative == 1 && num_positive == 0 && negative[0].delta_poc == -1 &&
           negative[0].used_by_curr_pic == 1;
  }
};

// Reads st_ref_pic_set(num_short_term_ref_pic_sets) from the reader's
// position (the set of the slice header, so without inter-set prediction)
// and leaves the reader after it.
std::expected<HevcShortTermRps, VideoDecodeError> parse_hevc_short_term_rps(BitReader& reader);

enum class HevcSliceType : uint8_t { P = 1, I = 2 };

struct HevcSliceHeader {
  bool idr = false;
  uint32_t slice_pic_parameter_set_id = 0;
  HevcSliceType slice_type = HevcSliceType::I;
  uint32_t slice_pic_order_cnt_lsb = 0;
  HevcShortTermRps short_term_rps;  // empty on IDR pictures
  uint32_t st_rps_bits = 0;
  uint8_t slice_temporal_mvp_enabled_flag = 0;
  uint8_t slice_sao_luma_flag = 0;
  uint8_t slice_sao_chroma_flag = 0;
  uint32_t num_ref_idx_l0_active = 0;  // 1 for P, 0 for I
  uint8_t cabac_init_flag = 0;
  uint32_t five_minus_max_num_merge_cand = 0;
  int32_t slice_qp_delta = 0;
  int32_t slice_cb_qp_offset = 0;
  int32_t slice_cr_qp_offset = 0;
  uint8_t slice_loop_filter_across_slices_enabled_flag = 0;
  std::size_t header_bits = 0;  // RBSP bit position of the first slice-data byte
};

// Parses the header of a slice NAL unit (kind Slice or Idr) under the stored
// parameter sets.
std::expected<HevcSliceHeader, VideoDecodeError> parse_hevc_slice_header(const HevcNalUnit& nal,
                                                                         const HevcSps& sps,
                                                                         const HevcPps& pps);

// The byte of `nal` (the NAL unit as carried, two header bytes and any
// emulation-prevention bytes included) where the slice data of a header of
// `header_bits` RBSP bits starts: the driver reads the slice data buffer,
// which is the NAL unit as carried, so emulation-prevention bytes inside the
// header count.
std::size_t hevc_slice_data_byte_offset(std::span<const uint8_t> nal, std::size_t header_bits);

}  // namespace vantorel
