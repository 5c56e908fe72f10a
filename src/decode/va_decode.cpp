/*
 * Shared VA-API plumbing for the decoders: choosing a profile, creating a stream's objects,
 * checking a coded size against limits, submitting one picture's buffers and reading a surface
 * back as an NV12 frame. create_decode_resources runs once per stream and yields the
 * DecodeVaResources that submit_decode and read_back_picture then take for each picture. A surface
 * is read back after submit_decode has synced it. Failed VA calls map to BackendFailure, and
 * missing capabilities map to Unsupported.
 */
#include "decode/va_decode.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "common/fault.h"
#include "va/va_objects.h"

namespace vantorel {
namespace {

constexpr auto kBackend = VideoDecodeError::BackendFailure;

std::expected<VAProfile, VideoDecodeError> choose_profile(const va::VaDisplay& display,
                                                          std::span<const VAProfile> candidates) {
  auto profiles = va::query_profiles(display);
  if (!profiles) return std::unexpected(kBackend);
  // Candidates are tried in the caller's order; one the driver does not list is skipped without
  // querying its entrypoints.
  for (VAProfile candidate : candidates) {
    if (std::ranges::find(*profiles, candidate) == profiles->end()) continue;
    auto entrypoints = va::query_entrypoints(display, candidate);
    // A failed entrypoint query ends the search instead of moving on to the next candidate.
    if (!entrypoints) return std::unexpected(kBackend);
    if (std::ranges::find(*entrypoints, VAEntrypointVLD) != entrypoints->end()) return candidate;
  }
  return std::unexpected(VideoDecodeError::Unsupported);
}

uint32_t round_up(uint32_t value, uint32_t alignment) {
  // The sum is done in 64 bits so a value near UINT32_MAX cannot wrap, then clamped; 1080 aligned
  // to 16 gives 1088.
  const uint64_t rounded = (uint64_t{value} + alignment - 1) / alignment * alignment;
  return static_cast<uint32_t>(std::min<uint64_t>(rounded, UINT32_MAX));
}

}  // namespace

bool coded_size_allowed(uint32_t width, uint32_t height, uint32_t max_width, uint32_t max_height,
                        uint32_t alignment) {
  if (width == 0 || height == 0) return false;
  if (width > kMaxCodedDimension || height > kMaxCodedDimension) return false;
  // 8192 x 4352 = 35651584 = 139264 x 256 passes, while 8192 x 8192 passes the per-side check but
  // fails here.
  if (uint64_t{width} * height > kMaxCodedPixels) return false;
  // Configured maxima apply only when both are nonzero; otherwise only the library cap above
  // limits the size.
  if (max_width != 0 && max_height != 0) {
    if (width > round_up(max_width, alignment) || height > round_up(max_height, alignment)) {
      return false;
    }
  }
  return true;
}

std::expected<DecodeVaResources, VideoDecodeError> create_decode_resources(
    const va::VaDisplay& display, std::span<const VAProfile> profiles, uint32_t width,
    uint32_t height, uint32_t surface_count) {
  auto profile = choose_profile(display, profiles);
  if (!profile) return std::unexpected(profile.error());
  const VAConfigAttrib attributes[] = {va::kYuv420RenderTarget};
  auto made = va::create_va_resources(display, va::VaResourcesRequest{
                                                   .profile = *profile,
                                                   .entrypoint = VAEntrypointVLD,
                                                   .config_attributes = attributes,
                                                   .width = width,
                                                   .height = height,
                                                   .surface_count = surface_count,
                                                   .use = va::SurfaceUse::Decode,
                                               });
  if (!made) return std::unexpected(kBackend);
  auto format = va::find_image_format(display, va::kNv12Fourcc);
  if (!format) return std::unexpected(kBackend);
  // The outer result reports a failed VA call, and an empty inner value means the driver lists no
  // NV12 image format.
  if (!*format) return std::unexpected(VideoDecodeError::Unsupported);
  return DecodeVaResources{
      .objects = std::move(*made), .nv12_format = **format, .width = width, .height = height};
}

DecodeResult submit_decode(const DecodeVaResources& resources, VASurfaceID surface,
                           std::span<const DecodeBuffer> buffers) {
  const va::VaDisplay& display = resources.objects.display;
  const VAContextID context = resources.objects.context.id();
  // At most the four buffers of an H.264 slice, or a few more for other
  // codecs; the ids go to the driver in one render call.
  constexpr std::size_t kMaxBuffers = 8;
  ensure(buffers.size() <= kMaxBuffers, "more picture buffers than a decoder sends");
  // The owned buffers are destroyed on every return, including the early ones below.
  va::VaBuffer owned[kMaxBuffers];
  VABufferID ids[kMaxBuffers];
  for (std::size_t i = 0; i < buffers.size(); ++i) {
    // Buffer sizes go to the driver as unsigned int, so a larger size is refused before any call
    // is made.
    if (buffers[i].size > UINT32_MAX) return std::unexpected(VideoDecodeError::InvalidInput);
    auto buffer = va::create_buffer(display, context, buffers[i].type,
                                    static_cast<unsigned int>(buffers[i].size), 1, buffers[i].data);
    if (!buffer) return std::unexpected(kBackend);
    owned[i] = std::move(*buffer);
    ids[i] = owned[i].id();
  }
  va::VaApi& api = display.api();
  if (api.begin_picture(display.get(), context, surface) != VA_STATUS_SUCCESS) {
    return std::unexpected(kBackend);
  }
  if (api.render_picture(display.get(), context, ids, static_cast<int>(buffers.size())) !=
      VA_STATUS_SUCCESS) {
    // The picture is ended even after a failed render, so the context is not left with a picture
    // open.
    api.end_picture(display.get(), context);  // closes the picture the driver began
    return std::unexpected(kBackend);
  }
  if (api.end_picture(display.get(), context) != VA_STATUS_SUCCESS) {
    return std::unexpected(kBackend);
  }
  // The sync waits for the decode to finish, so a read-back afterwards sees the finished picture.
  if (api.sync_surface(display.get(), surface) != VA_STATUS_SUCCESS) {
    return std::unexpected(kBackend);
  }
  return {};
}

std::expected<SharedBytes, VideoDecodeError> read_back_picture(const DecodeVaResources& resources,
                                                               VASurfaceID surface,
                                                               const PictureRect& rect) {
  // The image covers the whole coded size, and only `rect` is packed from it.
  return read_back_surface(resources.objects.display, resources.nv12_format, surface,
                           resources.width, resources.height, rect);
}

VideoFrame nv12_frame(SharedBytes pixels, uint32_t width, uint32_t height, const Packet& packet) {
  VideoFrame frame;
  frame.data = std::move(pixels);
  frame.width = width;
  frame.height = height;
  frame.pts = packet.pts;
  frame.duration = packet.duration;
  frame.pixel_format = static_cast<uint8_t>(PixelFormat::Nv12);
  return frame;
}

}  // namespace vantorel
