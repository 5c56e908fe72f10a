/*
 * Copies the luma and chroma planes of a mapped image row by row into one newly allocated packed
 * buffer, dropping each row's pitch padding; copy_plane checks every row against the mapping's
 * size.
 */
#include "va/nv12_read_back.h"

#include <cstring>

#include "common/malloc_buffer.h"

namespace vantorel::va {
namespace {

// Copies `rows` rows of one plane into `out`; zeroes what the mapping does
// not hold.
void copy_plane(std::span<const uint8_t> mapped, uint32_t width, uint32_t rows, Nv12Plane plane,
                uint8_t* out) {
  uint32_t row = 0;
  for (; row < rows; ++row) {
    const uint64_t source = plane.offset + uint64_t{row} * plane.pitch;
    // The source check comes first so the subtraction cannot wrap; the first row reaching past the
    // mapping ends the copy.
    if (source > mapped.size() || mapped.size() - source < width) break;
    std::memcpy(out + std::size_t{row} * width, mapped.data() + source, width);
  }
  if (row < rows) std::memset(out + std::size_t{row} * width, 0, std::size_t{rows - row} * width);
}

}  // namespace

SharedBytes read_back_nv12(std::span<const uint8_t> mapped, uint32_t width, uint32_t height,
                           Nv12Plane luma, Nv12Plane chroma) {
  const std::size_t luma_bytes = std::size_t{width} * height;
  // For example, 1920 x 1080 gives 2073600 luma bytes plus 1920 x 540 = 1036800 chroma bytes,
  // 3110400 in all.
  const std::size_t total = luma_bytes + std::size_t{width} * (height / 2);
  MallocBuffer buffer;
  uint8_t* out = buffer.grow(total);
  copy_plane(mapped, width, height, luma, out);
  copy_plane(mapped, width, height / 2, chroma, out + luma_bytes);
  return SharedBytes::adopt(std::move(buffer));
}

}  // namespace vantorel::va
