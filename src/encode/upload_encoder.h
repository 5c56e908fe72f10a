// What the encoders that take CPU pictures only (HEVC and VP9) check at
// open and at every push, in the order the open table and the push steps
// give.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "device/frame.h"
#include "encode/encoder_error.h"
#include "encode/va_encode.h"
#include "encode/video_encoder_config.h"

namespace vantorel {

// The checks before the display is opened: a zero side (InvalidInput), the
// codec's size rule (its answer, when it refuses), the option flag
// (Unsupported), a zero time base denominator or GOP length
// (InvalidInput), the import input mode (Unsupported).
std::optional<EncoderError> check_upload_config(const VideoEncoderConfig& config,
                                                std::optional<EncoderError> size_rule);

// The checks of a push before the picture decision: a finishing encoder is
// Closed, a picture without CPU bytes Unsupported, then the stream's CPU
// picture checks (size, length). The picture's bytes.
std::expected<std::span<const uint8_t>, EncoderError> upload_picture_bytes(
    const VaEncodeStream& stream, const VideoFrame& frame);

}  // namespace vantorel
