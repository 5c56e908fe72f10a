/*
 * Opens and drives the VP9 profile 0 encoder. open runs the shared upload checks before touching
 * the display, then requires the profile, picks an entry point, and creates the two surfaces and
 * the context. push_frame checks the picture and asks Vp9References for the next decision. encode
 * then uploads the bytes into the chosen surface, builds the sequence and picture parameters and
 * submits them. Besides the stream, the reference decisions and sequence_sent_ are the only state
 * carried from one picture to the next.
 */
#include "encode/vp9/vp9_encoder.h"

#include <algorithm>
#include <utility>

#include "encode/nv12_upload.h"
#include "encode/upload_encoder.h"
#include "encode/vp9/vp9_entrypoint.h"
#include "va/va_objects.h"

namespace vantorel {

Vp9Encoder::Vp9Encoder(VaEncodeStream stream, Vp9Settings settings, VAEntrypoint entrypoint)
    : stream_(std::move(stream)),
      settings_(settings),
      entrypoint_(entrypoint),
      references_(settings.key_interval) {}

std::expected<Vp9Encoder, EncoderError> Vp9Encoder::open(const VideoEncoderConfig& config,
                                                         const va::VaPlatform& platform) {
  // VP9 passes no codec size rule, so only the shared checks can refuse the config here.
  if (auto refused = check_upload_config(config, std::nullopt)) {
    return std::unexpected(*refused);
  }
  auto display = open_encode_display(platform);
  if (!display) return std::unexpected(display.error());
  auto profiles = va::query_profiles(*display);
  if (!profiles) return std::unexpected(EncoderError::BackendFailure);
  // A driver without profile 0 is Unsupported rather than a failure, so a caller can tell "cannot"
  // from "broke".
  if (std::ranges::find(*profiles, VAProfileVP9Profile0) == profiles->end()) {
    return std::unexpected(EncoderError::Unsupported);
  }
  auto entrypoints = va::query_entrypoints(*display, VAProfileVP9Profile0);
  if (!entrypoints) return std::unexpected(EncoderError::BackendFailure);
  auto entrypoint = vp9_choose_entrypoint(*entrypoints);
  if (!entrypoint) return std::unexpected(entrypoint.error());
  auto sizes = encode_sizes(config.width, config.height);
  if (!sizes) return std::unexpected(sizes.error());
  auto resources = create_encode_resources(*display, VAProfileVP9Profile0, *entrypoint,
                                           config.width, config.height, kSurfaces);
  if (!resources) return std::unexpected(resources.error());

  // A zero GOP length was already refused by check_upload_config, so the key interval handed to
  // the parameters is at least 1.
  const Vp9Settings settings{
      .width = config.width, .height = config.height, .key_interval = config.gop_length};
  VaEncodeStream stream =
      make_encode_stream(std::move(*resources), Codec::Vp9, config, *sizes, config.gop_length);
  return Vp9Encoder(std::move(stream), settings, *entrypoint);
}

std::expected<void, EncoderError> Vp9Encoder::push_frame(const VideoFrame& frame) {
  auto bytes = upload_picture_bytes(stream_, frame);
  if (!bytes) return std::unexpected(bytes.error());
  // The decision is taken and the reference state advanced before anything is encoded; the restart
  // below is what undoes its effect when encoding fails.
  const Vp9Picture picture = references_.next_picture();
  auto encoded = encode(frame, *bytes, picture);
  // The picture never reached the stream: nothing may refer to it.
  if (!encoded) references_.restart();
  return encoded;
}

std::expected<void, EncoderError> Vp9Encoder::encode(const VideoFrame& frame,
                                                     std::span<const uint8_t> bytes,
                                                     const Vp9Picture& picture) {
  const auto& surfaces = stream_.resources.surfaces;
  // Both surface ids go into the picture parameters, because the reconstructed surface and the
  // references are named by slot.
  std::array<VASurfaceID, kSurfaces> ids{};
  for (uint32_t slot = 0; slot < kSurfaces; ++slot) ids[slot] = surfaces[slot].id();
  // A reference surface that no longer exists is refused before uploading, rather than letting the
  // driver predict from a missing picture.
  if (picture.reference_slot && !surfaces[*picture.reference_slot]) {
    return std::unexpected(EncoderError::BackendFailure);
  }
  const va::VaSurface& current = surfaces[picture.current_slot];
  if (!current) return std::unexpected(EncoderError::BackendFailure);

  auto uploaded = upload_nv12(stream_.resources.display, current.id(), bytes, frame.pixel_format,
                              settings_.width, settings_.height);
  if (!uploaded) return std::unexpected(EncoderError::BackendFailure);
  // Each picture gets its own coded buffer, released when coded goes out of scope at return.
  auto coded = stream_.create_coded_buffer();
  if (!coded) return std::unexpected(coded.error());

  const auto seq = vp9_sequence_params(settings_);
  const auto pic = vp9_picture_params(settings_, picture, ids, coded->id());
  const std::array<ParamBlock, 2> params{{
      {VAEncSequenceParameterBufferType, &seq, sizeof(seq)},
      {VAEncPictureParameterBufferType, &pic, sizeof(pic)},
  }};
  // The sequence goes with the pictures until one has been coded.
  const auto sent = std::span<const ParamBlock>(params).subspan(sequence_sent_ ? 1 : 0);
  // On the first picture both blocks are sent. Afterwards the subspan skips the sequence block,
  // e.g. a span of one picture block.
  auto payload = stream_.submit(current.id(), *coded, sent);
  if (!payload) return std::unexpected(payload.error());
  // The flag is set only after a successful submit, so if the first picture fails, the next one
  // sends the sequence again.
  sequence_sent_ = true;
  stream_.queue_packet(std::move(*payload), frame, picture.key);
  return {};
}

}  // namespace vantorel
