/*
 * Decodes AV1 packets through VA-API. Each packet is split into OBUs: a sequence header replaces
 * the stored one, frame headers are parsed against it, and each frame's tile data goes to the GPU
 * and is read back into the decoded queue. A standalone FrameHeader waits in pending_ until the
 * TileGroup after it uses it, while a Frame OBU carries both parts. GPU resources are made once,
 * on the first frame, sized from the sequence header's maximum frame size, and one surface is
 * reused for every frame.
 */
#include "decode/av1/av1_decoder.h"

#include <utility>

#include "decode/av1/av1_obu.h"
#include "decode/av1/av1_va_params.h"

namespace vantorel {
namespace {

constexpr auto kInvalid = VideoDecodeError::InvalidInput;
constexpr auto kBackend = VideoDecodeError::BackendFailure;

// The range was already checked by split_av1_obus, so this subspan stays inside `bytes`.
std::span<const uint8_t> obu_payload(std::span<const uint8_t> bytes, const Av1Obu& obu) {
  return bytes.subspan(obu.payload_start, obu.payload_size);
}

}  // namespace

Av1Decoder::Av1Decoder(va::VaDisplay display, const VideoDecodeConfig& config)
    : display_(std::move(display)), max_width_(config.max_width), max_height_(config.max_height) {}

void Av1Decoder::preload(std::span<const uint8_t> codec_config) {
  // An "av1C" record starts with its marker bit and version 1 (0x81), a
  // byte no OBU header can be (its forbidden bit is set).
  if (codec_config.size() >= 4 && codec_config[0] == 0x81) codec_config = codec_config.subspan(4);
  // The split runs on the shortened span, so payload offsets refer to it. A config that does not
  // split preloads nothing and leaves sequence_ as it was.
  auto obus = split_av1_obus(codec_config);
  if (!obus) return;
  for (const Av1Obu& obu : *obus) {
    if (obu.obu_type != uint8_t(Av1ObuType::SequenceHeader) || obu.payload_size == 0) continue;
    if (auto parsed = parse_av1_sequence_header(obu_payload(codec_config, obu))) {
      sequence_ = *parsed;
    }
    // The search ends at the first sequence header with a payload, even when it fails to parse, so
    // a later one in the same config is never tried.
    return;
  }
}

DecodeResult Av1Decoder::decode(const Packet& packet) {
  // A refusal from the queue is returned before any OBU is read.
  if (auto admitted = queue_.begin_packet(); !admitted) return admitted;
  const std::span<const uint8_t> bytes = packet.payload.span();
  auto obus = split_av1_obus(bytes);
  // A packet whose OBU framing is malformed fails whole, before any of its OBUs takes effect.
  if (!obus) return std::unexpected(obus.error());
  for (const Av1Obu& obu : *obus) {
    const std::span<const uint8_t> payload = obu_payload(bytes, obu);
    switch (Av1ObuType(obu.obu_type)) {
      case Av1ObuType::SequenceHeader: {
        auto parsed = parse_av1_sequence_header(payload);
        if (!parsed) return std::unexpected(parsed.error());
        sequence_ = *parsed;
        break;
      }
      case Av1ObuType::FrameHeader: {
        // A frame header's fields depend on the sequence's bit widths and flags, so one that
        // arrives before any sequence header is invalid.
        if (!sequence_) return std::unexpected(kInvalid);
        auto parsed = parse_av1_frame_header(payload, *sequence_);
        if (!parsed) return std::unexpected(parsed.error());
        // Kept until a TileGroup arrives. A second FrameHeader before then replaces it.
        pending_ = *parsed;
        break;
      }
      case Av1ObuType::TileGroup: {
        if (!sequence_ || !pending_) return std::unexpected(kInvalid);
        // Clearing pending_ makes each header serve one tile group. A second tile group without a
        // new header is invalid.
        const Av1FrameHeader header = *std::exchange(pending_, std::nullopt);
        if (auto decoded = decode_frame(packet, header, payload); !decoded) return decoded;
        break;
      }
      case Av1ObuType::Frame: {
        if (!sequence_) return std::unexpected(kInvalid);
        auto parsed = parse_av1_frame_header(payload, *sequence_);
        if (!parsed) return std::unexpected(parsed.error());
        // Rounds the header's bit length up to whole bytes to find where the tile data starts. For
        // example, 83 bits gives (83 + 7) / 8 = 11 bytes.
        const uint64_t header_bytes = (parsed->header_bits + 7) / 8;
        if (header_bytes > payload.size()) return std::unexpected(kInvalid);
        if (auto decoded = decode_frame(packet, *parsed, payload.subspan(header_bytes)); !decoded) {
          return decoded;
        }
        break;
      }
      default:
        break;  // temporal delimiters, metadata, padding and the rest
    }
  }
  // Work done by earlier OBUs stays in effect when a later one fails, such as a new sequence_.
  return {};
}

DecodeResult Av1Decoder::decode_frame(const Packet& packet, const Av1FrameHeader& header,
                                      std::span<const uint8_t> tile_data) {
  if (auto admitted = queue_.admit_picture(); !admitted) return admitted;
  const Av1SequenceHeader& seq = *sequence_;
  if (!resources_) {
    // The + 1 is done in 64 bits, so a field of UINT32_MAX cannot wrap to 0 and instead fails the
    // UINT32_MAX check below.
    const uint64_t width = uint64_t{seq.max_frame_width_minus_1} + 1;
    const uint64_t height = uint64_t{seq.max_frame_height_minus_1} + 1;
    if (width > UINT32_MAX || height > UINT32_MAX ||
        !coded_size_allowed(uint32_t(width), uint32_t(height), max_width_, max_height_, 16)) {
      return std::unexpected(kInvalid);
    }
    static constexpr VAProfile kProfiles[] = {VAProfileAV1Profile0};
    // Only Profile 0 is offered, which matches the sequence parser refusing every other profile.
    auto made = create_decode_resources(display_, kProfiles, uint32_t(width), uint32_t(height), 1);
    if (!made) return std::unexpected(made.error());
    resources_ = std::move(*made);
  }
  DecodeVaResources& res = *resources_;
  const uint32_t frame_width = uint32_t{header.frame_width_minus_1} + 1;
  const uint32_t frame_height = uint32_t{header.frame_height_minus_1} + 1;
  // The surface is never re-made: a frame larger than it would be written
  // past it.
  if (frame_width > res.width || frame_height > res.height) return std::unexpected(kInvalid);
  auto& pool = res.objects.surfaces;
  // An empty pool slot is a backend failure, not bad input.
  if (!pool[0]) return std::unexpected(kBackend);
  const VASurfaceID surface = pool[0].id();

  Av1VaParams params;
  // params must outlive submit_decode, because the buffers below point into it.
  if (auto built = build_av1_va_params(seq, header, surface, tile_data.size(), params); !built) {
    return built;
  }
  const DecodeBuffer buffers[] = {
      {VAPictureParameterBufferType, sizeof params.picture, &params.picture},
      {VASliceParameterBufferType, sizeof params.tile, &params.tile},
      {VASliceDataBufferType, tile_data.size(), tile_data.data()},
  };
  // A failure from here on leaves the surface in the pool: the next frame overwrites it.
  if (auto submitted = submit_decode(res, surface, buffers); !submitted) {
    return submitted;
  }
  const PictureRect rect{.width = frame_width, .height = frame_height};
  // The picture is read back at the frame's own size, not the surface's, so a frame smaller than
  // the sequence maximum gives a smaller NV12 picture.
  auto bytes = read_back_picture(res, surface, rect);
  if (!bytes) return std::unexpected(bytes.error());
  queue_.push(nv12_frame(std::move(*bytes), frame_width, frame_height, packet));
  return {};
}

void Av1Decoder::release() {
  // The resources, which were created from display_, are dropped before the display is.
  resources_.reset();
  display_.reset();
  queue_.release();
}

}  // namespace vantorel
