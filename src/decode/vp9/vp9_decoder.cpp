#include "decode/vp9/vp9_decoder.h"

#include <utility>

#include "decode/vp9/vp9_va_params.h"

namespace vantorel {
namespace {

constexpr auto kInvalid = VideoDecodeError::InvalidInput;
constexpr auto kBackend = VideoDecodeError::BackendFailure;

}  // namespace

Vp9Decoder::Vp9Decoder(va::VaDisplay display, const VideoDecodeConfig& config)
    : display_(std::move(display)), max_width_(config.max_width), max_height_(config.max_height) {}

DecodeResult Vp9Decoder::decode(const Packet& packet) {
  if (auto admitted = queue_.begin_packet(); !admitted) return admitted;
  const std::span<const uint8_t> payload = packet.payload.span();
  auto parsed = parse_vp9_frame_header(payload, slots_);
  if (!parsed) return std::unexpected(parsed.error());
  const Vp9FrameHeader& header = *parsed;
  if (auto admitted = queue_.admit_picture(); !admitted) return admitted;

  if (!resources_) {
    if (!coded_size_allowed(header.width, header.height, max_width_, max_height_, 8)) {
      return std::unexpected(kInvalid);
    }
    static constexpr VAProfile kProfiles[] = {VAProfileVP9Profile0};
    auto made =
        create_decode_resources(display_, kProfiles, header.width, header.height, kSurfaces);
    if (!made) return std::unexpected(made.error());
    resources_ = std::move(*made);
  }
  DecodeVaResources& res = *resources_;
  // The surfaces are never re-made: a frame larger than they are would be
  // written past them.
  if (header.width > res.width || header.height > res.height) return std::unexpected(kInvalid);
  auto& pool = res.objects.surfaces;

  std::array<VASurfaceID, 8> references;
  bool pointed_to[kSurfaces] = {};
  for (std::size_t i = 0; i < 8; ++i) {
    const Vp9RefSlot& slot = slots_[i];
    const bool usable = slot.present && slot.pool_index < kSurfaces && pool[slot.pool_index];
    references[i] = usable ? pool[slot.pool_index].id() : VA_INVALID_SURFACE;
    if (slot.present && slot.pool_index < kSurfaces) pointed_to[slot.pool_index] = true;
  }
  std::size_t target = 0;
  while (target < kSurfaces && pointed_to[target]) ++target;
  if (target >= kSurfaces || !pool[target]) return std::unexpected(kBackend);
  const VASurfaceID surface = pool[target].id();

  Vp9VaParams params;
  if (auto built = build_vp9_va_params(header, references, payload.size(), params); !built) {
    return built;
  }
  const DecodeBuffer buffers[] = {
      {VAPictureParameterBufferType, sizeof params.picture, &params.picture},
      {VASliceParameterBufferType, sizeof params.slice, &params.slice},
      {VASliceDataBufferType, payload.size(), payload.data()},
  };
  // A failure from here on leaves the surface in the pool: no reference slot points at it (slots
  // are refreshed only after a decode succeeds), and the next frame decoded into it overwrites it.
  if (auto submitted = submit_decode(res, surface, buffers); !submitted) {
    return submitted;
  }
  // Read back at the frame's own size, which may be below the surfaces'.
  const PictureRect rect{.width = header.width, .height = header.height};
  auto bytes = read_back_picture(res, surface, rect);
  if (!bytes) return std::unexpected(bytes.error());

  for (unsigned i = 0; i < 8; ++i) {
    if (header.refresh_frame_flags >> i & 1) {
      slots_[i] = Vp9RefSlot{true, target, header.width, header.height};
    }
  }
  queue_.push(nv12_frame(std::move(*bytes), header.width, header.height, packet));
  return {};
}

void Vp9Decoder::release() {
  resources_.reset();
  display_.reset();
  queue_.release();
}

}  // namespace vantorel
