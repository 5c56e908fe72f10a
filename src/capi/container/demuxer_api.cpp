// vantorel_demuxer_*: the generic demuxer's exports. Every operation
// dispatches on the format the handle holds.
#include <type_traits>

#include "capi/container/container_codes.h"
#include "capi/records.h"
#include "container/generic/demuxer.h"
#include "vantorel/container.h"

using vantorel::Demuxer;
using vantorel::Mp4DemuxerAdapter;
using vantorel::capi::container_call;

struct vantorel_demuxer : vantorel::capi::Handle<Demuxer> {
  using Handle::Handle;
};

extern "C" {

vantorel_demuxer* vantorel_demuxer_create(void) {
  return vantorel::capi::guarded_create<vantorel_demuxer>(
      __func__, [] { return new vantorel_demuxer(std::in_place_type<Mp4DemuxerAdapter>); });
}

vantorel_demuxer* vantorel_demuxer_create_for_format(uint32_t format) {
  // WebM is not built yet; rather than handing out an MP4 reader for it, the
  // request is refused.
  if (format == VANTOREL_DEMUXER_FORMAT_WEBM) return nullptr;
  return vantorel_demuxer_create();
}

vantorel_container_status vantorel_demuxer_push_bytes(vantorel_demuxer* demuxer,
                                                      const uint8_t* data, size_t length) {
  return container_call(__func__, demuxer, true, vantorel::capi::data_ok(data, length),
                        [&](Demuxer& d) {
                          std::visit(
                              [&](auto& format) {
                                format.push_bytes(vantorel::capi::caller_bytes(data, length));
                              },
                              d);
                          return VANTOREL_CONTAINER_OK;
                        });
}

vantorel_container_status vantorel_demuxer_poll_packet(vantorel_demuxer* demuxer,
                                                       vantorel_packet* packet, bool* ready) {
  return container_call(
      __func__, demuxer, packet != nullptr && ready != nullptr, true, [&](Demuxer& d) {
        auto next = std::visit([](auto& format) { return format.poll_packet(); }, d);
        if (next) vantorel::capi::packet_copy_out(std::move(*next), *packet);
        *ready = next.has_value();
        return VANTOREL_CONTAINER_OK;
      });
}

size_t vantorel_demuxer_stream_count(vantorel_demuxer* demuxer) {
  return vantorel::capi::guarded_query(__func__, demuxer, size_t{0}, [](Demuxer& d) {
    return std::visit([](auto& format) { return format.streams().size(); }, d);
  });
}

vantorel_container_status vantorel_demuxer_stream_at(vantorel_demuxer* demuxer, size_t index,
                                                     vantorel_stream_info* info) {
  return container_call(__func__, demuxer, info != nullptr, true, [&](Demuxer& d) {
    const auto streams = std::visit([](auto& format) { return format.streams(); }, d);
    if (index >= streams.size()) return VANTOREL_CONTAINER_INVALID_ARGUMENT;
    vantorel::capi::stream_copy_out(streams[index], *info);
    return VANTOREL_CONTAINER_OK;
  });
}

vantorel_container_status vantorel_demuxer_set_decryption_key(vantorel_demuxer* demuxer,
                                                              const uint8_t* key,
                                                              size_t length) {
  if (demuxer == nullptr) return VANTOREL_CONTAINER_INVALID_ARGUMENT;
  if (demuxer->poisoned) return VANTOREL_CONTAINER_POISONED;
  if (key == nullptr || length != 16) return VANTOREL_CONTAINER_INVALID_ARGUMENT;
  auto* mp4 = std::get_if<Mp4DemuxerAdapter>(&demuxer->object);
  if (mp4 == nullptr) return VANTOREL_CONTAINER_WRONG_STATE;
  mp4->set_key(std::span<const uint8_t, 16>(key, 16));
  return VANTOREL_CONTAINER_OK;
}

vantorel_container_status vantorel_demuxer_clear_decryption_key(vantorel_demuxer* demuxer) {
  if (demuxer == nullptr) return VANTOREL_CONTAINER_INVALID_ARGUMENT;
  if (demuxer->poisoned) return VANTOREL_CONTAINER_POISONED;
  auto* mp4 = std::get_if<Mp4DemuxerAdapter>(&demuxer->object);
  if (mp4 == nullptr) return VANTOREL_CONTAINER_WRONG_STATE;
  mp4->clear_key();
  return VANTOREL_CONTAINER_OK;
}

void vantorel_demuxer_close(vantorel_demuxer* demuxer) {
  vantorel::capi::guarded_close(__func__, demuxer);
}

}  // extern "C"
