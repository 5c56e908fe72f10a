// The exports a polled muxer handle shares (poll_bytes and flush), written
// once for any handle whose object is a std::variant of muxers that collect
// their output until take_output() hands it over and hold nothing back, so
// that flush has no work to do. close is guarded_close.
#pragma once

#include <cstddef>
#include <cstdint>
#include <variant>

#include "capi/container/container_codes.h"
#include "capi/records.h"
#include "vantorel/container.h"

namespace vantorel::capi {

template <class H>
uint32_t polled_muxer_poll_bytes(const char* operation, H* handle, uint8_t** data,
                                 std::size_t* length) {
  return container_call(
      operation, handle, data != nullptr && length != nullptr, true, [&](auto& formats) {
        auto run = std::visit([](auto& format) { return format.take_output(); }, formats);
        buffer_hand_out(run, data, length);
        return VANTOREL_CONTAINER_OK;
      });
}

// Nothing is held back, so there is no work to trap: only the argument and
// poisoned checks.
template <class H>
uint32_t polled_muxer_flush(H* handle) {
  if (handle == nullptr) return VANTOREL_CONTAINER_INVALID_ARGUMENT;
  if (handle->poisoned) return VANTOREL_CONTAINER_POISONED;
  return VANTOREL_CONTAINER_OK;
}

}  // namespace vantorel::capi
