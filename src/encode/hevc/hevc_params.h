// The HEVC encoder's VA-API parameter records, filled from its settings and
// the ring's decision for one picture: Main profile, 32 x 32 coding tree
// blocks, one slice per picture, P pictures with one reference.
#pragma once

#include <va/va.h>
#include <va/va_enc_hevc.h>

#include <cstdint>
#include <optional>

#include "encode/encoder_error.h"
#include "encode/hevc/hevc_ring.h"

namespace vantorel {

struct HevcSettings {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t gop_length = 1;  // effective: 1 makes every picture IDR
  uint32_t bitrate = 0;
};

// The surfaces of one picture: the one coded into and, for a P picture,
// the one holding its reference.
struct HevcSurfaces {
  VASurfaceID current = VA_INVALID_SURFACE;
  VASurfaceID reference = VA_INVALID_SURFACE;
};

// HEVC takes sizes up to 65535 that are multiples of the 8-sample minimum
// coding block; any other size is Unsupported. Zero sizes are refused
// earlier as invalid.
std::optional<EncoderError> hevc_size_rule(uint32_t width, uint32_t height);

// Coding tree blocks in the one slice: ceil(width / 32) x ceil(height / 32).
uint32_t hevc_ctu_count(uint32_t width, uint32_t height);

VAEncSequenceParameterBufferHEVC hevc_sequence_params(const HevcSettings& settings);
VAEncPictureParameterBufferHEVC hevc_picture_params(const HevcPicture& picture,
                                                    const HevcSurfaces& surfaces,
                                                    VABufferID coded_buffer);
VAEncSliceParameterBufferHEVC hevc_slice_params(const HevcSettings& settings,
                                                const HevcPicture& picture,
                                                const HevcSurfaces& surfaces);

}  // namespace vantorel
