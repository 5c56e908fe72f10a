/*
 * Reads the picture size that the first sequence parameter set of an avcC or hvcC record states.
 * The walkers step through the record with a ByteReader, so a record that is cut short ends in
 * nothing rather than a fault. The unit they find is parsed as a NAL unit and handed to the H.264
 * or HEVC SPS parser, and record_picture_size picks the walker and parser by codec kind.
 */
#include "container/mp4/record_picture_size.h"

#include "common/bit_reader.h"
#include "common/byte_reader.h"
#include "decode/h264/h264_nal.h"
#include "decode/h264/h264_parameter_sets.h"
#include "decode/hevc/hevc_nal.h"
#include "decode/hevc/hevc_parameter_sets.h"

namespace vantorel {
namespace {

constexpr uint8_t kHevcSpsType = 33;
// configurationVersion through lengthSizeMinusOne.
constexpr std::size_t kAvccHead = 5;
// configurationVersion through lengthSizeMinusOne; numOfArrays follows.
constexpr std::size_t kHvccHead = 22;

// The next unit of a run of units behind 16-bit lengths.
std::optional<std::span<const uint8_t>> next_unit(ByteReader& r) {
  const auto length = r.be16();
  if (!length) return std::nullopt;
  return r.bytes(*length);
}

std::optional<std::span<const uint8_t>> first_avcc_sps(std::span<const uint8_t> record) {
  ByteReader r(record);
  if (!r.skip(kAvccHead)) return std::nullopt;
  const auto count = r.u8();  // three reserved bits, numOfSequenceParameterSets
  // The low 5 bits count the SPS units; a count of 0 means the record carries no SPS to read.
  if (!count || (*count & 0x1F) == 0) return std::nullopt;
  return next_unit(r);
}

std::optional<std::span<const uint8_t>> first_hvcc_sps(std::span<const uint8_t> record) {
  ByteReader r(record);
  if (!r.skip(kHvccHead)) return std::nullopt;
  const auto arrays = r.u8();
  if (!arrays) return std::nullopt;
  // Arrays that are not SPS arrays are skipped unit by unit so the reader lands on the next array
  // header; an SPS array with zero units is passed over the same way, so the search goes on to
  // later arrays.
  for (uint8_t i = 0; i < *arrays; ++i) {
    const auto type = r.u8();  // array_completeness, reserved, NAL_unit_type
    const auto units = r.be16();
    if (!type || !units) return std::nullopt;
    if ((*type & 0x3F) == kHevcSpsType && *units > 0) return next_unit(r);
    for (uint16_t k = 0; k < *units; ++k) {
      if (!next_unit(r)) return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<PictureSize> h264_sps_picture_size(std::span<const uint8_t> nal) {
  const auto unit = parse_h264_nal_unit(nal);
  if (!unit || unit->kind != H264NalKind::Sps) return std::nullopt;
  const auto sps = parse_h264_sps_any_profile(unit->rbsp.span());
  if (!sps) return std::nullopt;
  return PictureSize{sps->cropped_width(), sps->cropped_height()};
}

std::optional<PictureSize> hevc_sps_picture_size(std::span<const uint8_t> nal) {
  const auto unit = parse_hevc_nal_unit(nal);
  if (!unit || unit->kind != HevcNalKind::Sps) return std::nullopt;
  BitReader r(unit->rbsp);
  const auto head = read_hevc_sps_head(r, HevcSpsScope::kAnyProfile);
  // A head that parses but whose output size is empty, such as a conformance window that leaves no
  // picture, ends in nothing just as a failed parse does.
  const auto size = head ? head->output_size() : std::nullopt;
  if (!size) return std::nullopt;
  return PictureSize{(*size)[0], (*size)[1]};
}

}  // namespace

std::optional<PictureSize> record_picture_size(Mp4CodecKind kind, std::span<const uint8_t> record) {
  if (kind == Mp4CodecKind::H264) {
    const auto sps = first_avcc_sps(record);
    return sps ? h264_sps_picture_size(*sps) : std::nullopt;
  }
  if (kind == Mp4CodecKind::Hevc) {
    const auto sps = first_hvcc_sps(record);
    return sps ? hevc_sps_picture_size(*sps) : std::nullopt;
  }
  // The other kinds never read the record at all.
  return std::nullopt;
}

}  // namespace vantorel
