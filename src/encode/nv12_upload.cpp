/*
 * Uploads a CPU picture to a VA surface through an NV12 VA image. The image is created, filled
 * from the surface with get_image, mapped, and written by write_as_nv12 at the image's plane
 * offsets and pitches. It is then unmapped and put back into the surface. Any failing VA step
 * returns a back-end failure.
 */
#include "encode/nv12_upload.h"

#include "encode/encode_sizes.h"
#include "encode/nv12_picture.h"
#include "va/va_objects.h"

namespace vantorel {

namespace {

// 12 bits per pixel: a full-size 8-bit luma plane plus a half-height interleaved chroma plane.
VAImageFormat nv12_image_format() {
  VAImageFormat format{};
  format.fourcc = VA_FOURCC_NV12;
  format.byte_order = VA_LSB_FIRST;
  format.bits_per_pixel = 12;
  return format;
}

}  // namespace

std::expected<void, EncoderError> upload_nv12(const va::VaDisplay& display, VASurfaceID surface,
                                              std::span<const uint8_t> data, uint8_t pixel_format,
                                              uint32_t width, uint32_t height) {
  constexpr auto kBackend = std::unexpected(EncoderError::BackendFailure);
  auto image = va::create_image(display, nv12_image_format(), width, height);
  if (!image) return kBackend;
  const VAImage& record = image->get();
  va::VaApi& api = display.api();
  // Copies the surface's contents into the image before it is mapped.
  if (api.get_image(display.get(), surface, 0, 0, width, height, record.image_id) !=
      VA_STATUS_SUCCESS)
    return kBackend;
  auto mapping = va::VaMapping::map(display, record.buf);
  if (!mapping || mapping->data() == nullptr) return kBackend;
  // The image's layout is checked against the picture size before any row is written through the
  // mapping.
  if (!image_holds_nv12(record, width, height)) return kBackend;

  auto* base = static_cast<uint8_t*>(mapping->data());
  // Plane 0 is luma and plane 1 the interleaved chroma, each at its own offset into the mapped
  // buffer.
  write_as_nv12(data, pixel_format, width, height,
                Nv12Target{base + record.offsets[0], record.pitches[0], base + record.offsets[1],
                           record.pitches[1]});

  // The rows written through the mapping reach the driver with the unmap:
  // only then may the image be put into the surface.
  if (mapping->unmap() != VA_STATUS_SUCCESS) return kBackend;
  // The same full-picture rectangle at origin 0,0 is used as both source and destination.
  if (api.put_image(display.get(), surface, record.image_id, 0, 0, width, height, 0, 0, width,
                    height) != VA_STATUS_SUCCESS)
    return kBackend;
  return {};
}

}  // namespace vantorel
