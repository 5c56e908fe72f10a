// The VA-API buffers of one HEVC picture: picture parameters, the flat
// inverse quantisation matrix and the slice parameters.
#pragma once

#include <va/va.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "decode/hevc/hevc_parameter_sets.h"
#include "decode/hevc/hevc_slice_header.h"
#include "decode/video_decoder.h"

namespace vantorel {

struct HevcVaParams {
  VAPictureParameterBufferHEVC picture{};
  VAIQMatrixBufferHEVC iq_matrix{};
  VASliceParameterBufferHEVC slice{};
};

// The previous reference picture a P picture predicts from.
struct HevcReference {
  VASurfaceID surface = VA_INVALID_SURFACE;
  int32_t poc = 0;
};

struct HevcPictureInputs {
  const HevcSps* sps = nullptr;
  const HevcPps* pps = nullptr;
  const HevcSliceHeader* header = nullptr;
  std::span<const uint8_t> nal;  // the slice NAL unit as carried
  VASurfaceID target = VA_INVALID_SURFACE;
  int32_t poc = 0;
  std::optional<HevcReference> reference;
};

// Fills `out` from the inputs. A value outside the range of its VA field is
// invalid input.
DecodeResult build_hevc_va_params(const HevcPictureInputs& in, HevcVaParams& out);

}  // namespace vantorel
