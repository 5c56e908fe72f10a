/*
 * Splits one H.264 NAL unit into its header fields and an RBSP without emulation prevention bytes,
 * and finds where the RBSP's trailing stop bit lies.
 */
#include "decode/h264/h264_nal.h"

#include <bit>
#include <vector>

#include "common/annex_b.h"

namespace vantorel {

H264NalKind h264_nal_kind(uint8_t nal_unit_type) {
  switch (nal_unit_type) {
    case 1:
      return H264NalKind::NonIdrSlice;
    case 2:
    case 3:
    case 4:
      return H264NalKind::DataPartition;
    case 5:
      return H264NalKind::IdrSlice;
    case 6:
      return H264NalKind::Sei;
    case 7:
      return H264NalKind::Sps;
    case 8:
      return H264NalKind::Pps;
    case 9:
      return H264NalKind::AccessUnitDelimiter;
    case 10:
      return H264NalKind::EndOfSequence;
    case 11:
      return H264NalKind::EndOfStream;
    case 12:
      return H264NalKind::Filler;
    default:
      return H264NalKind::Other;
  }
}

std::optional<H264NalUnit> parse_h264_nal_unit(std::span<const uint8_t> nal) {
  if (nal.empty()) return std::nullopt;
  const uint8_t header = nal[0];
  H264NalUnit unit;
  // nal_ref_idc is bits 5 and 6 of the header byte, and nal_unit_type is its low five bits.
  unit.nal_ref_idc = uint8_t((header >> 5) & 3);
  unit.nal_unit_type = uint8_t(header & 0x1F);
  unit.kind = h264_nal_kind(unit.nal_unit_type);
  const auto payload = nal.subspan(1);
  if (!payload.empty()) {
    std::vector<uint8_t> rbsp(payload.size());
    // The returned count is the RBSP length after removal, and the vector is cut down to it.
    rbsp.resize(remove_emulation_prevention(payload, rbsp));
    unit.rbsp = SharedBytes::adopt(std::move(rbsp));
  }
  return unit;
}

bool h264_more_rbsp_data(std::span<const uint8_t> rbsp, uint64_t bit_position) {
  if (bit_position / 8 >= rbsp.size()) return false;
  std::size_t last = rbsp.size();
  while (last > 0 && rbsp[last - 1] == 0) --last;
  if (last == 0) return false;
  // The stop bit is the lowest set bit of the last nonzero byte.
  const uint64_t stop_bit = uint64_t(last - 1) * 8 + 7 - unsigned(std::countr_zero(rbsp[last - 1]));
  return bit_position < stop_bit;
}

}  // namespace vantorel
