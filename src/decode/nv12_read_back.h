// Reading a decoded picture back from a VA surface into packed NV12 CPU
// memory: width x height luma bytes, then height / 2 rows of width
// interleaved Cb, Cr bytes (rows without padding, halving rounds down).
#pragma once

#include <va/va.h>

#include <cstdint>
#include <expected>
#include <span>

#include "common/shared_bytes.h"
#include "decode/video_decode_error.h"
#include "va/va_display.h"

namespace vantorel {

// Where the two planes of an NV12 VA image lie in its mapped bytes.
struct Nv12ImagePlanes {
  uint32_t pitch0 = 0;
  uint32_t offset0 = 0;
  uint32_t pitch1 = 0;
  uint32_t offset1 = 0;
};

// The part of a coded picture handed out: a rectangle whose origin is even
// (4:2:0 chroma is sampled in pairs of rows and columns).
struct PictureRect {
  uint32_t x = 0;
  uint32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

// Packs the rectangle `rect` of the NV12 image in `mapped` into
// rect.width x (rect.height + rect.height / 2) bytes. A row whose source
// would run past the mapped bytes is not copied: it and every later row of
// its plane are zero. Rows that are copied are not zeroed first. An odd
// origin is a fault.
SharedBytes read_back_nv12(std::span<const uint8_t> mapped, const Nv12ImagePlanes& planes,
                           const PictureRect& rect);

// Packed NV12 bytes of `rect` of a decoded surface of `width` x `height`:
// an image of that size in `format` (the display's NV12 image format),
// vaGetImage of the whole surface, vaMapBuffer, the packing above, then
// vaUnmapBuffer and vaDestroyImage. A failing create, get or map is a
// back-end failure (the image is destroyed). An image smaller than asked,
// or a rectangle outside the surface, is a fault.
std::expected<SharedBytes, VideoDecodeError> read_back_surface(const va::VaDisplay& display,
                                                               const VAImageFormat& format,
                                                               VASurfaceID surface, uint32_t width,
                                                               uint32_t height,
                                                               const PictureRect& rect);

}  // namespace vantorel
