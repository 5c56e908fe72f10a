// The VA-API buffers of one VP9 frame: picture and slice parameters.
#pragma once

#include <va/va.h>

#include <array>
#include <cstddef>

#include "decode/video_decoder.h"
#include "decode/vp9/vp9_header.h"

namespace vantorel {

struct Vp9VaParams {
  VADecPictureParameterBufferVP9 picture{};
  VASliceParameterBufferVP9 slice{};
};

// Fills `out` for a frame of `payload_size` bytes whose reference slots
// name `references`. A frame side above 65535, an uncompressed header above
// 255 bytes or longer than the payload, or a frame payload of 4 GiB or more
// is invalid input.
DecodeResult build_vp9_va_params(const Vp9FrameHeader& header,
                                 const std::array<VASurfaceID, 8>& references,
                                 std::size_t payload_size, Vp9VaParams& out);

}  // namespace vantorel
