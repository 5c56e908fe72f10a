/*
 * Opens a VA-API H.264 encoder and encodes each pushed picture. open validates the config and
 * builds the display, resources and stream description. push_frame checks the frame, chooses CPU
 * upload or DMA-BUF import, and advances the GOP ring. Both paths meet in encode, which submits
 * the parameter buffers and queues the packet. The surfaces of the ring live in
 * stream_.resources.surfaces, indexed by the slot the GOP assigns.
 */
#include "encode/h264/h264_encoder.h"

#include <fcntl.h>
#include <unistd.h>
#include <va/va_drmcommon.h>

#include <array>
#include <climits>
#include <utility>
#include <variant>

#include "encode/nv12_upload.h"

namespace vantorel {

namespace {

constexpr auto kInvalid = EncoderError::InvalidInput;
constexpr auto kBackend = EncoderError::BackendFailure;

// A surface taken out of its ring slot for one picture and put back when
// the picture is done, on every path.
class TakenSurface {
 public:
  // Moves the surface out of its ring slot, leaving the slot empty while this object lives. The
  // destructor moves it back on every return path, including early failures.
  TakenSurface(std::vector<va::VaSurface>& slots, std::size_t index)
      : slots_(slots), index_(index), surface_(std::move(slots[index])) {}
  ~TakenSurface() { slots_[index_] = std::move(surface_); }
  TakenSurface(const TakenSurface&) = delete;
  TakenSurface& operator=(const TakenSurface&) = delete;

  explicit operator bool() const { return static_cast<bool>(surface_); }
  VASurfaceID id() const { return surface_.id(); }

 private:
  std::vector<va::VaSurface>& slots_;
  std::size_t index_;
  va::VaSurface surface_;
};

// A descriptor duplicated for an import, closed when the picture is done.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(OwnedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept {
    // Swapping hands the old descriptor to other, whose destructor then closes it.
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~OwnedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

// The descriptor number stored as n + 1, or nothing when it is absent or
// not a descriptor number.
std::optional<int> stored_fd(uint64_t plus_one) {
  // Example: 0 is absent and 1 is descriptor 0. 2^31 + 1 would give 2^31, which is above INT_MAX,
  // so it is refused. The zero test comes first so that plus_one - 1 cannot wrap.
  if (plus_one == 0 || plus_one - 1 > uint64_t{INT_MAX}) return std::nullopt;
  return static_cast<int>(plus_one - 1);
}

VASurfaceAttrib integer_attribute(VASurfaceAttribType type, int value) {
  VASurfaceAttrib a{};
  a.type = type;
  a.flags = VA_SURFACE_ATTRIB_SETTABLE;
  a.value.type = VAGenericValueTypeInteger;
  a.value.value.i = value;
  return a;
}

}  // namespace

// gop_ and settings_ read stream_ after it has been moved in. This holds only while stream_ is
// declared before them. Example: 1920 x 1088 gives settings of 120 and 68.
H264Encoder::H264Encoder(VaEncodeStream stream, EncoderInputMode mode)
    : stream_(std::move(stream)),
      gop_(stream_.gop_length),
      settings_{static_cast<uint16_t>(stream_.width / 16),
                static_cast<uint16_t>(stream_.height / 16), stream_.gop_length, stream_.bitrate},
      input_mode_(mode) {}

std::expected<H264Encoder, EncoderError> H264Encoder::open(const VideoEncoderConfig& config,
                                                           const va::VaPlatform& platform) {
  // These checks run before anything is opened. A zero size, a zero time base denominator or a
  // zero GOP length is InvalidInput. A side that is not a multiple of 16, or any option flag, is
  // Unsupported.
  if (config.width == 0 || config.height == 0) return std::unexpected(kInvalid);
  if (config.width % 16 != 0 || config.height % 16 != 0)
    return std::unexpected(EncoderError::Unsupported);
  if (config.option_flag != 0) return std::unexpected(EncoderError::Unsupported);
  if (config.time_base_den == 0 || config.gop_length == 0) return std::unexpected(kInvalid);

  auto display = open_encode_display(platform);
  if (!display) return std::unexpected(display.error());
  // The answer to encoder_has_references decides below whether P pictures are used.
  const bool references = encoder_has_references(*display, VAProfileH264ConstrainedBaseline);
  // The size rules that do not depend on the driver are settled before
  // anything more is made: the side limit, and a coded buffer that fits
  // libva's unsigned size.
  if (config.width > kMaxSide || config.height > kMaxSide) return std::unexpected(kInvalid);
  auto sizes = encode_sizes(config.width, config.height);
  if (!sizes) return std::unexpected(sizes.error());
  auto resources =
      create_encode_resources(*display, VAProfileH264ConstrainedBaseline, VAEntrypointEncSlice,
                              config.width, config.height, kSurfaces);
  if (!resources) return std::unexpected(resources.error());

  VaEncodeStream stream;
  stream.resources = std::move(*resources);
  stream.info =
      StreamInfo::video(Codec::H264, 0, TimeBase{config.time_base_num, config.time_base_den},
                        config.width, config.height);
  stream.sizes = *sizes;
  stream.width = config.width;
  stream.height = config.height;
  stream.bitrate = config.bitrate;
  // P pictures need driver reference support, a mode other than import, and a GOP length of at
  // least 2. Otherwise the length is forced to 1 and every picture is IDR. Example: a GOP of 30 in
  // import mode becomes 1.
  const bool predicted =
      references && config.input_mode != EncoderInputMode::Import && config.gop_length >= 2;
  stream.gop_length = predicted ? config.gop_length : 1;
  return H264Encoder(std::move(stream), config.input_mode);
}

VASurfaceID H264Encoder::reference_surface(const H264GopPicture& picture) const {
  if (!picture.reference) return VA_INVALID_SURFACE;
  return stream_.resources.surfaces[picture.reference->slot].id();
}

VAEncPictureParameterBufferH264 H264Encoder::picture_params(const H264GopPicture& picture,
                                                            VASurfaceID current,
                                                            VABufferID coded) const {
  return h264_picture_params(picture, current, reference_surface(picture), coded);
}

VAEncSliceParameterBufferH264 H264Encoder::slice_params(const H264GopPicture& picture) const {
  return h264_slice_params(settings_, picture, reference_surface(picture));
}

std::expected<void, EncoderError> H264Encoder::push_frame(const VideoFrame& frame) {
  // While stream_.finishing is set, a push answers Closed without touching the ring.
  if (stream_.finishing) return std::unexpected(EncoderError::Closed);
  if (frame.width != stream_.width || frame.height != stream_.height)
    return std::unexpected(kInvalid);

  // A frame is imported only when it carries a non-null DMA-BUF descriptor. Every other frame goes
  // through cpu_picture, so CPU bytes are accepted in either mode.
  const auto* descriptor = std::get_if<std::unique_ptr<DmaBufDescriptor>>(&frame.data);
  const bool import = descriptor != nullptr && *descriptor != nullptr;
  std::span<const uint8_t> bytes;
  if (import) {
    if (input_mode_ != EncoderInputMode::Import) return std::unexpected(kInvalid);
  } else {
    auto picture = stream_.cpu_picture(frame);
    if (!picture) return std::unexpected(picture.error());
    bytes = *picture;
  }

  // The refusals above return before the ring advances. From here on, a failure has already used
  // up a slot and a frame number.
  const H264GopPicture picture = gop_.next_picture();
  auto pushed = push_picture(frame, picture, bytes, import ? descriptor->get() : nullptr);
  // The picture never reached the stream: the next picture must not refer
  // to it, so it is an IDR picture.
  if (!pushed) gop_.restart();
  return pushed;
}

std::expected<void, EncoderError> H264Encoder::push_picture(const VideoFrame& frame,
                                                            const H264GopPicture& picture,
                                                            std::span<const uint8_t> bytes,
                                                            const DmaBufDescriptor* descriptor) {
  // The reference slot must still hold a surface. This is checked before the current slot is
  // taken.
  if (picture.reference && !stream_.resources.surfaces[picture.reference->slot])
    return std::unexpected(kBackend);
  if (descriptor != nullptr) return push_dmabuf_frame(frame, *descriptor, picture);

  // For P pictures the reference slot differs from picture.slot, so taking the current surface
  // leaves the reference readable in encode.
  TakenSurface current(stream_.resources.surfaces, picture.slot);
  if (!current) return std::unexpected(kBackend);
  if (auto uploaded = upload_nv12(stream_.resources.display, current.id(), bytes,
                                  frame.pixel_format, stream_.width, stream_.height);
      !uploaded)
    return uploaded;
  // encode runs while current is still taken, so the surface returns to its slot only after
  // submission.
  return encode(frame, picture, current.id());
}

std::expected<void, EncoderError> H264Encoder::encode(const VideoFrame& frame,
                                                      const H264GopPicture& picture,
                                                      VASurfaceID target) {
  // Each picture gets a fresh coded buffer to receive its output.
  auto coded = stream_.create_coded_buffer();
  if (!coded) return std::unexpected(coded.error());
  const auto sequence = h264_sequence_params(settings_);
  const auto picture_buffer = picture_params(picture, target, coded->id());
  const auto slice = slice_params(picture);
  std::array<ParamBlock, 3> params{};
  std::size_t count = 0;
  // Sequence parameters go only with IDR pictures: three blocks are submitted for an IDR picture
  // and two for a P picture.
  if (picture.idr) params[count++] = {VAEncSequenceParameterBufferType, &sequence, sizeof sequence};
  params[count++] = {VAEncPictureParameterBufferType, &picture_buffer, sizeof picture_buffer};
  params[count++] = {VAEncSliceParameterBufferType, &slice, sizeof slice};

  auto payload = stream_.submit(target, *coded, std::span(params.data(), count));
  if (!payload) return std::unexpected(payload.error());
  stream_.queue_packet(std::move(*payload), frame, picture.idr);
  return {};
}

std::expected<void, EncoderError> H264Encoder::push_dmabuf_frame(const VideoFrame& frame,
                                                                 const DmaBufDescriptor& descriptor,
                                                                 const H264GopPicture& picture) {
  // Only NV12 with one or two planes is imported. Any other fourcc or plane count is InvalidInput.
  if (descriptor.fourcc != va::kNv12Fourcc ||
      (descriptor.plane_count != 1 && descriptor.plane_count != 2))
    return std::unexpected(kInvalid);
  const auto first = stored_fd(descriptor.fd_plus_one);
  if (!first) return std::unexpected(kInvalid);
  std::optional<int> second;
  if (descriptor.second_fd_plus_one != 0) {
    second = stored_fd(descriptor.second_fd_plus_one);
    if (!second) return std::unexpected(kInvalid);
  }
  // Each plane must name an object that is present. Example: with no second descriptor, a plane
  // with object_index 1 is refused.
  const uint32_t objects = second ? 2 : 1;
  for (uint32_t p = 0; p < descriptor.plane_count; ++p) {
    if (descriptor.planes[p].object_index >= objects) return std::unexpected(kInvalid);
  }

  // The descriptors are duplicated with close-on-exec, so the import uses copies that this
  // function closes when it returns, while the caller's descriptors stay open.
  std::array<OwnedFd, 2> fds;
  fds[0] = OwnedFd(::fcntl(*first, F_DUPFD_CLOEXEC, 0));
  if (fds[0].get() < 0) return std::unexpected(kBackend);
  if (second) {
    fds[1] = OwnedFd(::fcntl(*second, F_DUPFD_CLOEXEC, 0));
    if (fds[1].get() < 0) return std::unexpected(kBackend);
  }

  VADRMPRIMESurfaceDescriptor prime{};
  prime.fourcc = va::kNv12Fourcc;
  prime.width = descriptor.width;
  prime.height = descriptor.height;
  prime.num_objects = objects;
  for (uint32_t i = 0; i < objects; ++i) {
    prime.objects[i].fd = fds[i].get();
    prime.objects[i].size = 0;
    prime.objects[i].drm_format_modifier = descriptor.modifier;
  }
  // Every plane is described within one NV12 layer.
  prime.num_layers = 1;
  prime.layers[0].drm_format = va::kNv12Fourcc;
  prime.layers[0].num_planes = descriptor.plane_count;
  for (uint32_t p = 0; p < descriptor.plane_count; ++p) {
    prime.layers[0].object_index[p] = descriptor.planes[p].object_index;
    prime.layers[0].offset[p] = descriptor.planes[p].offset;
    prime.layers[0].pitch[p] = descriptor.planes[p].pitch;
  }

  // The fourth attribute holds a pointer to prime, so prime must stay alive until create_surface
  // returns.
  std::array<VASurfaceAttrib, 4> attributes{
      integer_attribute(VASurfaceAttribUsageHint, VA_SURFACE_ATTRIB_USAGE_HINT_ENCODER),
      integer_attribute(VASurfaceAttribPixelFormat, static_cast<int>(va::kNv12Fourcc)),
      integer_attribute(VASurfaceAttribMemoryType, VA_SURFACE_ATTRIB_MEM_TYPE_DRM_PRIME_2),
      VASurfaceAttrib{},
  };
  attributes[3].type = VASurfaceAttribExternalBufferDescriptor;
  attributes[3].flags = VA_SURFACE_ATTRIB_SETTABLE;
  attributes[3].value.type = VAGenericValueTypePointer;
  attributes[3].value.value.p = &prime;

  // The surface is created at the stream's size, while prime carries the descriptor's own width
  // and height.
  auto imported = va::create_surface(stream_.resources.display, VA_RT_FORMAT_YUV420, stream_.width,
                                     stream_.height, attributes);
  if (!imported) return std::unexpected(kBackend);
  // The imported surface goes before the duplicated descriptors.
  return encode(frame, picture, imported->id());
}

}  // namespace vantorel
