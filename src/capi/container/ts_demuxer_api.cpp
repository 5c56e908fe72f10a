// vantorel_ts_demuxer_*: the demuxer family's exports, plus finish, which
// hands out the PES packets still being assembled as one array.
#include <cstdlib>
#include <utility>
#include <variant>
#include <vector>

#include "capi/container/demuxer_family.h"
#include "capi/container/ts_demuxer_handle.h"
#include "vantorel/container.h"

using vantorel::TsDemuxer;

namespace {

// The packets copied out into one malloc'd array of records.
vantorel_packet* copy_out_all(std::vector<vantorel::Packet>&& packets) {
  // calloc zeroes every record before it is filled. The caller never comes here with an empty
  // vector, so no zero-sized block is asked for. On failure, out_of_memory gets the byte count
  // that was wanted, for example 3 packets times sizeof(vantorel_packet).
  auto* array = static_cast<vantorel_packet*>(std::calloc(packets.size(), sizeof(vantorel_packet)));
  if (array == nullptr) vantorel::out_of_memory(packets.size() * sizeof(vantorel_packet));
  for (std::size_t i = 0; i < packets.size(); ++i) {
    // Each packet is moved into its record, so the array now owns the packet contents and must be
    // given back through vantorel_ts_demuxer_finish_free.
    vantorel::capi::packet_copy_out(std::move(packets[i]), array[i]);
  }
  return array;
}

}  // namespace

extern "C" {

// The handle's variant is built with a TsDemuxer in place, and guarded_create gets the export's
// own name to report any fault under.
vantorel_ts_demuxer* vantorel_ts_demuxer_create(void) {
  return vantorel::capi::guarded_create<vantorel_ts_demuxer>(
      __func__, [] { return new vantorel_ts_demuxer(std::in_place_type<TsDemuxer>); });
}

vantorel_container_status vantorel_ts_demuxer_push_bytes(vantorel_ts_demuxer* demuxer,
                                                         const uint8_t* data, size_t length) {
  return vantorel::capi::demuxer_push_bytes(__func__, demuxer, data, length);
}

vantorel_container_status vantorel_ts_demuxer_poll_packet(vantorel_ts_demuxer* demuxer,
                                                          vantorel_packet* packet, bool* ready) {
  return vantorel::capi::demuxer_poll_packet(__func__, demuxer, packet, ready);
}

size_t vantorel_ts_demuxer_stream_count(vantorel_ts_demuxer* demuxer) {
  return vantorel::capi::demuxer_stream_count(__func__, demuxer);
}

vantorel_container_status vantorel_ts_demuxer_stream_at(vantorel_ts_demuxer* demuxer, size_t index,
                                                        vantorel_stream_info* info) {
  return vantorel::capi::demuxer_stream_at(__func__, demuxer, index, info);
}

vantorel_container_status vantorel_ts_demuxer_finish(vantorel_ts_demuxer* demuxer,
                                                     vantorel_packet** packets, size_t* count) {
  return vantorel::capi::container_call(
      __func__, demuxer, packets != nullptr && count != nullptr, true, [&](auto& formats) {
        std::vector<vantorel::Packet> flushed = std::get<TsDemuxer>(formats).finish();
        // The size is read before the vector is moved away. An empty result gives a null array and
        // a count of 0, so the caller has nothing to free.
        const std::size_t flushed_count = flushed.size();
        *packets = flushed.empty() ? nullptr : copy_out_all(std::move(flushed));
        *count = flushed_count;
        return VANTOREL_CONTAINER_OK;
      });
}

// Takes the array and count that finish handed out, and does nothing for a null array or a count
// of 0. Each record's contents are freed before the array itself.
void vantorel_ts_demuxer_finish_free(vantorel_packet* packets, size_t count) {
  if (packets == nullptr || count == 0) return;
  for (size_t i = 0; i < count; ++i) vantorel_packet_free(&packets[i]);
  std::free(packets);
}

void vantorel_ts_demuxer_close(vantorel_ts_demuxer* demuxer) {
  vantorel::capi::guarded_close(__func__, demuxer);
}

}  // extern "C"
