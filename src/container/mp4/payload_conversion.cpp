#include "container/mp4/payload_conversion.h"

#include <array>
#include <cstring>
#include <limits>
#include <utility>

#include "common/annex_b.h"
#include "common/bit_reader.h"
#include "common/byte_writer.h"
#include "common/malloc_buffer.h"
#include "decode/hevc/hevc_parameter_sets.h"

namespace vantorel {
namespace {

// The last parameter sets of each kind met in an access unit; empty when
// none was met (NAL units are never empty).
struct ParameterSets {
  std::span<const uint8_t> vps;
  std::span<const uint8_t> sps;
  std::span<const uint8_t> pps;
};

enum class NalSyntax { kAvc, kHevc };

void remember_parameter_set(std::span<const uint8_t> nal, NalSyntax syntax, ParameterSets& sets) {
  if (syntax == NalSyntax::kAvc) {
    switch (nal[0] & 0x1F) {
      case 7:
        sets.sps = nal;
        break;
      case 8:
        sets.pps = nal;
        break;
      default:
        break;
    }
    return;
  }
  switch ((nal[0] >> 1) & 0x3F) {
    case 32:
      sets.vps = nal;
      break;
    case 33:
      sets.sps = nal;
      break;
    case 34:
      sets.pps = nal;
      break;
    default:
      break;
  }
}

// Each 3-byte start code becomes a 4-byte length, so the output outgrows the
// input by one byte per such code; this covers the usual few.
constexpr std::size_t kPrefixSlack = 16;

// Every NAL unit of an Annex B payload behind a 4-byte big-endian length,
// noting the parameter sets on the way. Empty optional when a unit is too
// long for its length field.
std::optional<SharedBytes> to_length_prefixed(std::span<const uint8_t> payload, NalSyntax syntax,
                                              ParameterSets& sets) {
  MallocBuffer out;
  out.reserve_more(payload.size() + kPrefixSlack);
  AnnexbNalIterator it{.bytes = payload};
  while (auto nal = next_annexb_nal(it)) {
    if (nal->size() > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    uint8_t* at = out.grow(4 + nal->size());
    store_be32(at, uint32_t(nal->size()));
    std::memcpy(at + 4, nal->data(), nal->size());
    remember_parameter_set(*nal, syntax, sets);
  }
  return SharedBytes::adopt(std::move(out));
}

// Parameter sets go into the configuration with 16-bit lengths.
bool fits_config(std::span<const uint8_t> parameter_set) {
  return !parameter_set.empty() && parameter_set.size() <= std::numeric_limits<uint16_t>::max();
}

SharedBytes avc_config(const ParameterSets& sets) {
  if (!fits_config(sets.sps) || !fits_config(sets.pps)) return {};
  MallocBuffer out;
  out.reserve_more(11 + sets.sps.size() + sets.pps.size());
  ByteWriter w(out);
  w.u8(1);  // configurationVersion
  if (sets.sps.size() > 3) {
    w.bytes(sets.sps.subspan(1, 3));  // profile, compatibility, level
  } else {
    w.bytes(std::array<uint8_t, 3>{0x42, 0x00, 0x1E});  // Baseline 3.0
  }
  w.u8(0xFF);  // 4-byte lengths
  w.u8(0xE1);  // one SPS
  w.be16(uint16_t(sets.sps.size()));
  w.bytes(sets.sps);
  w.u8(1);  // one PPS
  w.be16(uint16_t(sets.pps.size()));
  w.bytes(sets.pps);
  return SharedBytes::adopt(std::move(out));
}

// The SPS head is read from the unescaped start of the SPS alone: at most
// 180 bytes (2 header, 1, 12 general profile, 2 sub-layer flags, 7 x 12
// sub-layer profiles, ten exp-Golomb codes of at most 63 bits and two
// flags).
constexpr std::size_t kSpsPrefix = 256;

// What the hvcC record takes from an HEVC SPS; nothing when the SPS does not
// parse or holds what the record cannot describe.
std::optional<HevcSpsHead> hevc_sps_head(std::span<const uint8_t> sps) {
  std::array<uint8_t, kSpsPrefix> scratch;
  BitReader r(std::span<const uint8_t>(scratch.data(), remove_emulation_prevention(sps, scratch)));
  r.skip_bits(16);  // NAL header
  const auto head = read_hevc_sps_head(r, HevcSpsScope::kAnyProfile);
  // At most 7 temporal layers exist; the record's 3-bit count holds no more.
  // It keeps each bit depth minus 8 in 3 bits, so 16-bit video has no record
  // to describe it.
  if (!head || head->max_sub_layers_minus1 > 6 || head->bit_depth_luma_minus8 > 7 ||
      head->bit_depth_chroma_minus8 > 7) {
    return std::nullopt;
  }
  return *head;
}

void write_hvcc_array(ByteWriter& w, uint8_t nal_type, std::span<const uint8_t> nal) {
  w.u8(0x80 | nal_type);  // array_completeness set
  w.be16(1);              // numNalus
  w.be16(uint16_t(nal.size()));
  w.bytes(nal);
}

SharedBytes hevc_config(const ParameterSets& sets) {
  if (!fits_config(sets.vps) || !fits_config(sets.sps) || !fits_config(sets.pps)) return {};
  const auto sps = hevc_sps_head(sets.sps);
  if (!sps) return {};
  MallocBuffer out;
  out.reserve_more(23 + 3 * 5 + sets.vps.size() + sets.sps.size() + sets.pps.size());
  ByteWriter w(out);
  w.u8(1);  // configurationVersion
  w.bytes(sps->profile_tier_level);
  w.be16(0xF000);  // min_spatial_segmentation_idc 0
  w.u8(0xFC);      // parallelismType 0
  w.u8(uint8_t(0xFC | sps->chroma_format_idc));
  w.u8(uint8_t(0xF8 | sps->bit_depth_luma_minus8));
  w.u8(uint8_t(0xF8 | sps->bit_depth_chroma_minus8));
  w.be16(0);  // avgFrameRate
  // constantFrameRate 0, numTemporalLayers (3 bits), temporalIdNested,
  // lengthSizeMinusOne 3.
  const unsigned temporal_layers = (sps->max_sub_layers_minus1 + 1) & 0x07;
  w.u8(uint8_t(temporal_layers << 3 | unsigned(sps->temporal_id_nesting) << 2 | 0x03));
  w.u8(3);  // numOfArrays
  write_hvcc_array(w, 32, sets.vps);
  write_hvcc_array(w, 33, sets.sps);
  write_hvcc_array(w, 34, sets.pps);
  return SharedBytes::adopt(std::move(out));
}

ConvertedPayload passed_on(const SharedBytes& payload) { return {.sample = payload, .config = {}}; }

ConvertedPayload annexb_to_length_prefixed(const SharedBytes& payload, NalSyntax syntax,
                                           SharedBytes (*build_config)(const ParameterSets&)) {
  if (!begins_with_start_code(payload.span())) return passed_on(payload);
  ParameterSets sets;
  auto sample = to_length_prefixed(payload.span(), syntax, sets);
  if (!sample) return passed_on(payload);
  return {.sample = std::move(*sample), .config = build_config(sets)};
}

}  // namespace

std::optional<std::span<const uint8_t>> next_annexb_nal(AnnexbNalIterator& it) {
  const std::size_t size = it.bytes.size();
  while (it.position < size) {
    const auto start = find_start_code(it.bytes, it.position);
    if (!start) {
      it.position = size;
      return std::nullopt;
    }
    const std::size_t begin = start->offset + start->length;
    const auto next = find_start_code(it.bytes, begin);
    const std::size_t end = next ? next->offset : size;
    it.position = end;
    if (end > begin) return it.bytes.subspan(begin, end - begin);
  }
  return std::nullopt;
}

bool begins_with_start_code(std::span<const uint8_t> payload) {
  if (payload.size() >= 3 && payload[0] == 0 && payload[1] == 0 && payload[2] == 1) return true;
  return payload.size() >= 4 && payload[0] == 0 && payload[1] == 0 && payload[2] == 0 &&
         payload[3] == 1;
}

ConvertedPayload annexb_to_avcc(const SharedBytes& payload) {
  return annexb_to_length_prefixed(payload, NalSyntax::kAvc, avc_config);
}

ConvertedPayload annexb_to_hvcc(const SharedBytes& payload) {
  return annexb_to_length_prefixed(payload, NalSyntax::kHevc, hevc_config);
}

ConvertedPayload adts_to_raw_aac(const SharedBytes& payload) {
  const auto bytes = payload.span();
  if (bytes.size() < 7 || bytes[0] != 0xFF || bytes[1] < 0xF0) return passed_on(payload);
  const std::size_t header = (bytes[1] & 0x01) != 0 ? 7 : 9;  // protection_absent
  if (bytes.size() < header) return passed_on(payload);
  // AudioSpecificConfig: object type (profile + 1, 5 bits), sampling
  // frequency index (4), channel configuration (4), three zero bits.
  const uint8_t b2 = bytes[2];
  const uint8_t b3 = bytes[3];
  const std::array<uint8_t, 2> config = {
      uint8_t((b2 >> 3) + 8),
      uint8_t(((b2 >> 2) & 1) << 7 | ((b2 & 1) << 2 | (b3 >> 6)) << 3),
  };
  return {.sample = payload.slice(header, bytes.size() - header),
          .config = SharedBytes::copy_of(config)};
}

}  // namespace vantorel
