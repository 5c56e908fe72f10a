/*
 * Decodes H.264 Annex B packets on the GPU through VA-API. decode() splits a packet into NAL
 * units, keeps the latest SPS and PPS, and sends each slice through decode_slice(). That parses
 * the header, makes the surfaces and DPB on the first slice, computes picture order count and
 * chooses a slot. It then builds and submits the VA buffers, reads the picture back as NV12 and
 * queues it. Parameter sets, POC state, resources and the queue persist across packets;
 * pop_frame() drains the queue.
 */
#include "decode/h264/h264_decoder.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "common/annex_b.h"
#include "common/fault.h"
#include "decode/h264/h264_va_params.h"

namespace vantorel {
namespace {

constexpr auto kInvalid = VideoDecodeError::InvalidInput;
constexpr auto kBackend = VideoDecodeError::BackendFailure;

// The visible rectangle of the SPS's frame cropping (4:2:0 frames: crop
// units of two luma samples each way); none when it leaves nothing.
std::optional<PictureRect> visible_rect(const H264Sps& sps, uint32_t coded_width,
                                        uint32_t coded_height) {
  // Widened to 64 bits so doubling and summing large crop offsets cannot wrap before the
  // comparison.
  const uint64_t left = uint64_t{sps.frame_crop_left_offset} * 2;
  const uint64_t right = uint64_t{sps.frame_crop_right_offset} * 2;
  const uint64_t top = uint64_t{sps.frame_crop_top_offset} * 2;
  const uint64_t bottom = uint64_t{sps.frame_crop_bottom_offset} * 2;
  // Example: 1920x1088 coded with a bottom offset of 4 crops 8 rows, giving a 1920x1080 rectangle
  // at 0,0; offsets summing to the full width leave nothing.
  if (left + right >= coded_width || top + bottom >= coded_height) return std::nullopt;
  return PictureRect{.x = static_cast<uint32_t>(left),
                     .y = static_cast<uint32_t>(top),
                     .width = static_cast<uint32_t>(coded_width - left - right),
                     .height = static_cast<uint32_t>(coded_height - top - bottom)};
}

}  // namespace

H264Decoder::H264Decoder(va::VaDisplay display, const VideoDecodeConfig& config)
    : display_(std::move(display)),
      output_mode_(config.output_mode),
      max_width_(config.max_width),
      max_height_(config.max_height) {}

void H264Decoder::preload(std::span<const uint8_t> codec_config) {
  // Errors are ignored here: a bad configuration just leaves earlier parameter sets in place.
  if (codec_config.empty()) return;
  const auto units = split_annex_b(codec_config);
  if (!units) return;
  for (const auto nal : *units) {
    const auto unit = parse_h264_nal_unit(nal);
    if (!unit) continue;
    if (unit->kind == H264NalKind::Sps) {
      if (auto sps = parse_h264_sps(unit->rbsp.span())) sps_ = *sps;
    } else if (unit->kind == H264NalKind::Pps) {
      if (auto pps = parse_h264_pps(unit->rbsp.span())) pps_ = *pps;
    }
  }
}

DecodeResult H264Decoder::decode(const Packet& packet) {
  // First, before any parsing: resets the per-packet picture count and refuses the packet while
  // too many pictures wait unpolled.
  if (auto admitted = queue_.begin_packet(); !admitted) return admitted;
  const auto units = split_annex_b(packet.payload.span());
  if (!units) return std::unexpected(kInvalid);
  for (const auto nal : *units) {
    // Every unit needs its header byte.
    if (nal.empty()) return std::unexpected(kInvalid);
    // The header byte holds nal_ref_idc in bits 5 and 6 and the unit type in the low five bits.
    const uint8_t nal_ref_idc = (nal[0] >> 5) & 3;
    switch (const H264NalKind kind = h264_nal_kind(nal[0] & 0x1F)) {
      case H264NalKind::NonIdrSlice:
      case H264NalKind::IdrSlice:
        if (auto decoded = decode_slice(packet, nal, nal_ref_idc, kind == H264NalKind::IdrSlice);
            !decoded) {
          return decoded;
        }
        break;
      case H264NalKind::Sps: {
        auto sps = parse_h264_sps(parse_h264_nal_unit(nal)->rbsp.span());
        if (!sps) return std::unexpected(sps.error());
        // Replaces the stored SPS at once, so later slices in this packet use it.
        sps_ = *sps;
        break;
      }
      case H264NalKind::Pps: {
        auto pps = parse_h264_pps(parse_h264_nal_unit(nal)->rbsp.span());
        if (!pps) return std::unexpected(pps.error());
        pps_ = *pps;
        break;
      }
      default:
        break;  // data partitions, SEI, delimiters, filler: not looked at
    }
  }
  // A packet with no slices succeeds and queues nothing.
  return {};
}

std::expected<H264SliceHeader, VideoDecodeError> H264Decoder::read_slice_header(
    std::span<const uint8_t> nal, uint8_t nal_ref_idc, bool idr) const {
  // The header lies within the first bytes of the unit: only those are
  // freed of emulation prevention (a slice's data may run to hundreds of
  // kilobytes). A header that did not parse from them and may run past them
  // is read again from the whole unit.
  std::array<uint8_t, kSliceHeaderBytes> prefix;
  // Skips the NAL header byte.
  const auto payload = nal.subspan(1);
  const auto head = payload.first(std::min(payload.size(), prefix.size()));
  const std::size_t length = remove_emulation_prevention(head, prefix);
  auto header = parse_h264_slice_header(std::span<const uint8_t>(prefix.data(), length),
                                        nal_ref_idc, idr, sps_, pps_);
  // Kept when it parsed, when it failed for a reason other than invalid input, or when the prefix
  // was already the whole payload; only an invalid result from a cut prefix is retried.
  if (header || header.error() != kInvalid || head.size() == payload.size()) return header;
  const auto unit = parse_h264_nal_unit(nal);
  return parse_h264_slice_header(unit->rbsp.span(), nal_ref_idc, idr, sps_, pps_);
}

DecodeResult H264Decoder::create_resources(const H264Sps& sps) {
  // The parser keeps both minus1 counts below 65536: no overflow here.
  const uint32_t width = sps.coded_width();
  const uint32_t height = sps.coded_height();
  if (!coded_size_allowed(width, height, max_width_, max_height_, 16)) {
    return std::unexpected(kInvalid);
  }
  static constexpr VAProfile kMain[] = {VAProfileH264Main, VAProfileH264ConstrainedBaseline};
  static constexpr VAProfile kBaseline[] = {VAProfileH264ConstrainedBaseline};
  // profile_idc 77 (Main) tries the Main profile first and falls back to Constrained Baseline; any
  // other value tries only Constrained Baseline.
  const std::span<const VAProfile> profiles = sps.profile_idc == 77
                                                  ? std::span<const VAProfile>(kMain)
                                                  : std::span<const VAProfile>(kBaseline);
  // One slot per reference plus one to decode into, with references capped at 15: 4 references
  // give 5 slots, 20 give 16. So at most 15 other slots exist, which the 16-entry references array
  // holds.
  const uint32_t slots = std::min<uint32_t>(sps.max_num_ref_frames, 15) + 1;
  auto made = create_decode_resources(display_, profiles, width, height, slots);
  if (!made) return std::unexpected(made.error());
  resources_.emplace(H264VaResources{
      .va = std::move(*made),
      .dpb = H264Dpb(slots),
      .coded_width = width,
      .coded_height = height,
      .max_num_ref_frames = sps.max_num_ref_frames,
      .profile_idc = sps.profile_idc,
  });
  return {};
}

DecodeResult H264Decoder::check_resources_fit(const H264Sps& sps) const {
  // The surfaces are never re-made: a slice of an SPS of another size,
  // profile or reference count cannot be decoded into them.
  const H264VaResources& r = *resources_;
  if (sps.coded_width() != r.coded_width || sps.coded_height() != r.coded_height ||
      sps.profile_idc != r.profile_idc || sps.max_num_ref_frames != r.max_num_ref_frames) {
    return std::unexpected(kInvalid);
  }
  return {};
}

DecodeResult H264Decoder::decode_slice(const Packet& packet, std::span<const uint8_t> nal,
                                       uint8_t nal_ref_idc, bool idr) {
  auto parsed = read_slice_header(nal, nal_ref_idc, idr);
  if (!parsed) return std::unexpected(parsed.error());
  const H264SliceHeader& header = *parsed;
  // Checked after the header parses; the count rises only when push() queues the picture.
  if (auto admitted = queue_.admit_picture(); !admitted) return admitted;
  const H264Sps& sps = *sps_;
  const H264Pps& pps = *pps_;
  const bool reference = nal_ref_idc != 0;
  const bool p_slice = header.slice_type == H264SliceType::P;

  if (!resources_) {
    if (auto made = create_resources(sps); !made) return made;
  } else if (auto fit = check_resources_fit(sps); !fit) {
    return fit;
  }
  H264VaResources& res = *resources_;
  // Uses the resources' size, equal to the SPS's after the fit check.
  const auto rect = visible_rect(sps, res.coded_width, res.coded_height);
  if (!rect) return std::unexpected(kInvalid);

  if (idr) {
    // An IDR empties the DPB and restarts POC history before this picture's POC is computed.
    if (auto cleared = res.dpb.clear_for_idr(); !cleared) return cleared;
    poc_state_ = H264PocState{};
  }
  const uint32_t frame_num_bits = sps.log2_max_frame_num_minus4 + 4;
  // Keeps the shift at most 31: log2_max_frame_num_minus4 of 0 gives a frame number range of 16,
  // and 27 gives 2^31.
  if (sps.log2_max_frame_num_minus4 >= 28) return std::unexpected(kInvalid);
  res.dpb.update_frame_num_wrap(header.frame_num, uint32_t{1} << frame_num_bits);
  // The same bound for the POC lsb width, at most 31 bits.
  if (sps.log2_max_pic_order_cnt_lsb_minus4 > 27) return std::unexpected(kInvalid);
  const auto poc = h264_picture_order_count(poc_state_, header.pic_order_cnt_lsb,
                                            sps.log2_max_pic_order_cnt_lsb_minus4 + 4);
  if (!poc) return std::unexpected(poc.error());
  // Only reference pictures become the previous POC for the next picture.
  if (reference)
    poc_state_ = H264PocState{.prev_msb = poc->msb, .prev_lsb = header.pic_order_cnt_lsb};

  // The slot first: when every slot holds a reference, the oldest one has
  // already left the sliding window, so neither the reference list nor a P
  // slice may name it (its surface is the one decoded into).
  const auto target = res.dpb.choose_target();
  if (!target) return std::unexpected(target.error());
  std::optional<std::size_t> p_reference;
  if (p_slice) {
    // Chosen with the target excluded, so a P slice never predicts from the surface being
    // overwritten.
    p_reference = res.dpb.choose_p_reference(target->slot);
    if (!p_reference) return std::unexpected(kInvalid);
  }
  const auto& pool = res.va.objects.surfaces;
  auto ref_frame = [&](std::size_t slot) {
    return H264RefFrame{.surface = pool[slot].id(), .entry = res.dpb.at(slot)};
  };
  H264RefFrame references[16];
  std::size_t reference_count = 0;
  // Every occupied slot but the target goes into the reference list.
  for (std::size_t slot = 0; slot < res.dpb.size(); ++slot) {
    if (slot == target->slot || !res.dpb.occupied(slot)) continue;
    // A slot with no surface is a back-end failure.
    if (!pool[slot]) return std::unexpected(kBackend);
    references[reference_count++] = ref_frame(slot);
  }
  if (!pool[target->slot]) return std::unexpected(kBackend);
  const VASurfaceID surface = pool[target->slot].id();

  H264VaParams params;
  const H264PictureInputs inputs{
      .sps = &sps,
      .pps = &pps,
      .header = &header,
      .nal_ref_idc = nal_ref_idc,
      .target = surface,
      .poc = poc->poc,
      .num_ref_frames = res.max_num_ref_frames,
      .references = std::span<const H264RefFrame>(references, reference_count),
      .list0 = p_reference ? std::optional(ref_frame(*p_reference)) : std::nullopt,
      .nal_size = nal.size(),
  };
  if (auto built = build_h264_va_params(inputs, params); !built) return built;
  // Eviction waits until the parameters are built, so a slice refused by the builder leaves that
  // entry in the DPB.
  if (target->evicts) res.dpb.evict(target->slot);

  // Picture, IQ matrix and slice parameters, then the whole NAL unit, header byte included, as
  // slice data.
  const DecodeBuffer buffers[] = {
      {VAPictureParameterBufferType, sizeof params.picture, &params.picture},
      {VAIQMatrixBufferType, sizeof params.iq_matrix, &params.iq_matrix},
      {VASliceParameterBufferType, sizeof params.slice, &params.slice},
      {VASliceDataBufferType, nal.size(), nal.data()},
  };
  // A failure from here on leaves the surface in the pool; it holds no
  // reference, and the next picture decoded into it overwrites it.
  if (auto submitted = submit_decode(res.va, surface, buffers); !submitted) return submitted;

  VideoFrame frame;
  // Reads back only the visible rectangle.
  auto bytes = read_back_picture(res.va, surface, *rect);
  if (!bytes) return std::unexpected(bytes.error());
  frame.data = std::move(*bytes);
  frame.width = rect->width;
  frame.height = rect->height;
  frame.pts = packet.pts;
  frame.duration = packet.duration;
  frame.pixel_format = static_cast<uint8_t>(PixelFormat::Nv12);

  // Only reference pictures are recorded in the DPB; a non-reference picture leaves its slot
  // unoccupied.
  if (reference) {
    const H264DpbEntry entry{.frame_num = header.frame_num,
                             .frame_num_wrap = static_cast<int32_t>(header.frame_num),
                             .poc = poc->poc,
                             .state = H264SlotState::ShortTermReference};
    if (!res.dpb.store(target->slot, entry)) return std::unexpected(kBackend);
  }
  const bool lent = false;
  // push() counts the picture against this packet's limit.
  queue_.push(H264OutputEntry{.frame = std::move(frame), .lent = lent, .slot = target->slot});
  return {};
}

std::optional<VideoFrame> H264Decoder::pop_frame() {
  auto entry = queue_.pop();
  if (!entry) return std::nullopt;
  // Remembers the slot of a lent picture so release_lent_slot() can clear its in-use mark.
  if (entry->lent) lent_slot_ = entry->slot;
  return std::move(entry->frame);
}

void H264Decoder::release_lent_slot() {
  // Exchanged to empty, so a second call releases nothing.
  const auto slot = std::exchange(lent_slot_, std::nullopt);
  if (!slot || !resources_) return;
  resources_->dpb.set_in_use(*slot, false);
}

void H264Decoder::release() {
  lent_slot_.reset();
  // The VA resources go before the display they were made on, and the queued pictures last.
  resources_.reset();
  display_.reset();
  queue_.release();
}

}  // namespace vantorel
