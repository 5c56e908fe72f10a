// VaapiEncoder: the VA-API video encoder behind every vantorel_auto_encoder,
// a tagged variant of one encoder per codec, reached through the
// VideoEncoder interface.
//
// Adding a codec: give it a class with
//   static std::expected<Self, EncoderError> open(const VideoEncoderConfig&,
//                                                const va::VaPlatform&);
//   std::expected<void, EncoderError> push_frame(const VideoFrame&);
//   VaEncodeStream& stream();  const VaEncodeStream& stream() const;
// (VaEncodeStream, va_encode.h, holds the VA objects, the stream
// description, the packet queue and the finishing flag, and submits a
// picture), add it to VaapiEncoderVariant and add its row to kEncoderArms
// in vaapi_encoder.cpp. Codec numbers without a row answer Unsupported.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <variant>

#include "encode/h264/h264_encoder.h"
#include "encode/hevc/hevc_encoder.h"
#include "encode/video_encoder.h"
#include "encode/video_encoder_config.h"
#include "encode/vp9/vp9_encoder.h"
#include "va/va_api.h"

namespace vantorel {

// One alternative per codec.
using VaapiEncoderVariant = std::variant<H264Encoder, HevcEncoder, Vp9Encoder>;

class VaapiEncoder final : public VideoEncoder {
 public:
  explicit VaapiEncoder(VaapiEncoderVariant codec) : codec_(std::move(codec)) {}

  // The codec's open; a codec number without an encoder is Unsupported.
  static std::expected<std::unique_ptr<VaapiEncoder>, EncoderError> open(
      const VideoEncoderConfig& config, const va::VaPlatform& platform);

  // Without a device one attempt in the upload mode. With a device the
  // import mode first, then, whatever its error, the upload mode, whose
  // error is the one reported.
  static std::expected<std::unique_ptr<VideoEncoder>, EncoderError> open_with_fallback(
      VideoEncoderConfig config, const va::VaPlatform& platform);

  const StreamInfo& stream_info() const override;
  std::expected<void, EncoderError> push_frame(const VideoFrame& frame) override;
  std::optional<Packet> poll_packet() override;
  std::expected<void, EncoderError> flush() override;
  std::expected<void, EncoderError> set_bitrate(uint32_t bits_per_second) override;
  void release() override;

  VaapiEncoderVariant& codec() { return codec_; }

 private:
  VaEncodeStream& stream();
  const VaEncodeStream& stream() const;

  VaapiEncoderVariant codec_;
};

}  // namespace vantorel
