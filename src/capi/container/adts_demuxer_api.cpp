// vantorel_adts_demuxer_*: the demuxer family's exports. close, stream_count
// and stream_at work on any elementary demuxer the handle holds.
#include "capi/container/container_codes.h"
#include "capi/container/elementary_handles.h"
#include "capi/records.h"
#include "vantorel/container.h"

using vantorel::AdtsDemuxer;
using vantorel::capi::caller_bytes;
using vantorel::capi::container_call;
using vantorel::capi::ElementaryDemuxer;

extern "C" {

vantorel_adts_demuxer* vantorel_adts_demuxer_create(void) {
  return vantorel::capi::guarded_create<vantorel_adts_demuxer>(
      __func__, [] { return new vantorel_adts_demuxer(std::in_place_type<AdtsDemuxer>); });
}

vantorel_container_status vantorel_adts_demuxer_push_bytes(vantorel_adts_demuxer* demuxer,
                                                           const uint8_t* data, size_t length) {
  return container_call(
      __func__, demuxer, true, vantorel::capi::data_ok(data, length), [&](ElementaryDemuxer& d) {
        std::visit([&](auto& format) { format.push_bytes(caller_bytes(data, length)); }, d);
        return VANTOREL_CONTAINER_OK;
      });
}

vantorel_container_status vantorel_adts_demuxer_poll_packet(vantorel_adts_demuxer* demuxer,
                                                            vantorel_packet* packet, bool* ready) {
  return container_call(
      __func__, demuxer, packet != nullptr && ready != nullptr, true, [&](ElementaryDemuxer& d) {
        auto next = std::visit([](auto& format) { return format.poll_packet(); }, d);
        if (next) vantorel::capi::packet_copy_out(std::move(*next), *packet);
        *ready = next.has_value();
        return VANTOREL_CONTAINER_OK;
      });
}

size_t vantorel_adts_demuxer_stream_count(vantorel_adts_demuxer* demuxer) {
  return vantorel::capi::guarded_query(__func__, demuxer, size_t{0}, [](ElementaryDemuxer& d) {
    return std::visit([](auto& format) { return format.streams().size(); }, d);
  });
}

vantorel_container_status vantorel_adts_demuxer_stream_at(vantorel_adts_demuxer* demuxer,
                                                          size_t index,
                                                          vantorel_stream_info* info) {
  return container_call(__func__, demuxer, info != nullptr, true, [&](ElementaryDemuxer& d) {
    const auto streams = std::visit([](auto& format) { return format.streams(); }, d);
    if (index >= streams.size()) return VANTOREL_CONTAINER_INVALID_ARGUMENT;
    vantorel::capi::stream_copy_out(streams[index], *info);
    return VANTOREL_CONTAINER_OK;
  });
}

void vantorel_adts_demuxer_close(vantorel_adts_demuxer* demuxer) {
  vantorel::capi::guarded_close(__func__, demuxer);
}

}  // extern "C"
