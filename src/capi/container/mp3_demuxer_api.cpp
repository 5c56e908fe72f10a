// vantorel_mp3_demuxer_*: the demuxer family's exports over an MP3 demuxer.
// close, stream_count and stream_at are the shared ones the ADTS demuxer
// uses, under the MP3 names.
#include "capi/container/demuxer_family.h"
#include "capi/container/mp3_handles.h"
#include "vantorel/container.h"

using vantorel::Mp3Demuxer;

extern "C" {

// The Mp3Demuxer is wrapped in a one-alternative variant, so the demuxer family's templates serve
// it.
vantorel_mp3_demuxer* vantorel_mp3_demuxer_create(void) {
  return vantorel::capi::guarded_create<vantorel_mp3_demuxer>(
      __func__, [] { return new vantorel_mp3_demuxer(std::in_place_type<Mp3Demuxer>); });
}

vantorel_container_status vantorel_mp3_demuxer_push_bytes(vantorel_mp3_demuxer* demuxer,
                                                          const uint8_t* data, size_t length) {
  // The bytes are checked by data_ok and then pushed into the MP3 demuxer. push_bytes reports OK
  // once the work runs.
  return vantorel::capi::demuxer_push_bytes(__func__, demuxer, data, length);
}

vantorel_container_status vantorel_mp3_demuxer_poll_packet(vantorel_mp3_demuxer* demuxer,
                                                           vantorel_packet* packet, bool* ready) {
  // A false *ready together with OK means no whole packet is available yet.
  return vantorel::capi::demuxer_poll_packet(__func__, demuxer, packet, ready);
}

size_t vantorel_mp3_demuxer_stream_count(vantorel_mp3_demuxer* demuxer) {
  // Zero is returned both for no streams and for a query that cannot run.
  return vantorel::capi::demuxer_stream_count(__func__, demuxer);
}

vantorel_container_status vantorel_mp3_demuxer_stream_at(vantorel_mp3_demuxer* demuxer,
                                                         size_t index, vantorel_stream_info* info) {
  // An index past the stream list gives INVALID_ARGUMENT.
  return vantorel::capi::demuxer_stream_at(__func__, demuxer, index, info);
}

void vantorel_mp3_demuxer_close(vantorel_mp3_demuxer* demuxer) {
  // The handle is released through the guarded close shared by every handle type.
  vantorel::capi::guarded_close(__func__, demuxer);
}

}  // extern "C"
