// The three parameter buffers of one H.264 picture as libva defines them
// (picture parameters, a flat inverse-quantisation matrix, slice
// parameters), filled from the parsed headers and the reference choice.
// Every value is checked against its field's width first: a value that
// does not fit is invalid input, never a silently truncated field.
#pragma once

#include <va/va.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "decode/h264/h264_dpb.h"
#include "decode/h264/h264_parameter_sets.h"
#include "decode/h264/h264_slice_header.h"
#include "decode/video_decode_error.h"

namespace vantorel {

// A stored reference as the picture's lists name it.
struct H264RefFrame {
  VASurfaceID surface = VA_INVALID_SURFACE;
  H264DpbEntry entry;
};

struct H264PictureInputs {
  const H264Sps* sps = nullptr;
  const H264Pps* pps = nullptr;
  const H264SliceHeader* header = nullptr;
  uint8_t nal_ref_idc = 0;
  VASurfaceID target = VA_INVALID_SURFACE;
  int32_t poc = 0;
  uint32_t num_ref_frames = 0;               // the VA resources' max_num_ref_frames
  std::span<const H264RefFrame> references;  // the DPB after the sliding window, slot order
  std::optional<H264RefFrame> list0;         // a P slice's one reference
  std::size_t nal_size = 0;                  // the slice NAL unit as sent, header byte included
};

struct H264VaParams {
  VAPictureParameterBufferH264 picture;
  VAIQMatrixBufferH264 iq_matrix;
  VASliceParameterBufferH264 slice;
};

std::expected<void, VideoDecodeError> build_h264_va_params(const H264PictureInputs& in,
                                                           H264VaParams& out);

}  // namespace vantorel
