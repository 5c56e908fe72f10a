/*
 * Computes a packed picture's byte size from its format and dimensions.
 */
#include "device/frame.h"

namespace vantorel {

std::optional<uint64_t> packed_picture_size(uint8_t pixel_format, uint32_t width,
                                            uint32_t height) {
  // Both sizes are widened before multiplying so products don't wrap; a 5x3 NV12 picture is 15 + 5
  // = 20 bytes, as h/2 rounds down.
  const uint64_t w = width;
  const uint64_t h = height;
  switch (static_cast<PixelFormat>(pixel_format)) {
    case PixelFormat::Nv12:
      return w * h + w * (h / 2);
    case PixelFormat::I420:
      return w * h + 2 * (w / 2) * (h / 2);
    case PixelFormat::Yuyv:
      return 2 * w * h;
  }
  return std::nullopt;
}

}  // namespace vantorel
