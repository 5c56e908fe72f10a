// The VA-API buffers of one AV1 key frame: picture and tile parameters.
#pragma once

#include <va/va.h>

#include <cstddef>

#include "decode/av1/av1_headers.h"
#include "decode/video_decoder.h"

namespace vantorel {

struct Av1VaParams {
  VADecPictureParameterBufferAV1 picture{};
  VASliceParameterBufferAV1 tile{};
};

// Fills `out` for a frame decoded into `surface` with `tile_data_size`
// bytes of tile data; 4 GiB or more of tile data is invalid input.
DecodeResult build_av1_va_params(const Av1SequenceHeader& seq, const Av1FrameHeader& frame,
                                 VASurfaceID surface, std::size_t tile_data_size, Av1VaParams& out);

}  // namespace vantorel
