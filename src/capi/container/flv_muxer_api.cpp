// vantorel_flv_muxer_*: write_header and push_packet hand their tags out
// directly; the muxer keeps no output of its own.
#include "capi/container/container_codes.h"
#include "capi/container/flv_handles.h"
#include "capi/records.h"
#include "common/malloc_buffer.h"
#include "vantorel/container.h"

using vantorel::FlvErrorKind;
using vantorel::FlvMuxer;
using vantorel::MallocBuffer;
using vantorel::StreamKind;
using vantorel::capi::container_call;

namespace {

using FlvMuxerObject = std::variant<FlvMuxer>;

// Only an unsupported codec and a missing track have statuses of their own. Every other FLV
// refusal becomes VANTOREL_CONTAINER_FORMAT_ERROR_2.
vantorel_container_status flv_status(FlvErrorKind kind) {
  switch (kind) {
    case FlvErrorKind::UnsupportedCodec:
      return VANTOREL_CONTAINER_UNSUPPORTED_CODEC;
    case FlvErrorKind::NoSuchTrack:
      return VANTOREL_CONTAINER_NO_SUCH_TRACK;
    default:
      return VANTOREL_CONTAINER_FORMAT_ERROR_2;
  }
}

// This helper is shared by the audio and video adders. kind is the only thing that tells the two
// apart.
vantorel_container_status add_track(const char* operation, vantorel_flv_muxer* muxer,
                                    const vantorel_track_config* config, StreamKind kind) {
  // The codec configuration is checked only when config is non-null. A null config fails
  // pointers_ok instead, so it is never dereferenced.
  const bool config_ok =
      config == nullptr || vantorel::capi::data_ok(config->codec_config, config->codec_config_size);
  return container_call(operation, muxer, config != nullptr, config_ok, [&](FlvMuxerObject& m) {
    // The copied track info takes its stream kind from the caller's choice of export, not from the
    // config record.
    const auto info = vantorel::capi::track_config_copy_in(*config, kind);
    // The message marks a refusal here as a case the earlier pointer and data checks should
    // already exclude, not as a caller error.
    vantorel::ensure(info.has_value(), "track configuration refused after its checks passed");
    // The FLV muxer decides whether the track is accepted. Its refusal kind is mapped through
    // flv_status.
    auto added = std::get<FlvMuxer>(m).add_track(*info);
    return added ? vantorel_container_status{VANTOREL_CONTAINER_OK}
                 : flv_status(added.error().kind);
  });
}

}  // namespace

extern "C" {

vantorel_flv_muxer* vantorel_flv_muxer_create(void) {
  // The FLV muxer is built with no arguments. Tracks are added afterwards through the two adders.
  return vantorel::capi::guarded_create<vantorel_flv_muxer>(
      __func__, [] { return new vantorel_flv_muxer(std::in_place_type<FlvMuxer>); });
}

vantorel_container_status vantorel_flv_muxer_add_audio_track(vantorel_flv_muxer* muxer,
                                                             const vantorel_track_config* config) {
  return add_track(__func__, muxer, config, StreamKind::Audio);
}

vantorel_container_status vantorel_flv_muxer_add_video_track(vantorel_flv_muxer* muxer,
                                                             const vantorel_track_config* config) {
  return add_track(__func__, muxer, config, StreamKind::Video);
}

// The header bytes are handed out to the caller through data and length, and the muxer keeps no
// copy of them.
vantorel_container_status vantorel_flv_muxer_write_header(vantorel_flv_muxer* muxer, bool has_audio,
                                                          bool has_video, uint8_t** data,
                                                          size_t* length) {
  return container_call(__func__, muxer, data != nullptr && length != nullptr, true,
                        [&](FlvMuxerObject& m) {
                          MallocBuffer header;
                          // has_audio and has_video are passed straight through to write_header.
                          // They are not checked against the tracks that were added.
                          std::get<FlvMuxer>(m).write_header(has_audio, has_video, header);
                          vantorel::capi::buffer_hand_out(header.release(), data, length);
                          return VANTOREL_CONTAINER_OK;
                        });
}

vantorel_container_status vantorel_flv_muxer_push_packet(vantorel_flv_muxer* muxer,
                                                         const vantorel_packet* packet,
                                                         uint8_t** data, size_t* length) {
  // All three pointers must be non-null, because every packet, accepted or refused, hands out a
  // buffer.
  const bool pointers_ok = packet != nullptr && data != nullptr && length != nullptr;
  const bool payload_ok = packet == nullptr || vantorel::capi::data_ok(packet->data, packet->size);
  return container_call(__func__, muxer, pointers_ok, payload_ok, [&](FlvMuxerObject& m) {
    // The payload is copied straight from the caller's bytes into the tag.
    const auto borrowed = vantorel::capi::packet_borrow_in(*packet);
    vantorel::ensure(borrowed.has_value(), "packet refused after its checks passed");
    MallocBuffer tags;
    auto written = std::get<FlvMuxer>(m).push_packet(*borrowed, tags);
    // Any tag bytes written before the refusal are dropped along with the rest.
    if (!written) tags.clear();  // a refused packet hands out (NULL, 0)
    vantorel::capi::buffer_hand_out(tags.release(), data, length);
    // The buffer is handed out before the status is chosen, so data and length are set on success
    // and on refusal alike.
    return written ? vantorel_container_status{VANTOREL_CONTAINER_OK}
                   : flv_status(written.error().kind);
  });
}

void vantorel_flv_muxer_close(vantorel_flv_muxer* muxer) {
  vantorel::capi::guarded_close(__func__, muxer);
}

}  // extern "C"
