/*
 * Holds the checks shared by upload encoders: one on the config at open and one on each pushed
 * frame.
 */
#include "encode/upload_encoder.h"

#include <variant>

namespace vantorel {

std::optional<EncoderError> check_upload_config(const VideoEncoderConfig& config,
                                                std::optional<EncoderError> size_rule) {
  // The order fixes which error wins. A zero side is InvalidInput even when the size rule would
  // also refuse it, and the size rule comes before the flag, time base and input mode checks.
  if (config.width == 0 || config.height == 0) return EncoderError::InvalidInput;
  if (size_rule) return size_rule;
  if (config.option_flag != 0) return EncoderError::Unsupported;
  if (config.time_base_den == 0 || config.gop_length == 0) return EncoderError::InvalidInput;
  if (config.input_mode != EncoderInputMode::Upload) return EncoderError::Unsupported;
  return std::nullopt;
}

std::expected<std::span<const uint8_t>, EncoderError> upload_picture_bytes(
    const VaEncodeStream& stream, const VideoFrame& frame) {
  // A finishing stream refuses new frames as Closed, and only frames carrying SharedBytes are
  // taken.
  if (stream.finishing) return std::unexpected(EncoderError::Closed);
  if (!std::holds_alternative<SharedBytes>(frame.data)) {
    return std::unexpected(EncoderError::Unsupported);
  }
  return stream.cpu_picture(frame);
}

}  // namespace vantorel
