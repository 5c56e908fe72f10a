// Fuzz target for the H.264 header tools: Annex B splitting, NAL unit
// parsing, the SPS (for the decoder and for any profile), PPS and slice
// header parsers, and the bit reader.
//
// The input is an Annex B stream walked the way the decoder walks it: each
// parameter set that parses replaces the stored one, each slice is read with
// what is stored. A small SPS and PPS are stored before the walk so slice
// headers are reached without valid parameter sets in the input. Every
// result is checked against the ranges the parsers promise, and every range
// the splitter hands out against the input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "common/annex_b.h"
#include "common/bit_reader.h"
#include "decode/h264/h264_nal.h"
#include "decode/h264/h264_parameter_sets.h"
#include "decode/h264/h264_slice_header.h"
#include "fuzz_require.h"

namespace {

using vantorel::H264Pps;
using vantorel::H264Sps;

// Main profile, 320x240 with 4-bit frame_num and 6-bit POC lsb; CAVLC PPS 0
// with deblocking control.
constexpr uint8_t kSps[] = {0x4D, 0x40, 0x1E, 0xED, 0x02, 0x83, 0xF2};
constexpr uint8_t kPps[] = {0xCE, 0x3C, 0x80};

void check_sps(const H264Sps& s) {
  FUZZ_REQUIRE(s.profile_idc == 66 || s.profile_idc == 77);
  FUZZ_REQUIRE(s.pic_order_cnt_type == 0);
  FUZZ_REQUIRE(s.frame_num_bits() >= 4 && s.frame_num_bits() <= 16);
  FUZZ_REQUIRE(s.pic_order_cnt_lsb_bits() >= 4 && s.pic_order_cnt_lsb_bits() <= 16);
  FUZZ_REQUIRE(s.max_num_ref_frames <= 16);
  FUZZ_REQUIRE(s.coded_width() >= 16 && s.coded_width() <= 1048576);
  FUZZ_REQUIRE(s.coded_height() >= 16 && s.coded_height() <= 1048576);
  FUZZ_REQUIRE(s.cropped_width() >= 2 && s.cropped_width() <= s.coded_width());
  FUZZ_REQUIRE(s.cropped_height() >= 2 && s.cropped_height() <= s.coded_height());
  FUZZ_REQUIRE(s.frame_cropping_flag ||
               (s.cropped_width() == s.coded_width() && s.cropped_height() == s.coded_height()));
}

// Any profile: the crop leaves at least one crop unit of the coded frame.
void check_any_profile_sps(const H264Sps& s) {
  FUZZ_REQUIRE(s.chroma_format_idc <= 3 && s.pic_order_cnt_type <= 2);
  FUZZ_REQUIRE(s.coded_width() >= 16 && s.coded_width() <= 1048576);
  FUZZ_REQUIRE(s.coded_height() >= 16 && s.coded_height() <= 2097152);
  FUZZ_REQUIRE(s.cropped_width() >= s.crop_unit_x() && s.cropped_width() <= s.coded_width());
  FUZZ_REQUIRE(s.cropped_height() >= s.crop_unit_y() && s.cropped_height() <= s.coded_height());
}

void check_pps(const H264Pps& p) {
  FUZZ_REQUIRE(p.pic_parameter_set_id <= 255);
  FUZZ_REQUIRE(p.num_ref_idx_l0_default_active >= 1 && p.num_ref_idx_l0_default_active <= 32);
  FUZZ_REQUIRE(p.pic_init_qp_minus26 >= -26 && p.pic_init_qp_minus26 <= 25);
  FUZZ_REQUIRE(p.pic_init_qs_minus26 >= -26 && p.pic_init_qs_minus26 <= 25);
  FUZZ_REQUIRE(p.chroma_qp_index_offset >= -12 && p.chroma_qp_index_offset <= 12);
  FUZZ_REQUIRE(p.second_chroma_qp_index_offset >= -12 && p.second_chroma_qp_index_offset <= 12);
}

void check_slice(const vantorel::H264SliceHeader& h, std::size_t rbsp_size, const H264Sps& sps,
                 const H264Pps& pps) {
  FUZZ_REQUIRE(h.bit_position_after_header <= uint64_t{rbsp_size} * 8);
  FUZZ_REQUIRE(h.first_mb_in_slice == 0);
  FUZZ_REQUIRE(h.pic_parameter_set_id == pps.pic_parameter_set_id);
  FUZZ_REQUIRE(h.frame_num < (uint32_t{1} << sps.frame_num_bits()));
  FUZZ_REQUIRE(h.pic_order_cnt_lsb < (uint32_t{1} << sps.pic_order_cnt_lsb_bits()));
  const bool p = h.slice_type == vantorel::H264SliceType::P;
  FUZZ_REQUIRE(p || h.slice_type == vantorel::H264SliceType::I);
  FUZZ_REQUIRE(h.num_ref_idx_l0_active == (p ? 1u : 0u));
  FUZZ_REQUIRE(!p || (!pps.weighted_pred_flag && !pps.entropy_coding_mode_flag));
  const int qp = 26 + pps.pic_init_qp_minus26 + h.slice_qp_delta;
  FUZZ_REQUIRE(qp >= 0 && qp <= 51);
  FUZZ_REQUIRE(h.disable_deblocking_filter_idc <= 2);
  FUZZ_REQUIRE(h.slice_alpha_c0_offset_div2 >= -6 && h.slice_alpha_c0_offset_div2 <= 6);
  FUZZ_REQUIRE(h.slice_beta_offset_div2 >= -6 && h.slice_beta_offset_div2 <= 6);
  if (!pps.deblocking_filter_control_present_flag || h.disable_deblocking_filter_idc == 1) {
    FUZZ_REQUIRE(h.slice_alpha_c0_offset_div2 == 0 && h.slice_beta_offset_div2 == 0);
  }
}

// The reader over raw bytes: exp-Golomb codes until it fails; the cursor
// never passes the end and the first failure stays.
void read_codes(std::span<const uint8_t> bytes) {
  vantorel::BitReader r(bytes);
  for (unsigned i = 0; !r.overrun(); ++i) {
    const std::size_t before = r.bit_position();
    if (i % 3 == 2) {
      r.read_se();
    } else {
      r.read_ue();
    }
    FUZZ_REQUIRE(r.bit_position() <= bytes.size() * 8);
    FUZZ_REQUIRE(r.overrun() || r.bit_position() > before);
  }
  const auto first = r.error();
  r.read_bits(32);
  FUZZ_REQUIRE(r.error() == first);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::span<const uint8_t> input(data, size);
  read_codes(input.first(std::min<std::size_t>(size, 64)));

  std::optional<H264Sps> sps = vantorel::parse_h264_sps(kSps).value();
  std::optional<H264Pps> pps = vantorel::parse_h264_pps(kPps).value();

  const auto units = vantorel::split_annex_b(input);
  if (!units) return 0;
  for (const auto nal : *units) {
    FUZZ_REQUIRE(nal.data() >= data + 3 && nal.data() + nal.size() <= data + size);
    FUZZ_REQUIRE(nal.data()[-1] == 1 && nal.data()[-2] == 0 && nal.data()[-3] == 0);
    FUZZ_REQUIRE(nal.empty() || nal.back() != 0);
    const auto unit = vantorel::parse_h264_nal_unit(nal);
    FUZZ_REQUIRE(unit.has_value() == !nal.empty());
    if (!unit) continue;
    const auto rbsp = unit->rbsp.span();
    FUZZ_REQUIRE(rbsp.size() < nal.size());
    FUZZ_REQUIRE(unit->nal_unit_type == (nal[0] & 0x1F));
    switch (unit->kind) {
      case vantorel::H264NalKind::Sps: {
        const auto any = vantorel::parse_h264_sps_any_profile(rbsp);
        if (any) check_any_profile_sps(*any);
        if (auto parsed = vantorel::parse_h264_sps(rbsp)) {
          check_sps(*parsed);
          // What the decoder takes, the reading for any profile takes alike.
          FUZZ_REQUIRE(any && any->cropped_width() == parsed->cropped_width() &&
                       any->cropped_height() == parsed->cropped_height());
          sps = *parsed;
        }
        break;
      }
      case vantorel::H264NalKind::Pps:
        if (auto parsed = vantorel::parse_h264_pps(rbsp)) {
          check_pps(*parsed);
          pps = *parsed;
        }
        break;
      case vantorel::H264NalKind::NonIdrSlice:
      case vantorel::H264NalKind::IdrSlice: {
        const bool idr = unit->kind == vantorel::H264NalKind::IdrSlice;
        if (auto header =
                vantorel::parse_h264_slice_header(rbsp, unit->nal_ref_idc, idr, sps, pps)) {
          check_slice(*header, rbsp.size(), *sps, *pps);
          FUZZ_REQUIRE(header->idr == idr);
        }
        break;
      }
      default:
        FUZZ_REQUIRE(!vantorel::h264_more_rbsp_data(rbsp, uint64_t{rbsp.size()} * 8));
        break;
    }
  }
  return 0;
}
