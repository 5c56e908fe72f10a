// vantorel_adts_muxer_*: the muxer family's exports. flush and close work on
// any polled muxer the handle holds.
#include "capi/container/container_codes.h"
#include "capi/container/elementary_handles.h"
#include "capi/container/polled_muxer.h"
#include "capi/records.h"
#include "vantorel/container.h"

using vantorel::AdtsErrorKind;
using vantorel::AdtsMuxer;
using vantorel::capi::container_call;
using vantorel::capi::PolledMuxer;

namespace {

// Only PayloadTooLarge has a status of its own; every other ADTS refusal kind becomes
// VANTOREL_CONTAINER_FORMAT_ERROR_2.
vantorel_container_status adts_status(AdtsErrorKind kind) {
  return kind == AdtsErrorKind::PayloadTooLarge ? VANTOREL_CONTAINER_ADTS_PAYLOAD_TOO_LARGE
                                                : VANTOREL_CONTAINER_FORMAT_ERROR_2;
}

}  // namespace

extern "C" {

vantorel_adts_muxer* vantorel_adts_muxer_create(uint32_t sample_rate, uint32_t channels) {
  return vantorel::capi::guarded_create<vantorel_adts_muxer>(
      __func__, [&]() -> vantorel_adts_muxer* {
        // AdtsMuxer::create can refuse the sample rate and channel pair. When it does, the lambda
        // yields nullptr and no handle is built.
        auto muxer = AdtsMuxer::create(sample_rate, channels);
        if (!muxer) return nullptr;
        // The created muxer is moved into the handle, which holds it as the AdtsMuxer alternative
        // of PolledMuxer. The shared flush and close below depend on that.
        return new vantorel_adts_muxer(std::move(*muxer));
      });
}

vantorel_container_status vantorel_adts_muxer_push_packet(vantorel_adts_muxer* muxer,
                                                          const vantorel_packet* packet) {
  // The packet is dereferenced only when it is non-null. A null packet leaves payload_ok true, so
  // container_call reports it through the pointers_ok argument instead.
  const bool payload_ok = packet == nullptr || vantorel::capi::data_ok(packet->data, packet->size);
  return container_call(__func__, muxer, packet != nullptr, payload_ok, [&](PolledMuxer& m) {
    // Only the payload is used, and it is written straight from the caller's
    // bytes into the pending output.
    auto written = std::get<AdtsMuxer>(m).push_payload(
        vantorel::capi::caller_bytes(packet->data, packet->size));
    // A successful push leaves the bytes pending in the muxer until poll_bytes takes them. A
    // refusal is turned into a status through adts_status.
    return written ? vantorel_container_status{VANTOREL_CONTAINER_OK}
                   : adts_status(written.error().kind);
  });
}

vantorel_container_status vantorel_adts_muxer_poll_bytes(vantorel_adts_muxer* muxer, uint8_t** data,
                                                         size_t* length) {
  // The shared polled-muxer path hands out whatever output the muxer has pending.
  return vantorel::capi::polled_muxer_poll_bytes(__func__, muxer, data, length);
}

vantorel_container_status vantorel_adts_muxer_flush(vantorel_adts_muxer* muxer) {
  return vantorel::capi::polled_muxer_flush(muxer);
}

void vantorel_adts_muxer_close(vantorel_adts_muxer* muxer) {
  vantorel::capi::guarded_close(__func__, muxer);
}

}  // extern "C"
