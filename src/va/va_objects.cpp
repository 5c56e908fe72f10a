/*
 * Creates VA configs, surfaces, contexts, buffers and images through a display's VaApi and wraps
 * each new id in its owner, answering the VAStatus when the call fails, in which case no owner is
 * made. Each owner gets a copy of the caller's display share, which adds one to the display's
 * count. The file also maps buffers and runs the capability queries, where query_list sizes each
 * array from the driver's vaMaxNum* bound and checks the count the driver reports.
 */
#include "va/va_objects.h"

#include <algorithm>

namespace vantorel::va {

std::expected<VaMapping, VAStatus> VaMapping::map(const VaDisplay& display, VABufferID buffer) {
  void* data = nullptr;
  const VAStatus status = display.api().map_buffer(display.get(), buffer, &data);
  // A failed map returns before any display share is taken, so there is nothing to unmap later.
  if (status != VA_STATUS_SUCCESS) return std::unexpected(status);
  VaMapping mapping;
  // The copied share keeps the display alive until unmap, even if the caller drops its own share
  // first.
  mapping.display_ = display;
  mapping.buffer_ = buffer;
  mapping.data_ = data;
  return mapping;
}

VAStatus VaMapping::unmap() noexcept {
  // A default, moved-from or already unmapped mapping has no display, so reset after unmap makes
  // no second libva call.
  if (!display_) return VA_STATUS_SUCCESS;
  const VAStatus status = display_.api().unmap_buffer(display_.get(), buffer_);
  // Dropping the share here is what lets a second unmap answer success without calling libva
  // again.
  display_.reset();
  data_ = nullptr;
  return status;
}

std::expected<VaConfig, VAStatus> create_config(const VaDisplay& display, VAProfile profile,
                                                VAEntrypoint entrypoint,
                                                std::span<const VAConfigAttrib> attributes) {
  // libva takes the attributes through a non-const pointer but only reads them.
  std::vector<VAConfigAttrib> copy(attributes.begin(), attributes.end());
  VAConfigID id = VA_INVALID_ID;
  const VAStatus status = display.api().create_config(
      display.get(), profile, entrypoint, copy.data(), static_cast<int>(copy.size()), &id);
  if (status != VA_STATUS_SUCCESS) return std::unexpected(status);
  return VaConfig(display, id);
}

std::expected<VaSurface, VAStatus> create_surface(const VaDisplay& display, unsigned int rt_format,
                                                  uint32_t width, uint32_t height,
                                                  std::span<VASurfaceAttrib> attributes) {
  VASurfaceID id = VA_INVALID_SURFACE;
  // Asks for exactly one surface, so id is the only slot written.
  const VAStatus status =
      display.api().create_surfaces(display.get(), rt_format, width, height, &id, 1,
                                    attributes.data(), static_cast<unsigned>(attributes.size()));
  if (status != VA_STATUS_SUCCESS) return std::unexpected(status);
  return VaSurface(display, id, width, height);
}

std::expected<VaSurface, VAStatus> create_nv12_surface(const VaDisplay& display, uint32_t width,
                                                       uint32_t height, SurfaceUse use) {
  // The usage hint goes first only for encoding and the pixel format always last, so count ends at
  // 1 for Decode and 2 for Encode.
  VASurfaceAttrib attributes[2] = {};
  unsigned count = 0;
  if (use == SurfaceUse::Encode) {
    attributes[count].type = VASurfaceAttribUsageHint;
    attributes[count].flags = VA_SURFACE_ATTRIB_SETTABLE;
    attributes[count].value.type = VAGenericValueTypeInteger;
    attributes[count].value.value.i = VA_SURFACE_ATTRIB_USAGE_HINT_ENCODER;
    ++count;
  }
  attributes[count].type = VASurfaceAttribPixelFormat;
  attributes[count].flags = VA_SURFACE_ATTRIB_SETTABLE;
  attributes[count].value.type = VAGenericValueTypeInteger;
  attributes[count].value.value.i = static_cast<int>(kNv12Fourcc);
  ++count;
  // The span covers only the filled entries, so a decode surface never passes the zeroed second
  // slot.
  return create_surface(display, VA_RT_FORMAT_YUV420, width, height, std::span(attributes, count));
}

std::expected<VaContext, VAStatus> create_context(const VaDisplay& display, const VaConfig& config,
                                                  uint32_t width, uint32_t height,
                                                  std::span<const VaSurface> targets) {
  std::vector<VASurfaceID> ids;
  ids.reserve(targets.size());
  // libva takes a plain id array, so the ids are copied out; the VaSurface owners keep their
  // surfaces.
  for (const VaSurface& surface : targets) ids.push_back(surface.id());
  VAContextID id = VA_INVALID_ID;
  const VAStatus status = display.api().create_context(
      display.get(), config.id(), static_cast<int>(width), static_cast<int>(height), VA_PROGRESSIVE,
      ids.data(), static_cast<int>(ids.size()), &id);
  if (status != VA_STATUS_SUCCESS) return std::unexpected(status);
  return VaContext(display, id);
}

std::expected<VaBuffer, VAStatus> create_buffer(const VaDisplay& display, VAContextID context,
                                                VABufferType type, unsigned int size,
                                                unsigned int count, const void* data) {
  VABufferID id = VA_INVALID_ID;
  // libva copies `data` and never writes through the pointer.
  const VAStatus status = display.api().create_buffer(display.get(), context, type, size, count,
                                                      const_cast<void*>(data), &id);
  if (status != VA_STATUS_SUCCESS) return std::unexpected(status);
  return VaBuffer(display, id);
}

std::expected<VaImage, VAStatus> create_image(const VaDisplay& display, VAImageFormat format,
                                              uint32_t width, uint32_t height) {
  // Zeroed before the call; on success the driver fills the record and the owner keeps a copy of
  // all of it, including buf.
  VAImage image{};
  image.image_id = VA_INVALID_ID;
  image.buf = VA_INVALID_ID;
  const VAStatus status = display.api().create_image(
      display.get(), &format, static_cast<int>(width), static_cast<int>(height), &image);
  if (status != VA_STATUS_SUCCESS) return std::unexpected(status);
  return VaImage(display, image);
}

namespace {

// A list the driver fills: room for `bound` entries, cut to the count it
// reports (a count outside 0..bound is taken as a failed call).
template <class T, class Fill>
std::expected<std::vector<T>, VAStatus> query_list(int bound, Fill&& fill) {
  // Clamping a negative bound to 0 gives an empty array rather than a huge size_t allocation.
  std::vector<T> list(static_cast<std::size_t>(std::max(bound, 0)));
  int count = 0;
  const VAStatus status = fill(list.data(), &count);
  if (status != VA_STATUS_SUCCESS) return std::unexpected(status);
  // For example, a reported count of 12 against a bound of 10 is refused as
  // VA_STATUS_ERROR_OPERATION_FAILED, while a count of 3 trims the list to its first 3 entries.
  if (count < 0 || count > bound) return std::unexpected(VA_STATUS_ERROR_OPERATION_FAILED);
  list.resize(static_cast<std::size_t>(count));
  return list;
}

}  // namespace

std::expected<std::vector<VAProfile>, VAStatus> query_profiles(const VaDisplay& display) {
  // The lambda holds references to api and display; query_list calls it once, before it returns.
  VaApi& api = display.api();
  return query_list<VAProfile>(api.max_num_profiles(display.get()),
                               [&](VAProfile* list, int* count) {
                                 return api.query_config_profiles(display.get(), list, count);
                               });
}

std::expected<std::vector<VAEntrypoint>, VAStatus> query_entrypoints(const VaDisplay& display,
                                                                     VAProfile profile) {
  VaApi& api = display.api();
  return query_list<VAEntrypoint>(
      api.max_num_entrypoints(display.get()), [&](VAEntrypoint* list, int* count) {
        return api.query_config_entrypoints(display.get(), profile, list, count);
      });
}

std::expected<uint32_t, VAStatus> get_config_attribute(const VaDisplay& display, VAProfile profile,
                                                       VAEntrypoint entrypoint,
                                                       VAConfigAttribType type) {
  // Preset to VA_ATTRIB_NOT_SUPPORTED, so that value is what is answered if the driver leaves the
  // entry untouched.
  VAConfigAttrib attribute{type, VA_ATTRIB_NOT_SUPPORTED};
  const VAStatus status =
      display.api().get_config_attributes(display.get(), profile, entrypoint, &attribute, 1);
  if (status != VA_STATUS_SUCCESS) return std::unexpected(status);
  return attribute.value;
}

std::expected<std::optional<VAImageFormat>, VAStatus> find_image_format(const VaDisplay& display,
                                                                        uint32_t fourcc) {
  VaApi& api = display.api();
  auto formats = query_list<VAImageFormat>(
      api.max_num_image_formats(display.get()), [&](VAImageFormat* list, int* count) {
        return api.query_image_formats(display.get(), list, count);
      });
  // A failed query passes its status on; an empty list falls through to nullopt.
  if (!formats) return std::unexpected(formats.error());
  for (const VAImageFormat& format : *formats) {
    // The first format with the fourcc wins; any later duplicate is ignored.
    if (format.fourcc == fourcc) return format;
  }
  return std::nullopt;
}

}  // namespace vantorel::va
