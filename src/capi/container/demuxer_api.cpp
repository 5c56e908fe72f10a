// vantorel_demuxer_*: the generic demuxer's exports. Every operation
// dispatches on the format the handle holds.
#include "capi/container/demuxer_family.h"
#include "container/generic/demuxer.h"
#include "vantorel/container.h"

using vantorel::Demuxer;
using vantorel::Mp4DemuxerAdapter;
using vantorel::WebmDemuxerAdapter;

// The handle's object is a variant of format adapters. set_key reaches the MP4 one through
// std::get_if, and the demuxer family's templates std::visit it.
struct vantorel_demuxer : vantorel::capi::Handle<Demuxer> {
  using Handle::Handle;
};

extern "C" {

vantorel_demuxer* vantorel_demuxer_create(void) {
  // With no format given, the demuxer reads MP4.
  return vantorel::capi::guarded_create<vantorel_demuxer>(
      __func__, [] { return new vantorel_demuxer(std::in_place_type<Mp4DemuxerAdapter>); });
}

vantorel_demuxer* vantorel_demuxer_create_for_format(uint32_t format) {
  // Any value other than VANTOREL_DEMUXER_FORMAT_WEBM, unknown values included, gives the MP4
  // demuxer through vantorel_demuxer_create.
  if (format != VANTOREL_DEMUXER_FORMAT_WEBM) return vantorel_demuxer_create();
  return vantorel::capi::guarded_create<vantorel_demuxer>(
      __func__, [] { return new vantorel_demuxer(std::in_place_type<WebmDemuxerAdapter>); });
}

vantorel_container_status vantorel_demuxer_push_bytes(vantorel_demuxer* demuxer,
                                                      const uint8_t* data, size_t length) {
  // The bytes go to whichever adapter the handle holds. Packets come out later through
  // poll_packet.
  return vantorel::capi::demuxer_push_bytes(__func__, demuxer, data, length);
}

vantorel_container_status vantorel_demuxer_poll_packet(vantorel_demuxer* demuxer,
                                                       vantorel_packet* packet, bool* ready) {
  return vantorel::capi::demuxer_poll_packet(__func__, demuxer, packet, ready);
}

size_t vantorel_demuxer_stream_count(vantorel_demuxer* demuxer) {
  // The count is taken from the adapter's current streams() list, so it can change as more bytes
  // are pushed.
  return vantorel::capi::demuxer_stream_count(__func__, demuxer);
}

vantorel_container_status vantorel_demuxer_stream_at(vantorel_demuxer* demuxer, size_t index,
                                                     vantorel_stream_info* info) {
  return vantorel::capi::demuxer_stream_at(__func__, demuxer, index, info);
}

// This export runs its checks by hand rather than through container_call. The order is: null
// handle, then a poisoned handle, then the key. A poisoned handle reports POISONED even when the
// key is also bad.
vantorel_container_status vantorel_demuxer_set_decryption_key(vantorel_demuxer* demuxer,
                                                              const uint8_t* key,
                                                              size_t length) {
  if (demuxer == nullptr) return VANTOREL_CONTAINER_INVALID_ARGUMENT;
  if (demuxer->poisoned) return VANTOREL_CONTAINER_POISONED;
  // The key must be exactly 16 bytes. For example, a length of 32 is refused as INVALID_ARGUMENT
  // before the format is looked at.
  if (key == nullptr || length != 16) return VANTOREL_CONTAINER_INVALID_ARGUMENT;
  auto* mp4 = std::get_if<Mp4DemuxerAdapter>(&demuxer->object);
  // Only MP4 demuxers take a key. A WebM handle gets WRONG_STATE, not INVALID_ARGUMENT.
  if (mp4 == nullptr) return VANTOREL_CONTAINER_WRONG_STATE;
  // The fixed-extent span of 16 matches the length check above.
  mp4->set_key(std::span<const uint8_t, 16>(key, 16));
  return VANTOREL_CONTAINER_OK;
}

vantorel_container_status vantorel_demuxer_clear_decryption_key(vantorel_demuxer* demuxer) {
  // The checks run in the same order as in set_decryption_key, with no key to check.
  if (demuxer == nullptr) return VANTOREL_CONTAINER_INVALID_ARGUMENT;
  if (demuxer->poisoned) return VANTOREL_CONTAINER_POISONED;
  auto* mp4 = std::get_if<Mp4DemuxerAdapter>(&demuxer->object);
  // Clearing the key on a WebM handle is refused in the same way as setting one.
  if (mp4 == nullptr) return VANTOREL_CONTAINER_WRONG_STATE;
  mp4->clear_key();
  return VANTOREL_CONTAINER_OK;
}

void vantorel_demuxer_close(vantorel_demuxer* demuxer) {
  vantorel::capi::guarded_close(__func__, demuxer);
}

}  // extern "C"
