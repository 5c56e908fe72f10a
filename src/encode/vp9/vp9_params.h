// The VP9 encoder's VA-API parameter records, filled from its settings and
// the decision for one picture: profile 0, constant quantizer, one
// reference (the previous picture) named as the last-frame slot.
#pragma once

#include <va/va.h>
#include <va/va_enc_vp9.h>

#include <array>
#include <cstdint>

#include "encode/vp9/vp9_references.h"

namespace vantorel {

struct Vp9Settings {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t key_interval = 1;
};

// log2 of the fewest tile columns that keep every tile at most 4096 pixels
// wide.
uint8_t vp9_log2_tile_columns(uint32_t width);

VAEncSequenceParameterBufferVP9 vp9_sequence_params(const Vp9Settings& settings);
// `surfaces` are the encoder's two surfaces by slot.
VAEncPictureParameterBufferVP9 vp9_picture_params(const Vp9Settings& settings,
                                                  const Vp9Picture& picture,
                                                  const std::array<VASurfaceID, 2>& surfaces,
                                                  VABufferID coded_buffer);

}  // namespace vantorel
