// Video encoders opened on the stand-in VA driver through the internal
// open, for tests that push pictures and read what the driver was given
// picture by picture.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>

#include "device/frame.h"
#include "encode/encoder_error.h"
#include "encode/video_encoder.h"
#include "encode/video_encoder_config.h"
#include "support/stand_in_va.h"

namespace vantorel::test {

// An upload-mode request for `codec` (a vantorel_codec number) of the given
// size and GOP length, time base 1/30, no device.
VideoEncoderConfig encoder_config(uint32_t codec, uint32_t width, uint32_t height,
                                  uint32_t gop_length);

// VaapiEncoder::open_with_fallback on the driver's platform.
std::expected<std::unique_ptr<VideoEncoder>, EncoderError> open_encoder(
    StandInVa& driver, const VideoEncoderConfig& config);

// A CPU frame holding the moving NV12 pattern of picture `index`, with pts
// `index` and duration 1.
VideoFrame nv12_frame(uint32_t width, uint32_t height, int index);

}  // namespace vantorel::test
