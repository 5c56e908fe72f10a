#include "support/stand_in_encoder.h"

#include "encode/vaapi_encoder.h"
#include "support/raw_video.h"

namespace vantorel::test {

VideoEncoderConfig encoder_config(uint32_t codec, uint32_t width, uint32_t height,
                                  uint32_t gop_length) {
  // Fields not set here keep the defaults of VideoEncoderConfig.
  VideoEncoderConfig config;
  config.codec = codec;
  config.width = width;
  config.height = height;
  config.time_base_num = 1;
  config.time_base_den = 30;
  config.gop_length = gop_length;
  return config;
}

std::expected<std::unique_ptr<VideoEncoder>, EncoderError> open_encoder(
    StandInVa& driver, const VideoEncoderConfig& config) {
  return VaapiEncoder::open_with_fallback(config, driver.platform());
}

VideoFrame nv12_frame(uint32_t width, uint32_t height, int index) {
  VideoFrame frame;
  frame.pts = index;
  frame.duration = 1;
  frame.width = width;
  frame.height = height;
  frame.pixel_format = static_cast<uint8_t>(PixelFormat::Nv12);
  // The frame adopts the pattern bytes: width * height luma plus width * (height / 2) chroma.
  frame.data = SharedBytes::adopt(moving_nv12(width, height, index));
  return frame;
}

}  // namespace vantorel::test
