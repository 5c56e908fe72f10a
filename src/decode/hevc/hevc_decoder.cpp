/*
 * Runs the HEVC decode path. Each packet is split at Annex B start codes, and each NAL unit is
 * parsed and dispatched: SPS and PPS units replace the stored sets, CRA units are refused, and
 * slice and IDR units are decoded. decode_slice parses the slice header against the stored sets
 * and creates the VA resources on the first such slice. It then derives the picture order count,
 * picks a target surface other than the reference's, submits the buffers, reads the picture back
 * cropped to the conformance window and queues it as NV12. The previous reference's slot and poc,
 * and prev_poc_msb_ and prev_poc_lsb_, carry state between pictures; an IDR resets them.
 */
#include "decode/hevc/hevc_decoder.h"

#include <utility>

#include "common/annex_b.h"
#include "common/checked_math.h"
#include "decode/hevc/hevc_slice_header.h"
#include "decode/hevc/hevc_va_params.h"

namespace vantorel {
namespace {

constexpr auto kInvalid = VideoDecodeError::InvalidInput;
constexpr auto kBackend = VideoDecodeError::BackendFailure;
constexpr auto kUnsupported = VideoDecodeError::Unsupported;

}  // namespace

// Follows the wrap rule. When lsb has fallen by at least half the lsb range, msb steps up by
// max_lsb; when it has risen by more than half, msb steps down. Example with log2 4 (max 16):
// prev_msb 0, prev_lsb 14 and lsb 2 is a drop of 12, which is at least 8, so msb becomes 16 and
// poc 18. The arithmetic is done in 64 bits, and the result is refused when msb or poc leaves
// int32.
std::optional<HevcPoc> hevc_picture_order_count(int32_t prev_msb, uint32_t prev_lsb, uint32_t lsb,
                                                uint32_t log2_max_lsb) {
  // Refuses shifts that int64 arithmetic here cannot use. The SPS parser already keeps this value
  // to 4 to 16.
  if (log2_max_lsb > 31) return std::nullopt;
  const int64_t max_lsb = int64_t{1} << log2_max_lsb;
  int64_t msb = prev_msb;
  if (lsb < prev_lsb && int64_t{prev_lsb} - lsb >= max_lsb / 2) {
    msb = int64_t{prev_msb} + max_lsb;
  } else if (lsb > prev_lsb && int64_t{lsb} - prev_lsb > max_lsb / 2) {
    msb = int64_t{prev_msb} - max_lsb;
  }
  const int64_t poc = msb + lsb;
  if (!std::in_range<int32_t>(msb) || !std::in_range<int32_t>(poc)) return std::nullopt;
  return HevcPoc{int32_t(msb), int32_t(poc)};
}

HevcDecoder::HevcDecoder(va::VaDisplay display, const VideoDecodeConfig& config)
    : display_(std::move(display)), max_width_(config.max_width), max_height_(config.max_height) {}

// Errors are swallowed. An empty config, one that does not split, or a unit that does not parse
// leaves the stored sets as they were.
void HevcDecoder::preload(std::span<const uint8_t> codec_config) {
  if (codec_config.empty()) return;
  const auto units = split_annex_b(codec_config);
  if (!units) return;
  for (const auto nal : *units) {
    const auto unit = parse_hevc_nal_unit(nal);
    if (!unit) continue;
    if (unit->kind == HevcNalKind::Sps) {
      if (auto sps = parse_hevc_sps(unit->rbsp)) sps_ = *sps;
    } else if (unit->kind == HevcNalKind::Pps) {
      if (auto pps = parse_hevc_pps(unit->rbsp)) pps_ = *pps;
    }
  }
}

DecodeResult HevcDecoder::decode(const Packet& packet) {
  // The queue decides first whether the packet is taken at all, and its refusal is returned as is.
  if (auto admitted = queue_.begin_packet(); !admitted) return admitted;
  const auto units = split_annex_b(packet.payload.span());
  if (!units) return std::unexpected(kInvalid);
  // Units are handled in order, so an SPS or PPS ahead of a slice in the same packet applies to
  // that slice. The first failing unit ends the packet with its error, and later units are not
  // looked at.
  for (const auto nal : *units) {
    const auto unit = parse_hevc_nal_unit(nal);
    if (!unit) return std::unexpected(unit.error());
    switch (unit->kind) {
      case HevcNalKind::Slice:
      case HevcNalKind::Idr:
        if (auto decoded = decode_slice(packet, nal, *unit); !decoded) return decoded;
        break;
      case HevcNalKind::Sps: {
        auto sps = parse_hevc_sps(unit->rbsp);
        if (!sps) return std::unexpected(sps.error());
        sps_ = *sps;
        break;
      }
      case HevcNalKind::Pps: {
        auto pps = parse_hevc_pps(unit->rbsp);
        if (!pps) return std::unexpected(pps.error());
        pps_ = *pps;
        break;
      }
      // A CRA picture is refused as unsupported rather than decoded.
      case HevcNalKind::Cra:
        return std::unexpected(kUnsupported);
      default:
        break;  // VPS, SEI and the rest: not looked at
    }
  }
  return {};
}

DecodeResult HevcDecoder::prepare_resources(const HevcSps& sps) {
  const uint32_t width = sps.pic_width_in_luma_samples;
  const uint32_t height = sps.pic_height_in_luma_samples;
  if (resources_) {
    // The surfaces are never re-made: a picture of another size or profile
    // cannot be decoded into them.
    const DecodeVaResources& va = resources_->va;
    if (width != va.width || height != va.height || sps.general_profile_idc != 1) {
      return std::unexpected(kInvalid);
    }
    return {};
  }
  // The size is checked before the profile, so an oversized picture is invalid input even when its
  // profile is also unsupported.
  if (!coded_size_allowed(width, height, max_width_, max_height_, 8)) {
    return std::unexpected(kInvalid);
  }
  if (sps.general_profile_idc != 1) return std::unexpected(kUnsupported);
  static constexpr VAProfile kProfiles[] = {VAProfileHEVCMain};
  auto made =
      create_decode_resources(display_, kProfiles, width, height, HevcVaResources::kSurfaces);
  if (!made) return std::unexpected(made.error());
  resources_.emplace(
      HevcVaResources{.va = std::move(*made), .previous = std::nullopt, .cursor = 0});
  return {};
}

DecodeResult HevcDecoder::decode_slice(const Packet& packet, std::span<const uint8_t> nal,
                                       const HevcNalUnit& unit) {
  // A slice that arrives before both an SPS and a PPS have been stored is invalid input.
  if (!sps_ || !pps_) return std::unexpected(kInvalid);
  const HevcSps& sps = *sps_;
  const HevcPps& pps = *pps_;
  auto parsed = parse_hevc_slice_header(unit, sps, pps);
  if (!parsed) return std::unexpected(parsed.error());
  const HevcSliceHeader& header = *parsed;
  // The header has already been parsed and checked by this point, before the queue admits the
  // picture or any resources are made.
  if (auto admitted = queue_.admit_picture(); !admitted) return admitted;
  if (auto prepared = prepare_resources(sps); !prepared) return prepared;
  HevcVaResources& res = *resources_;
  auto& pool = res.va.objects.surfaces;

  int32_t poc = 0;
  // An IDR drops the stored reference and restarts poc tracking at msb 0 and lsb 0. Its own poc
  // stays 0.
  if (header.idr) {
    res.previous.reset();
    prev_poc_msb_ = 0;
    prev_poc_lsb_ = 0;
  } else {
    const auto counted =
        hevc_picture_order_count(prev_poc_msb_, prev_poc_lsb_, header.slice_pic_order_cnt_lsb,
                                 sps.log2_max_pic_order_cnt_lsb);
    if (!counted) return std::unexpected(kInvalid);
    poc = counted->poc;
    // Only reference pictures move the base, so a non-reference picture's lsb never feeds the next
    // wrap decision.
    if (unit.reference) {
      prev_poc_msb_ = counted->msb;
      prev_poc_lsb_ = header.slice_pic_order_cnt_lsb;
    }
  }

  std::optional<HevcReference> reference;
  if (!header.idr) {
    // A non-IDR picture needs a reference decoded since the last IDR; without one it is invalid
    // input.
    if (!res.previous) return std::unexpected(kInvalid);
    if (!pool[res.previous->slot]) return std::unexpected(kBackend);
    reference = HevcReference{pool[res.previous->slot].id(), res.previous->poc};
  }
  // The cursor's slot is used unless it holds the reference, in which case the next slot is used.
  // With 3 surfaces, cursor 4 gives slot 1; if the reference sits in slot 1, the target is 2 and
  // the cursor becomes 0.
  const std::size_t first_choice = res.cursor % HevcVaResources::kSurfaces;
  const std::size_t target = res.previous && res.previous->slot == first_choice
                                 ? (first_choice + 1) % HevcVaResources::kSurfaces
                                 : first_choice;
  res.cursor = (target + 1) % HevcVaResources::kSurfaces;
  // A surface missing from the pool is a backend failure, not bad input.
  if (!pool[target]) return std::unexpected(kBackend);
  const VASurfaceID surface = pool[target].id();

  HevcVaParams params;
  const HevcPictureInputs inputs{.sps = &sps,
                                 .pps = &pps,
                                 .header = &header,
                                 .nal = nal,
                                 .target = surface,
                                 .poc = poc,
                                 .reference = reference};
  if (auto built = build_hevc_va_params(inputs, params); !built) return built;
  // The slice data is the NAL unit exactly as it came, with its two header bytes and any
  // emulation-prevention bytes.
  const DecodeBuffer buffers[] = {
      {VAPictureParameterBufferType, sizeof params.picture, &params.picture},
      {VAIQMatrixBufferType, sizeof params.iq_matrix, &params.iq_matrix},
      {VASliceParameterBufferType, sizeof params.slice, &params.slice},
      {VASliceDataBufferType, nal.size(), nal.data()},
  };
  // A failure from here on leaves the surface in the pool: it is no reference picture (the previous
  // reference is another slot), and the next picture decoded into it
  // overwrites it.
  if (auto submitted = submit_decode(res.va, surface, buffers); !submitted) {
    return submitted;
  }
  // Handed out inside the conformance window.
  const PictureRect rect{.x = sps.crop_left,
                         .y = sps.crop_top,
                         .width = sps.output_width(),
                         .height = sps.output_height()};
  // Only the window rectangle is read back, so the queued frame has the output size and not the
  // coded size.
  auto bytes = read_back_picture(res.va, surface, rect);
  if (!bytes) return std::unexpected(bytes.error());

  queue_.push(nv12_frame(std::move(*bytes), rect.width, rect.height, packet));
  // The reference moves only after the picture has been queued, so a picture that fails anywhere
  // above leaves the earlier reference in place.
  if (unit.reference) res.previous = HevcVaResources::Previous{target, poc};
  return {};
}

void HevcDecoder::release() {
  // The VA resources are released before the display they were created with.
  resources_.reset();
  display_.reset();
  queue_.release();
}

}  // namespace vantorel
