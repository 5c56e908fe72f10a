// vantorel_ogg_demuxer_*: the demuxer family's exports over an OggDemuxer.
#include <variant>

#include "capi/container/demuxer_family.h"
#include "capi/container/ogg_handles.h"
#include "vantorel/container.h"

using vantorel::OggDemuxer;

extern "C" {

vantorel_ogg_demuxer* vantorel_ogg_demuxer_create(void) {
  // The OggDemuxer is held as the only alternative of a variant, so the shared demuxer templates
  // serve it.
  return vantorel::capi::guarded_create<vantorel_ogg_demuxer>(
      __func__, [] { return new vantorel_ogg_demuxer(std::in_place_type<OggDemuxer>); });
}

vantorel_container_status vantorel_ogg_demuxer_push_bytes(vantorel_ogg_demuxer* demuxer,
                                                          const uint8_t* data, size_t length) {
  // The bytes are checked by data_ok, then handed to the Ogg demuxer. The call reports OK once the
  // work runs.
  return vantorel::capi::demuxer_push_bytes(__func__, demuxer, data, length);
}

vantorel_container_status vantorel_ogg_demuxer_poll_packet(vantorel_ogg_demuxer* demuxer,
                                                           vantorel_packet* packet, bool* ready) {
  // *ready false with OK means the pushed bytes do not yet hold a whole packet.
  return vantorel::capi::demuxer_poll_packet(__func__, demuxer, packet, ready);
}

size_t vantorel_ogg_demuxer_stream_count(vantorel_ogg_demuxer* demuxer) {
  // Zero stands both for no streams found yet and for a query that could not run.
  return vantorel::capi::demuxer_stream_count(__func__, demuxer);
}

vantorel_container_status vantorel_ogg_demuxer_stream_at(vantorel_ogg_demuxer* demuxer,
                                                         size_t index, vantorel_stream_info* info) {
  // The index is checked against the streams known at the time of the call.
  return vantorel::capi::demuxer_stream_at(__func__, demuxer, index, info);
}

void vantorel_ogg_demuxer_close(vantorel_ogg_demuxer* demuxer) {
  // The handle is released through the guarded close shared by every handle type.
  vantorel::capi::guarded_close(__func__, demuxer);
}

}  // extern "C"
