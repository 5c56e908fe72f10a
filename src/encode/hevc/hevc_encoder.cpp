/*
 * Opens the HEVC encoder and encodes uploaded CPU pictures one at a time. open checks the config
 * and size rule, opens a display, asks whether the driver takes references, and creates the
 * surfaces and the stream. push_frame takes the frame's bytes and asks the ring for the picture's
 * slots and IDR decision. encode then uploads into the current surface, builds the three parameter
 * records, submits them and queues the packet. A failure after the ring step restarts the ring.
 */
#include "encode/hevc/hevc_encoder.h"

#include <array>
#include <utility>

#include "encode/nv12_upload.h"
#include "encode/upload_encoder.h"

namespace vantorel {

HevcEncoder::HevcEncoder(VaEncodeStream stream, HevcSettings settings)
    : stream_(std::move(stream)), settings_(settings), ring_(settings.gop_length) {}

std::expected<HevcEncoder, EncoderError> HevcEncoder::open(const VideoEncoderConfig& config,
                                                           const va::VaPlatform& platform) {
  if (auto refused = check_upload_config(config, hevc_size_rule(config.width, config.height))) {
    return std::unexpected(*refused);
  }
  auto display = open_encode_display(platform);
  if (!display) return std::unexpected(display.error());
  // Without reference support every picture must be IDR. The effective GOP length below then
  // becomes 1, and the ring built from it never hands out a reference slot.
  const bool references = encoder_has_references(*display, VAProfileHEVCMain);
  auto sizes = encode_sizes(config.width, config.height);
  if (!sizes) return std::unexpected(sizes.error());
  auto resources = create_encode_resources(*display, VAProfileHEVCMain, VAEntrypointEncSlice,
                                           config.width, config.height, kSurfaces);
  if (!resources) return std::unexpected(resources.error());

  const HevcSettings settings{
      .width = config.width,
      .height = config.height,
      .gop_length = references ? config.gop_length : 1,
      .bitrate = config.bitrate,
  };
  VaEncodeStream stream =
      make_encode_stream(std::move(*resources), Codec::Hevc, config, *sizes, settings.gop_length);
  return HevcEncoder(std::move(stream), settings);
}

std::expected<void, EncoderError> HevcEncoder::push_frame(const VideoFrame& frame) {
  auto bytes = upload_picture_bytes(stream_, frame);
  if (!bytes) return std::unexpected(bytes.error());
  // The ring advances here, before any VA work, so any later failure has to undo its effect
  // through restart.
  const HevcPicture picture = ring_.next_picture();
  auto encoded = encode(frame, *bytes, picture);
  // The picture never reached the stream: nothing may refer to it.
  if (!encoded) ring_.restart();
  return encoded;
}

std::expected<void, EncoderError> HevcEncoder::encode(const VideoFrame& frame,
                                                      std::span<const uint8_t> bytes,
                                                      const HevcPicture& picture) {
  const auto& surfaces = stream_.resources.surfaces;
  HevcSurfaces ids;
  if (picture.reference_slot) {
    // Ring slots index the surfaces one to one, since kSurfaces equals the ring's slot count. An
    // empty surface object is reported as a back-end failure.
    const va::VaSurface& reference = surfaces[*picture.reference_slot];
    if (!reference) return std::unexpected(EncoderError::BackendFailure);
    ids.reference = reference.id();
  }
  const va::VaSurface& current = surfaces[picture.current_slot];
  if (!current) return std::unexpected(EncoderError::BackendFailure);
  ids.current = current.id();

  auto uploaded = upload_nv12(stream_.resources.display, ids.current, bytes, frame.pixel_format,
                              settings_.width, settings_.height);
  if (!uploaded) return std::unexpected(EncoderError::BackendFailure);
  // Each picture gets a fresh coded buffer for the driver's output.
  auto coded = stream_.create_coded_buffer();
  if (!coded) return std::unexpected(coded.error());

  const auto seq = hevc_sequence_params(settings_);
  const auto pic = hevc_picture_params(picture, ids, coded->id());
  const auto slice = hevc_slice_params(settings_, picture, ids);
  std::array<ParamBlock, 3> params{{
      {VAEncSequenceParameterBufferType, &seq, sizeof(seq)},
      {VAEncPictureParameterBufferType, &pic, sizeof(pic)},
      {VAEncSliceParameterBufferType, &slice, sizeof(slice)},
  }};
  // The sequence goes with IDR pictures only.
  const std::span<const ParamBlock> sent = picture.idr
                                               ? std::span<const ParamBlock>(params)
                                               : std::span<const ParamBlock>(params).subspan(1);
  // submit takes the current surface, the coded buffer and the chosen records; a P picture sends
  // only the picture and slice records. The returned payload is queued together with the frame and
  // the picture's IDR flag.
  auto payload = stream_.submit(ids.current, *coded, sent);
  if (!payload) return std::unexpected(payload.error());
  stream_.queue_packet(std::move(*payload), frame, picture.idr);
  return {};
}

}  // namespace vantorel
