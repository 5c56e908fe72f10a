// vantorel_ogg_muxer_*: the muxer family's exports over an OggMuxer. poll_bytes
// and flush are the shared ones of polled muxers.
#include <variant>

#include "capi/container/container_codes.h"
#include "capi/container/ogg_handles.h"
#include "capi/container/polled_muxer.h"
#include "capi/records.h"
#include "common/fault.h"
#include "vantorel/container.h"

using vantorel::OggMuxer;

extern "C" {

vantorel_ogg_muxer* vantorel_ogg_muxer_create(uint32_t serial) {
  return vantorel::capi::guarded_create<vantorel_ogg_muxer>(
      __func__, [&] { return new vantorel_ogg_muxer(std::in_place_type<OggMuxer>, serial); });
}

vantorel_container_status vantorel_ogg_muxer_push_packet(vantorel_ogg_muxer* muxer,
                                                         const vantorel_packet* packet) {
  const bool payload_ok = packet == nullptr || vantorel::capi::data_ok(packet->data, packet->size);
  return vantorel::capi::container_call(
      __func__, muxer, packet != nullptr, payload_ok, [&](std::variant<OggMuxer>& m) {
        // The page is written straight from the caller's bytes, so the
        // payload is borrowed for the call instead of copied first.
        const auto borrowed = vantorel::capi::packet_borrow_in(*packet);
        vantorel::ensure(borrowed.has_value(), "packet payload refused after its check");
        auto written = std::get<OggMuxer>(m).push_packet(*borrowed);
        return written ? VANTOREL_CONTAINER_OK : VANTOREL_CONTAINER_OGG_MUX_ERROR;
      });
}

vantorel_container_status vantorel_ogg_muxer_poll_bytes(vantorel_ogg_muxer* muxer, uint8_t** data,
                                                        size_t* length) {
  return vantorel::capi::polled_muxer_poll_bytes(__func__, muxer, data, length);
}

vantorel_container_status vantorel_ogg_muxer_flush(vantorel_ogg_muxer* muxer) {
  return vantorel::capi::polled_muxer_flush(muxer);
}

void vantorel_ogg_muxer_close(vantorel_ogg_muxer* muxer) {
  vantorel::capi::guarded_close(__func__, muxer);
}

}  // extern "C"
