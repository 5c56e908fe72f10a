// Copying a CPU picture into a VA surface: through a VA image mapped into
// memory, written as NV12 rows (YUYV and I420 pictures converted on the
// way), unmapped, then put into the surface.
#pragma once

#include <va/va.h>

#include <cstdint>
#include <expected>
#include <span>

#include "encode/encoder_error.h"
#include "va/va_display.h"

namespace vantorel {

// `data` holds at least required_picture_bytes(pixel_format, width,
// height). A failing VA call, or an image too small for the picture
// (checked in 64 bits), is a back-end failure; the image is released on
// every path.
std::expected<void, EncoderError> upload_nv12(const va::VaDisplay& display, VASurfaceID surface,
                                              std::span<const uint8_t> data, uint8_t pixel_format,
                                              uint32_t width, uint32_t height);

}  // namespace vantorel
