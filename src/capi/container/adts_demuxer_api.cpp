// vantorel_adts_demuxer_*: the demuxer family's exports. close, stream_count
// and stream_at work on any elementary demuxer the handle holds.
#include "capi/container/demuxer_family.h"
#include "capi/container/elementary_handles.h"
#include "vantorel/container.h"

using vantorel::AdtsDemuxer;

extern "C" {

vantorel_adts_demuxer* vantorel_adts_demuxer_create(void) {
  // The lambda builds the handle with an AdtsDemuxer constructed in place (std::in_place_type
  // picks that alternative), so guarded_create runs the allocation itself instead of receiving an
  // object already made.
  return vantorel::capi::guarded_create<vantorel_adts_demuxer>(
      __func__, [] { return new vantorel_adts_demuxer(std::in_place_type<AdtsDemuxer>); });
}

vantorel_container_status vantorel_adts_demuxer_push_bytes(vantorel_adts_demuxer* demuxer,
                                                           const uint8_t* data, size_t length) {
  // Push, poll, count and lookup forward to the shared demuxer_* helpers with this export's name,
  // so the argument checks and status answers come from those helpers rather than from this file.
  return vantorel::capi::demuxer_push_bytes(__func__, demuxer, data, length);
}

vantorel_container_status vantorel_adts_demuxer_poll_packet(vantorel_adts_demuxer* demuxer,
                                                            vantorel_packet* packet,
                                                            bool* ready) {
  return vantorel::capi::demuxer_poll_packet(__func__, demuxer, packet, ready);
}

size_t vantorel_adts_demuxer_stream_count(vantorel_adts_demuxer* demuxer) {
  return vantorel::capi::demuxer_stream_count(__func__, demuxer);
}

vantorel_container_status vantorel_adts_demuxer_stream_at(vantorel_adts_demuxer* demuxer,
                                                          size_t index,
                                                          vantorel_stream_info* info) {
  return vantorel::capi::demuxer_stream_at(__func__, demuxer, index, info);
}

void vantorel_adts_demuxer_close(vantorel_adts_demuxer* demuxer) {
  // Release goes through guarded_close, the counterpart of guarded_create, again passing the
  // export's name.
  vantorel::capi::guarded_close(__func__, demuxer);
}

}  // extern "C"
