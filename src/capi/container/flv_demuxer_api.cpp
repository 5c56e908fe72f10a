// vantorel_flv_demuxer_*: the demuxer family's exports over an FlvDemuxer.
#include "capi/container/demuxer_family.h"
#include "capi/container/flv_handles.h"
#include "vantorel/container.h"

using vantorel::FlvDemuxer;

extern "C" {

vantorel_flv_demuxer* vantorel_flv_demuxer_create(void) {
  // The FlvDemuxer is held as the only alternative of a variant, so the demuxer family's
  // std::visit calls reach it directly.
  return vantorel::capi::guarded_create<vantorel_flv_demuxer>(
      __func__, [] { return new vantorel_flv_demuxer(std::in_place_type<FlvDemuxer>); });
}

vantorel_container_status vantorel_flv_demuxer_push_bytes(vantorel_flv_demuxer* demuxer,
                                                          const uint8_t* data, size_t length) {
  // The pushed bytes are buffered by the FLV demuxer, and packets come out through poll_packet.
  return vantorel::capi::demuxer_push_bytes(__func__, demuxer, data, length);
}

vantorel_container_status vantorel_flv_demuxer_poll_packet(vantorel_flv_demuxer* demuxer,
                                                           vantorel_packet* packet, bool* ready) {
  // *ready tells the caller whether *packet was filled. A false value with OK means more bytes are
  // needed.
  return vantorel::capi::demuxer_poll_packet(__func__, demuxer, packet, ready);
}

size_t vantorel_flv_demuxer_stream_count(vantorel_flv_demuxer* demuxer) {
  // The count is zero both for an FLV demuxer with no streams yet and when the guarded query
  // fails.
  return vantorel::capi::demuxer_stream_count(__func__, demuxer);
}

vantorel_container_status vantorel_flv_demuxer_stream_at(vantorel_flv_demuxer* demuxer,
                                                         size_t index, vantorel_stream_info* info) {
  return vantorel::capi::demuxer_stream_at(__func__, demuxer, index, info);
}

void vantorel_flv_demuxer_close(vantorel_flv_demuxer* demuxer) {
  // Closing goes through the same guarded close the other handle types use.
  vantorel::capi::guarded_close(__func__, demuxer);
}

}  // extern "C"
