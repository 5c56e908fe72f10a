// The VP9 (profile 0) variant of the VA-API encoder: packed NV12 pictures
// uploaded into two surfaces in turn, encoded through the first of the
// EncSlice, EncPicture and EncSliceLP entry points the driver offers; a key
// picture starts every key interval and each inter picture is predicted
// from the picture before it.
#pragma once

#include <array>
#include <cstdint>
#include <expected>

#include "device/frame.h"
#include "encode/encoder_error.h"
#include "encode/va_encode.h"
#include "encode/video_encoder_config.h"
#include "encode/vp9/vp9_params.h"
#include "encode/vp9/vp9_references.h"
#include "va/va_api.h"

namespace vantorel {

class Vp9Encoder {
 public:
  static constexpr uint32_t kSurfaces = Vp9References::kSurfaces;

  // Runs the VP9 column of the open table; `config.codec` is VP9.
  static std::expected<Vp9Encoder, EncoderError> open(const VideoEncoderConfig& config,
                                                      const va::VaPlatform& platform);

  // Encodes one CPU picture. A picture that fails after the picture
  // decision leaves the decision advanced, and the next picture is a key
  // picture.
  std::expected<void, EncoderError> push_frame(const VideoFrame& frame);

  VaEncodeStream& stream() { return stream_; }
  const VaEncodeStream& stream() const { return stream_; }
  VAEntrypoint entrypoint() const { return entrypoint_; }

 private:
  Vp9Encoder(VaEncodeStream stream, Vp9Settings settings, VAEntrypoint entrypoint);

  std::expected<void, EncoderError> encode(const VideoFrame& frame, std::span<const uint8_t> bytes,
                                           const Vp9Picture& picture);

  VaEncodeStream stream_;
  Vp9Settings settings_;
  VAEntrypoint entrypoint_;
  Vp9References references_;
  bool sequence_sent_ = false;
};

}  // namespace vantorel
