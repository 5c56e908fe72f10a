/*
 * Dispatches the VideoEncoder interface to whichever codec encoder a VaapiEncoder holds. open
 * picks the row of kEncoderArms whose codec number matches the config and wraps that codec's own
 * open result in the variant. Every later call goes through std::visit, either to the held encoder
 * or to its VaEncodeStream. Packets are produced during push_frame and drained only by
 * poll_packet, while flush only marks the stream as finishing.
 */
#include "encode/vaapi_encoder.h"

#include <array>
#include <utility>

namespace vantorel {

namespace {

using OpenArm = std::expected<VaapiEncoderVariant, EncoderError> (*)(const VideoEncoderConfig&,
                                                                     const va::VaPlatform&);

// The codec's own error passes through unchanged; only a successful open is moved into the variant
// under its exact alternative type.
template <class Encoder>
std::expected<VaapiEncoderVariant, EncoderError> open_arm(const VideoEncoderConfig& config,
                                                          const va::VaPlatform& platform) {
  auto opened = Encoder::open(config, platform);
  if (!opened) return std::unexpected(opened.error());
  return VaapiEncoderVariant(std::in_place_type<Encoder>, std::move(*opened));
}

struct EncoderArm {
  uint32_t codec;  // vantorel_codec number
  OpenArm open;
};

// The codecs an encoder opens for: H.264 (0), HEVC (1) and VP9 (3).
constexpr std::array kEncoderArms{
    EncoderArm{0, &open_arm<H264Encoder>},
    EncoderArm{1, &open_arm<HevcEncoder>},
    EncoderArm{3, &open_arm<Vp9Encoder>},
};

}  // namespace

std::expected<std::unique_ptr<VaapiEncoder>, EncoderError> VaapiEncoder::open(
    const VideoEncoderConfig& config, const va::VaPlatform& platform) {
  // The first row with a matching number decides. A failing open returns its error at once, and no
  // other row is tried.
  for (const EncoderArm& arm : kEncoderArms) {
    if (arm.codec != config.codec) continue;
    auto opened = arm.open(config, platform);
    if (!opened) return std::unexpected(opened.error());
    return std::make_unique<VaapiEncoder>(std::move(*opened));
  }
  return std::unexpected(EncoderError::Unsupported);
}

std::expected<std::unique_ptr<VideoEncoder>, EncoderError> VaapiEncoder::open_with_fallback(
    VideoEncoderConfig config, const va::VaPlatform& platform) {
  // Starting from Unsupported means that, without a device, the import attempt is skipped and the
  // upload attempt below always runs.
  std::expected<std::unique_ptr<VaapiEncoder>, EncoderError> opened =
      std::unexpected(EncoderError::Unsupported);
  if (config.device) {
    config.input_mode = EncoderInputMode::Import;
    opened = open(config, platform);
  }
  // The upload attempt overwrites any import error, so only the upload error can reach the caller.
  if (!opened) {
    config.input_mode = EncoderInputMode::Upload;
    opened = open(config, platform);
  }
  if (!opened) return std::unexpected(opened.error());
  return std::unique_ptr<VideoEncoder>(std::move(*opened));
}

VaEncodeStream& VaapiEncoder::stream() {
  return std::visit([](auto& encoder) -> VaEncodeStream& { return encoder.stream(); }, codec_);
}

const VaEncodeStream& VaapiEncoder::stream() const {
  return std::visit([](const auto& encoder) -> const VaEncodeStream& { return encoder.stream(); },
                    codec_);
}

const StreamInfo& VaapiEncoder::stream_info() const { return stream().info; }

std::expected<void, EncoderError> VaapiEncoder::push_frame(const VideoFrame& frame) {
  return std::visit([&](auto& encoder) { return encoder.push_frame(frame); }, codec_);
}

std::optional<Packet> VaapiEncoder::poll_packet() { return stream().packets.pop(); }

// Nothing is drained or encoded here: packets are queued during each push, so they are already
// waiting for poll_packet.
std::expected<void, EncoderError> VaapiEncoder::flush() {
  stream().finishing = true;
  return {};
}

// The requested rate is ignored, as the driver runs at a constant quantiser.
std::expected<void, EncoderError> VaapiEncoder::set_bitrate(uint32_t) {
  return std::unexpected(EncoderError::Unsupported);
}

void VaapiEncoder::release() { stream().release(); }

}  // namespace vantorel
