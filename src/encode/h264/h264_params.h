// The VA-API parameter buffers of one H.264 picture: the sequence
// parameters sent with every IDR picture, and the picture and slice
// parameters sent with every picture (one slice per picture).
#pragma once

#include <va/va.h>
#include <va/va_enc_h264.h>

#include <cstdint>

#include "encode/h264/h264_gop.h"

namespace vantorel {

// What the stream's parameters are made from.
struct H264StreamSettings {
  uint16_t width_in_mbs = 0;
  uint16_t height_in_mbs = 0;
  uint32_t gop_length = 1;  // effective
  uint32_t bitrate = 0;
};

VAEncSequenceParameterBufferH264 h264_sequence_params(const H264StreamSettings& settings);

// `reference_surface` is read only when the picture has a reference.
VAEncPictureParameterBufferH264 h264_picture_params(const H264GopPicture& picture,
                                                    VASurfaceID current_surface,
                                                    VASurfaceID reference_surface,
                                                    VABufferID coded_buffer);

VAEncSliceParameterBufferH264 h264_slice_params(const H264StreamSettings& settings,
                                                const H264GopPicture& picture,
                                                VASurfaceID reference_surface);

}  // namespace vantorel
