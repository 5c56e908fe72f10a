// The H.264 variant of the VA-API encoder: Constrained Baseline through
// the EncSlice entry point, one access unit per pushed picture, an IDR
// picture every GOP length pictures and P pictures referring to the
// previous picture in between. A picture that fails once the ring has
// advanced makes the next one an IDR picture.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "device/frame.h"
#include "encode/encoder_error.h"
#include "encode/h264/h264_gop.h"
#include "encode/h264/h264_params.h"
#include "encode/va_encode.h"
#include "encode/video_encoder_config.h"
#include "va/va_api.h"

namespace vantorel {

class H264Encoder {
 public:
  static constexpr uint32_t kSurfaces = 4;
  // Sizes above this are refused once the config exists.
  static constexpr uint32_t kMaxSide = 1048575;

  // Runs the H.264 column of the open table; `config.codec` is H.264.
  static std::expected<H264Encoder, EncoderError> open(const VideoEncoderConfig& config,
                                                       const va::VaPlatform& platform);

  // Encodes one picture: CPU bytes are uploaded into the ring slot's
  // surface (in either input mode); in the import mode an owned DMA-BUF
  // description is imported as a surface instead.
  std::expected<void, EncoderError> push_frame(const VideoFrame& frame);

  VaEncodeStream& stream() { return stream_; }
  const VaEncodeStream& stream() const { return stream_; }
  EncoderInputMode input_mode() const { return input_mode_; }

  VAEncPictureParameterBufferH264 picture_params(const H264GopPicture& picture, VASurfaceID current,
                                                 VABufferID coded) const;
  VAEncSliceParameterBufferH264 slice_params(const H264GopPicture& picture) const;

 private:
  H264Encoder(VaEncodeStream stream, EncoderInputMode mode);

  // Everything after the ring has advanced for `picture`: the CPU bytes
  // (`bytes`) or the DMA-BUF description (`descriptor`) encoded into it.
  std::expected<void, EncoderError> push_picture(const VideoFrame& frame,
                                                 const H264GopPicture& picture,
                                                 std::span<const uint8_t> bytes,
                                                 const DmaBufDescriptor* descriptor);
  std::expected<void, EncoderError> push_dmabuf_frame(const VideoFrame& frame,
                                                      const DmaBufDescriptor& descriptor,
                                                      const H264GopPicture& picture);
  // Steps shared by both paths once the picture is in `target`: coded
  // buffer, parameter buffers, submission, packet.
  std::expected<void, EncoderError> encode(const VideoFrame& frame, const H264GopPicture& picture,
                                           VASurfaceID target);
  VASurfaceID reference_surface(const H264GopPicture& picture) const;

  VaEncodeStream stream_;
  H264Gop gop_;
  H264StreamSettings settings_;
  EncoderInputMode input_mode_;
};

}  // namespace vantorel
