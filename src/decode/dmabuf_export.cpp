/*
 * Exports a VA surface as DRM PRIME descriptors and checks the driver's description against the
 * shapes it accepts. It then repacks that description as a DmaBufDescriptor inside a VideoFrame.
 * The descriptors themselves go to an ExportedFrame, which closes them on destruction or
 * move-assignment unless take_fds() has passed them on.
 */
#include "decode/dmabuf_export.h"

#include <unistd.h>
#include <va/va_drmcommon.h>

#include <algorithm>
#include <memory>

namespace vantorel {

// Closes this export's pair before taking the other's; the other is left empty so its destructor
// closes nothing. The self check keeps a self-move from closing its own pair.
ExportedFrame& ExportedFrame::operator=(ExportedFrame&& other) noexcept {
  if (this != &other) {
    fds_.close();
    fds_ = std::exchange(other.fds_, ExportedFdPair{});
    frame_ = std::move(other.frame_);
  }
  return *this;
}

namespace {

constexpr uint32_t kExportFlags = VA_EXPORT_SURFACE_READ_ONLY | VA_EXPORT_SURFACE_COMPOSED_LAYERS;
// The size of the description's objects array; counts are clamped to it before any loop.
constexpr uint32_t kMaxObjects = 4;

// Closes every descriptor the driver handed out (at most the four the
// description can hold).
void close_objects(const VADRMPRIMESurfaceDescriptor& va, uint32_t objects) {
  for (uint32_t i = 0; i < objects; ++i) {
    if (va.objects[i].fd >= 0) ::close(va.objects[i].fd);
  }
}

bool acceptable(const VADRMPRIMESurfaceDescriptor& va, uint32_t objects) {
  if (va.num_objects < 1 || va.num_objects > 2 || va.num_layers != 1) return false;
  const auto& layer = va.layers[0];
  if (layer.num_planes < 1 || layer.num_planes > 2) return false;
  for (uint32_t i = 0; i < objects; ++i) {
    if (va.objects[i].fd < 0) return false;
  }
  for (uint32_t p = 0; p < layer.num_planes; ++p) {
    // Only the low byte of the index is compared, the same byte stored in the plane below.
    if ((layer.object_index[p] & 0xFF) >= objects) return false;
  }
  return true;
}

}  // namespace

std::expected<ExportedFrame, VideoDecodeError> export_surface_dmabuf(const va::VaDisplay& display,
                                                                     VASurfaceID surface) {
  VADRMPRIMESurfaceDescriptor va{};
  if (display.api().export_surface_handle(display.get(), surface,
                                          VA_SURFACE_ATTRIB_MEM_TYPE_DRM_PRIME_2, kExportFlags,
                                          &va) != VA_STATUS_SUCCESS) {
    return std::unexpected(VideoDecodeError::BackendFailure);
  }
  // Clamped so that even a description refused for too many objects has its first four descriptors
  // closed without reading past the array.
  const uint32_t objects = std::min(va.num_objects, kMaxObjects);
  if (!acceptable(va, objects)) {
    close_objects(va, objects);
    return std::unexpected(VideoDecodeError::BackendFailure);
  }
  ExportedFdPair fds{va.objects[0].fd, objects == 2 ? va.objects[1].fd : -1};
  const auto& layer = va.layers[0];
  auto described = std::make_unique<DmaBufDescriptor>();
  // Descriptors are stored plus one so zero can mean none: descriptor 12 becomes 13, and a missing
  // second becomes 0.
  described->fd_plus_one = static_cast<uint64_t>(fds.first) + 1;
  described->second_fd_plus_one = fds.second == -1 ? 0 : static_cast<uint64_t>(fds.second) + 1;
  described->modifier = va.objects[0].drm_format_modifier;
  for (uint32_t p = 0; p < layer.num_planes; ++p) {
    described->planes[p] = DmaBufPlane{layer.offset[p], layer.pitch[p],
                                       static_cast<uint8_t>(layer.object_index[p] & 0xFF)};
  }
  described->fourcc = va.fourcc;
  described->width = va.width;
  described->height = va.height;
  described->plane_count = static_cast<uint8_t>(layer.num_planes);
  VideoFrame frame;
  frame.data = std::move(described);
  return ExportedFrame(fds, std::move(frame));
}

}  // namespace vantorel
