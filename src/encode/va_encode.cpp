/*
 * Implements what every VA-API encoder variant shares: opening the display, sizing and creating
 * the encode objects, and running one picture through a VaEncodeStream. An open calls
 * open_encode_display, encode_sizes and create_encode_resources, then bundles the results with
 * make_encode_stream. Each push checks the frame with cpu_picture and makes a coded buffer. submit
 * then renders the parameter blocks and returns the coded bytes, which queue_packet turns into a
 * packet. Every failing libva call maps to BackendFailure, and a size that does not fit maps to
 * InvalidInput.
 */
#include "encode/va_encode.h"

#include <array>
#include <utility>
#include <variant>

#include "encode/coded_segments.h"
#include "encode/encode_sizes.h"
#include "encode/nv12_picture.h"

namespace vantorel {

namespace {

constexpr EncoderError kBackend = EncoderError::BackendFailure;

// Constant quantiser: the bitrate is never enforced.
constexpr VAConfigAttrib kConstantQuantiser{VAConfigAttribRateControl, VA_RC_CQP};

// The low 31 bits of an attribute value; VA_ATTRIB_NOT_SUPPORTED has none.
constexpr uint32_t kAttributeValueBits = 0x7FFFFFFF;

}  // namespace

std::expected<va::VaDisplay, EncoderError> open_encode_display(const va::VaPlatform& platform) {
  va::VaDisplay display = va::open_va_display(platform);
  if (!display) return std::unexpected(kBackend);
  return display;
}

// Only the EncSlice entry point is queried, whatever entry point the caller later opens with.
bool encoder_has_references(const va::VaDisplay& display, VAProfile profile) {
  auto value = va::get_config_attribute(display, profile, VAEntrypointEncSlice,
                                        VAConfigAttribEncMaxRefFrames);
  return value && (*value & kAttributeValueBits) != 0;
}

// Only coded_buffer_size can refuse here, and its refusal becomes InvalidInput rather than a
// back-end failure, because the picture size the caller asked for is at fault and not the driver.
std::expected<EncodeSizes, EncoderError> encode_sizes(uint32_t width, uint32_t height) {
  const uint64_t frame = nv12_frame_size(width, height);
  const auto coded = coded_buffer_size(frame);
  if (!coded) return std::unexpected(EncoderError::InvalidInput);
  return EncodeSizes{frame, *coded};
}

std::expected<va::VaResources, EncoderError> create_encode_resources(
    const va::VaDisplay& display, VAProfile profile, VAEntrypoint entrypoint, uint32_t width,
    uint32_t height, uint32_t surface_count) {
  // The single attribute forces constant-quantiser rate control, so the configured bitrate is
  // stored in the stream but never handed to the driver.
  auto made = va::create_va_resources(display, va::VaResourcesRequest{
                                                   .profile = profile,
                                                   .entrypoint = entrypoint,
                                                   .config_attributes = {&kConstantQuantiser, 1},
                                                   .width = width,
                                                   .height = height,
                                                   .surface_count = surface_count,
                                                   .use = va::SurfaceUse::Encode,
                                               });
  if (!made) return std::unexpected(kBackend);
  return std::move(*made);
}

std::expected<std::span<const uint8_t>, EncoderError> VaEncodeStream::cpu_picture(
    const VideoFrame& frame) const {
  // The checks run in a fixed order: size first, then whether the data is CPU bytes at all, then
  // length. A wrong-sized frame is therefore refused before its data is looked at.
  if (frame.width != width || frame.height != height)
    return std::unexpected(EncoderError::InvalidInput);
  const auto* bytes = std::get_if<SharedBytes>(&frame.data);
  if (bytes == nullptr) return std::unexpected(EncoderError::InvalidInput);
  // Only a shortfall is refused; bytes beyond what the pixel format needs are accepted and passed
  // on unchanged.
  if (bytes->size() < required_picture_bytes(frame.pixel_format, width, height))
    return std::unexpected(EncoderError::InvalidInput);
  return bytes->span();
}

std::expected<va::VaBuffer, EncoderError> VaEncodeStream::create_coded_buffer() const {
  auto coded = va::create_buffer(resources.display, resources.context.id(), VAEncCodedBufferType,
                                 sizes.coded_size, 1, nullptr);
  if (!coded) return std::unexpected(kBackend);
  return std::move(*coded);
}

std::expected<SharedBytes, EncoderError> VaEncodeStream::submit(
    VASurfaceID target, const va::VaBuffer& coded, std::span<const ParamBlock> params) const {
  const va::VaDisplay& display = resources.display;
  const VAContextID context = resources.context.id();
  constexpr std::size_t kMaxParams = 8;
  // More blocks than the fixed arrays hold is refused up front, before any buffer is made.
  if (params.size() > kMaxParams) return std::unexpected(kBackend);
  // The buffers keep ownership of every parameter buffer until return, so each early return below
  // also releases the ones already made.
  std::array<va::VaBuffer, kMaxParams> buffers;
  std::array<VABufferID, kMaxParams> ids{};
  for (std::size_t i = 0; i < params.size(); ++i) {
    auto made =
        va::create_buffer(display, context, params[i].type, params[i].size, 1, params[i].data);
    if (!made) return std::unexpected(kBackend);
    buffers[i] = std::move(*made);
    ids[i] = buffers[i].id();
  }

  va::VaApi& api = display.api();
  // begin, render, end and sync must run in this order. Mapping before sync_surface returns could
  // read a coded buffer the driver has not finished writing.
  if (api.begin_picture(display.get(), context, target) != VA_STATUS_SUCCESS)
    return std::unexpected(kBackend);
  if (api.render_picture(display.get(), context, ids.data(), static_cast<int>(params.size())) !=
      VA_STATUS_SUCCESS) {
    // The begun picture is ended so that the context takes the next one;
    // what it answers changes nothing.
    api.end_picture(display.get(), context);
    return std::unexpected(kBackend);
  }
  if (api.end_picture(display.get(), context) != VA_STATUS_SUCCESS)
    return std::unexpected(kBackend);
  if (api.sync_surface(display.get(), target) != VA_STATUS_SUCCESS)
    return std::unexpected(kBackend);

  // A mapping that succeeds but yields a null pointer is also a back-end failure, since the
  // segment walk would dereference it.
  auto mapping = va::VaMapping::map(display, coded.id());
  if (!mapping || mapping->data() == nullptr) return std::unexpected(kBackend);
  auto bytes = gather_coded_segments(static_cast<const VACodedBufferSegment*>(mapping->data()),
                                     sizes.coded_size);
  // A failed unmap discards the bytes already gathered.
  if (mapping->unmap() != VA_STATUS_SUCCESS) return std::unexpected(kBackend);
  return bytes;
}

void VaEncodeStream::queue_packet(SharedBytes payload, const VideoFrame& frame, bool keyframe) {
  Packet packet;
  packet.payload = std::move(payload);
  packet.pts = frame.pts;
  packet.dts = frame.pts;
  packet.duration = frame.duration;
  packet.track_id = 0;
  packet.keyframe = keyframe;
  packets.push(std::move(packet));
}

// Clearing codec_private drops the stream description's shared bytes together with the VA objects,
// so nothing from the finished encoder outlives it.
void VaEncodeStream::release() {
  resources.reset();
  info.codec_private = SharedBytes();
  packets.release();
}

// finishing starts false. gop_length comes from the caller rather than the config, so a codec can
// store a GOP length it has adjusted.
VaEncodeStream make_encode_stream(va::VaResources resources, Codec codec,
                                  const VideoEncoderConfig& config, const EncodeSizes& sizes,
                                  uint32_t gop_length) {
  VaEncodeStream stream;
  stream.resources = std::move(resources);
  stream.info = StreamInfo::video(codec, 0, TimeBase{config.time_base_num, config.time_base_den},
                                  config.width, config.height);
  stream.sizes = sizes;
  stream.width = config.width;
  stream.height = config.height;
  stream.bitrate = config.bitrate;
  stream.gop_length = gop_length;
  return stream;
}

}  // namespace vantorel
