/*
 * Opens a VA-API video decoder and forwards each session call to the codec decoder held in a
 * variant. open refuses bad configurations before touching VA, opens a display, builds the
 * StreamInfo and constructs one codec alternative that pre-loads the configured parameter sets.
 * Every push, poll and flush first gives back a lent slot where the alternative lends one. push
 * then refuses after flush, skips discarded packets and passes the rest to decode, while poll pops
 * the oldest queued picture.
 */
#include "decode/vaapi_video_decoder.h"

#include <utility>

#include "common/codec.h"

namespace vantorel {
namespace {

// Holds for alternatives that have release_lent_slot(), so release_lent_slot below calls it only
// on those types and still compiles for the others.
template <class T>
concept LendsSlots = requires(T& decoder) {
  decoder.release_lent_slot();
};

// The codec's decoder on `display`, with what the configuration pre-loads.
VaapiVideoDecoder::Alternative make_alternative(Codec codec, va::VaDisplay display,
                                                const VideoDecodeConfig& config) {
  // A view into the configuration's bytes, read by preload while `config` is still referenced; the
  // Vp9 case takes none of them.
  const std::span<const uint8_t> bytes = config.codec_config.span();
  switch (codec) {
    case Codec::Hevc: {
      HevcDecoder hevc(std::move(display), config);
      hevc.preload(bytes);
      return hevc;
    }
    case Codec::Av1: {
      Av1Decoder av1(std::move(display), config);
      av1.preload(bytes);
      return av1;
    }
    case Codec::Vp9:  // nothing to pre-load
      return Vp9Decoder(std::move(display), config);
    default: {
      H264Decoder h264(std::move(display), config);
      h264.preload(bytes);
      return h264;
    }
  }
}

}  // namespace

std::expected<std::unique_ptr<VaapiVideoDecoder>, VideoDecodeError> VaapiVideoDecoder::open(
    const VideoDecodeConfig& config, const va::VaPlatform& platform) {
  // Checked before the cast below, so the Codec value is never above 3.
  if (config.codec > 3) return std::unexpected(VideoDecodeError::Unsupported);
  if (config.option_flag != 0) return std::unexpected(VideoDecodeError::Unsupported);
  if (config.time_base_den == 0) return std::unexpected(VideoDecodeError::InvalidInput);
  const auto codec = static_cast<Codec>(config.codec);
  // Only H.264 may hand out DMA-BUF pictures; any other codec needs Cpu output.
  if (codec != Codec::H264 && config.output_mode != DecoderOutputMode::Cpu) {
    return std::unexpected(VideoDecodeError::Unsupported);
  }
  auto display = va::open_va_display(platform);
  if (!display) return std::unexpected(VideoDecodeError::Unsupported);

  StreamInfo info =
      StreamInfo::video(codec, 0, TimeBase{config.time_base_num, config.time_base_den},
                        config.max_width, config.max_height, config.codec_config);
  return std::make_unique<VaapiVideoDecoder>(std::move(info),
                                             make_alternative(codec, std::move(display), config));
}

void VaapiVideoDecoder::release_lent_slot() {
  std::visit(
      [](auto& decoder) {
        if constexpr (LendsSlots<std::remove_reference_t<decltype(decoder)>>) {
          decoder.release_lent_slot();
        }
      },
      alternative_);
}

DecodeResult VaapiVideoDecoder::push_packet(const Packet& packet) {
  // Run before the Closed check, so a lent slot is given back even when the push is refused.
  release_lent_slot();
  if (end_of_stream_) return std::unexpected(VideoDecodeError::Closed);
  if (packet.discard) return {};
  return std::visit([&](auto& decoder) { return decoder.decode(packet); }, alternative_);
}

DecodedPicture VaapiVideoDecoder::poll_frame() {
  release_lent_slot();
  return std::visit([](auto& decoder) { return decoder.pop_frame(); }, alternative_);
}

DecodeResult VaapiVideoDecoder::flush() {
  release_lent_slot();
  // Nothing is drained: queued pictures stay for poll_frame.
  end_of_stream_ = true;
  return {};
}

void VaapiVideoDecoder::release() {
  std::visit([](auto& decoder) { decoder.release(); }, alternative_);
  info_.codec_private = SharedBytes();
}

std::expected<std::unique_ptr<VideoDecoder>, VideoDecodeError> open_video_decoder(
    const VideoDecodeConfig& config, const va::VaPlatform& platform) {
  auto decoder = VaapiVideoDecoder::open(config, platform);
  if (!decoder) return std::unexpected(decoder.error());
  return std::unique_ptr<VideoDecoder>(std::move(*decoder));
}

}  // namespace vantorel
