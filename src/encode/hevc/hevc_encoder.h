// The HEVC variant of the VA-API encoder: Main profile through the
// EncSlice entry point, packed NV12 pictures uploaded into four surfaces,
// one slice per picture, an IDR picture every GOP length pictures and P
// pictures referring to the previous picture in between.
#pragma once

#include <cstdint>
#include <expected>

#include "device/frame.h"
#include "encode/encoder_error.h"
#include "encode/hevc/hevc_params.h"
#include "encode/hevc/hevc_ring.h"
#include "encode/va_encode.h"
#include "encode/video_encoder_config.h"
#include "va/va_api.h"

namespace vantorel {

class HevcEncoder {
 public:
  static constexpr uint32_t kSurfaces = HevcRing::kSlots;

  // Runs the HEVC column of the open table; `config.codec` is HEVC.
  static std::expected<HevcEncoder, EncoderError> open(const VideoEncoderConfig& config,
                                                       const va::VaPlatform& platform);

  // Encodes one CPU picture. A picture that fails after the ring step
  // leaves the ring advanced, and the next picture starts a new IDR run.
  std::expected<void, EncoderError> push_frame(const VideoFrame& frame);

  VaEncodeStream& stream() { return stream_; }
  const VaEncodeStream& stream() const { return stream_; }

 private:
  HevcEncoder(VaEncodeStream stream, HevcSettings settings);

  std::expected<void, EncoderError> encode(const VideoFrame& frame, std::span<const uint8_t> bytes,
                                           const HevcPicture& picture);

  VaEncodeStream stream_;
  HevcSettings settings_;
  HevcRing ring_;
};

}  // namespace vantorel
