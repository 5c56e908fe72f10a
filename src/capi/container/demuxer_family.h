// The exports every demuxer handle shares (push_bytes, poll_packet,
// stream_count, stream_at), written once for any handle whose object is a
// std::variant of format readers with push_bytes, poll_packet and streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <variant>

#include "capi/container/container_codes.h"
#include "capi/records.h"
#include "vantorel/container.h"

namespace vantorel::capi {

template <class H>
uint32_t demuxer_push_bytes(const char* operation, H* handle, const uint8_t* data,
                            std::size_t length) {
  // A null data pointer is judged only by data_ok together with length. push_bytes gives nothing
  // back, so the call reports OK whenever the frame runs the work.
  return container_call(operation, handle, true, data_ok(data, length), [&](auto& formats) {
    std::visit([&](auto& format) { format.push_bytes(caller_bytes(data, length)); }, formats);
    return VANTOREL_CONTAINER_OK;
  });
}

template <class H>
uint32_t demuxer_poll_packet(const char* operation, H* handle, vantorel_packet* packet,
                             bool* ready) {
  // Both packet and ready must be non-null before any format is polled.
  return container_call(operation, handle, packet != nullptr && ready != nullptr, true,
                        [&](auto& formats) {
                          auto next =
                              std::visit([](auto& format) { return format.poll_packet(); }, formats);
                          // The packet is written only when one is ready. Otherwise *packet is
                          // left as it was and *ready is false, and the call still returns OK.
                          if (next) packet_copy_out(std::move(*next), *packet);
                          *ready = next.has_value();
                          return VANTOREL_CONTAINER_OK;
                        });
}

template <class H>
std::size_t demuxer_stream_count(const char* operation, H* handle) {
  // Zero is the value guarded_query is given to fall back on, so a caller cannot tell a failed
  // query from a demuxer with no streams.
  return guarded_query(operation, handle, std::size_t{0}, [](auto& formats) {
    return std::visit([](auto& format) { return format.streams().size(); }, formats);
  });
}

template <class H>
uint32_t demuxer_stream_at(const char* operation, H* handle, std::size_t index,
                           vantorel_stream_info* info) {
  return container_call(operation, handle, info != nullptr, true, [&](auto& formats) {
    const auto streams = std::visit([](auto& format) { return format.streams(); }, formats);
    // The index is checked against the current list. With two streams, index 2 is refused and
    // *info is left untouched.
    if (index >= streams.size()) return VANTOREL_CONTAINER_INVALID_ARGUMENT;
    // The stream description is written into the caller's record only after the index check
    // passes.
    stream_copy_out(streams[index], *info);
    return VANTOREL_CONTAINER_OK;
  });
}

}  // namespace vantorel::capi
