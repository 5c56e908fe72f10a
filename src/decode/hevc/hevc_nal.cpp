/*
 * Parses the two-byte HEVC NAL header into a unit type, the kind the decoder dispatches on and a
 * reference flag, and copies the payload with emulation-prevention bytes removed.
 */
#include "decode/hevc/hevc_nal.h"

#include "common/annex_b.h"

namespace vantorel {
namespace {

HevcNalKind kind_of(uint8_t type) {
  if (type <= 9) return HevcNalKind::Slice;
  switch (type) {
    case 19:
    case 20:
      return HevcNalKind::Idr;
    case 21:
      return HevcNalKind::Cra;
    case 32:
      return HevcNalKind::Vps;
    case 33:
      return HevcNalKind::Sps;
    case 34:
      return HevcNalKind::Pps;
    default:
      return HevcNalKind::Other;
  }
}

bool is_reference(uint8_t type) {
  // Types 0 to 9 alternate non-reference (even) and reference (odd), for example 0 and 1. Types 10
  // to 15 are never references.
  if (type <= 9) return (type & 1) != 0;
  return type >= 16 && type <= 21;
}

}  // namespace

std::expected<HevcNalUnit, VideoDecodeError> parse_hevc_nal_unit(std::span<const uint8_t> nal) {
  if (nal.size() < 2) return std::unexpected(VideoDecodeError::InvalidInput);
  // nuh_layer_id spans the last bit of byte 0 and the top five bits of byte 1.
  const unsigned layer_id = unsigned(nal[0] & 1) << 5 | nal[1] >> 3;
  if (layer_id != 0) return std::unexpected(VideoDecodeError::Unsupported);
  HevcNalUnit unit;
  unit.nal_unit_type = uint8_t((nal[0] >> 1) & 0x3F);
  unit.kind = kind_of(unit.nal_unit_type);
  unit.reference = is_reference(unit.nal_unit_type);
  // Sized to the whole payload first, the most the removal can write, then shrunk to the count it
  // returns.
  unit.rbsp.resize(nal.size() - 2);
  unit.rbsp.resize(remove_emulation_prevention(nal.subspan(2), unit.rbsp));
  return unit;
}

}  // namespace vantorel
