#include "decode/nv12_read_back.h"

#include <algorithm>
#include <cstring>

#include "common/fault.h"
#include "common/malloc_buffer.h"
#include "va/va_objects.h"

namespace vantorel {
namespace {

// Copies up to `rows` rows of `row_bytes` from `offset` + r x `pitch` in
// `source` to packed rows at `out`, stopping at the first row that would
// run past the source; the rows not copied are zeroed. Packed source rows
// go in one memcpy.
void copy_plane(std::span<const uint8_t> source, uint64_t offset, uint64_t pitch,
                uint32_t row_bytes, uint32_t rows, uint8_t* out) {
  uint32_t fit = 0;
  if (offset <= source.size() && source.size() - offset >= row_bytes) {
    const uint64_t room = source.size() - offset - row_bytes;
    fit = pitch == 0 ? rows : static_cast<uint32_t>(std::min<uint64_t>(rows, room / pitch + 1));
  }
  const std::size_t width = row_bytes;
  if (fit == 0) {
    // nothing to copy
  } else if (pitch == width) {
    std::memcpy(out, source.data() + offset, width * fit);
  } else {
    const uint8_t* from = source.data() + offset;
    for (uint32_t r = 0; r < fit; ++r) std::memcpy(out + r * width, from + r * pitch, width);
  }
  std::memset(out + width * fit, 0, width * (rows - fit));
}

// Offset of the rectangle's first byte in a plane; past any mapping when it
// does not fit in 64 bits.
uint64_t plane_start(uint32_t offset, uint32_t pitch, uint32_t row, uint32_t column) {
  const uint64_t start = uint64_t{pitch} * row;  // below 2^64 - 2^33
  return start + offset + column;
}

}  // namespace

SharedBytes read_back_nv12(std::span<const uint8_t> mapped, const Nv12ImagePlanes& planes,
                           const PictureRect& rect) {
  ensure(rect.x % 2 == 0 && rect.y % 2 == 0, "NV12 read-back from an odd origin");
  const uint64_t width = rect.width;
  const uint32_t chroma_rows = rect.height / 2;
  const uint64_t luma_size = width * rect.height;
  const uint64_t total = luma_size + width * chroma_rows;
  if (total == 0) return {};
  MallocBuffer out;
  uint8_t* bytes = out.grow(static_cast<std::size_t>(total));
  copy_plane(mapped, plane_start(planes.offset0, planes.pitch0, rect.y, rect.x), planes.pitch0,
             rect.width, rect.height, bytes);
  copy_plane(mapped, plane_start(planes.offset1, planes.pitch1, rect.y / 2, rect.x), planes.pitch1,
             rect.width, chroma_rows, bytes + luma_size);
  return SharedBytes::adopt(std::move(out));
}

std::expected<SharedBytes, VideoDecodeError> read_back_surface(const va::VaDisplay& display,
                                                               const VAImageFormat& format,
                                                               VASurfaceID surface, uint32_t width,
                                                               uint32_t height,
                                                               const PictureRect& rect) {
  ensure(uint64_t{rect.x} + rect.width <= width && uint64_t{rect.y} + rect.height <= height,
         "read-back rectangle outside the surface");
  auto image = va::create_image(display, format, width, height);
  if (!image) return std::unexpected(VideoDecodeError::BackendFailure);
  const VAImage& info = image->get();
  // Checked before the driver copies into it: a smaller image than asked
  // breaks what the driver promised.
  ensure(info.width >= width && info.height >= height, "VA image smaller than requested");
  if (display.api().get_image(display.get(), surface, 0, 0, width, height, info.image_id) !=
      VA_STATUS_SUCCESS) {
    return std::unexpected(VideoDecodeError::BackendFailure);
  }
  auto mapping = va::VaMapping::map(display, info.buf);
  if (!mapping) return std::unexpected(VideoDecodeError::BackendFailure);
  const std::span<const uint8_t> mapped(static_cast<const uint8_t*>(mapping->data()),
                                        info.data_size);
  SharedBytes packed = read_back_nv12(
      mapped, Nv12ImagePlanes{info.pitches[0], info.offsets[0], info.pitches[1], info.offsets[1]},
      rect);
  mapping->unmap();
  return packed;
}

}  // namespace vantorel
