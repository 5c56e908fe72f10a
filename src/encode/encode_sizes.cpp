#include "encode/encode_sizes.h"

#include <algorithm>
#include <limits>

namespace vantorel {

namespace {

// `rows` rows of `pitch` bytes from `offset` end inside `size` bytes, and a
// row holds `width` bytes.
bool plane_fits(uint64_t offset, uint64_t pitch, uint64_t rows, uint64_t width, uint64_t size) {
  if (rows == 0) return offset <= size;
  if (pitch < width) return false;
  // offset + rows x pitch with 32-bit factors stays below 2^64.
  return offset + rows * pitch <= size;
}

}  // namespace

std::optional<unsigned int> coded_buffer_size(uint64_t frame_size) {
  if (frame_size > std::numeric_limits<uint64_t>::max() / 2) return std::nullopt;
  const uint64_t size = std::max<uint64_t>(4096, 2 * frame_size);
  if (size > std::numeric_limits<unsigned int>::max()) return std::nullopt;
  return static_cast<unsigned int>(size);
}

bool image_holds_nv12(const VAImage& image, uint32_t width, uint32_t height) {
  if (image.num_planes < 2) return false;
  return plane_fits(image.offsets[0], image.pitches[0], height, width, image.data_size) &&
         plane_fits(image.offsets[1], image.pitches[1], height / 2, width, image.data_size);
}

}  // namespace vantorel
