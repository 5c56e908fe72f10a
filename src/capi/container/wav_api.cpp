// vantorel_wav_muxer_* and vantorel_wav_parse. The muxer keeps every pushed
// byte until finish hands out the whole file; the parser keeps no state and
// so has no handle to poison.
#include <variant>

#include "capi/container/container_codes.h"
#include "capi/container/wav_handles.h"
#include "capi/guarded_call.h"
#include "capi/records.h"
#include "common/fault.h"
#include "container/wav/wav_parser.h"
#include "vantorel/container.h"

using vantorel::WavMuxer;
using vantorel::capi::container_call;
using WavMuxerObject = std::variant<WavMuxer>;

namespace {

// Both create exports end here, with operation set to the export's own name for guarded_create. A
// WavMuxer::create that yields nothing becomes a null handle.
vantorel_wav_muxer* create_muxer(const char* operation, uint8_t sample_format, uint16_t channels,
                                 uint32_t sample_rate, uint16_t bits_per_sample) {
  return vantorel::capi::guarded_create<vantorel_wav_muxer>(
      operation, [&]() -> vantorel_wav_muxer* {
        auto muxer = WavMuxer::create(sample_format, channels, sample_rate, bits_per_sample);
        if (!muxer) return nullptr;
        return new vantorel_wav_muxer(std::move(*muxer));
      });
}

}  // namespace

extern "C" {

vantorel_wav_muxer* vantorel_wav_muxer_create(uint32_t sample_rate, uint16_t channels,
                                              uint16_t bits_per_sample) {
  // Sample format 0 is passed. The order differs from the export's own: create_muxer takes format,
  // channels, rate, then bits.
  return create_muxer(__func__, 0, channels, sample_rate, bits_per_sample);
}

vantorel_wav_muxer* vantorel_wav_muxer_create_with_format(const vantorel_wav_format* format) {
  // A null format returns null at once, before any guarded call. Otherwise sample_format is
  // narrowed to its low byte, so 0x101 reaches the muxer as 1.
  if (format == nullptr) return nullptr;
  return create_muxer(__func__, static_cast<uint8_t>(format->sample_format), format->channels,
                      format->sample_rate, format->bits_per_sample);
}

vantorel_container_status vantorel_wav_muxer_push_packet(vantorel_wav_muxer* muxer,
                                                         const vantorel_packet* packet) {
  // With a null packet, payload_ok is true so the payload is never read, and the argument check
  // packet != nullptr alone rejects the call.
  const bool payload_ok = packet == nullptr || vantorel::capi::data_ok(packet->data, packet->size);
  return container_call(__func__, muxer, packet != nullptr, payload_ok, [&](WavMuxerObject& m) {
    auto pushed = std::get<WavMuxer>(m).push_payload(
        vantorel::capi::caller_bytes(packet->data, packet->size));
    // A payload the muxer refuses to take is reported as WRONG_STATE.
    return pushed ? VANTOREL_CONTAINER_OK : VANTOREL_CONTAINER_WRONG_STATE;
  });
}

vantorel_container_status vantorel_wav_muxer_finish(vantorel_wav_muxer* muxer, uint8_t** out_data,
                                                    size_t* out_length) {
  return container_call(__func__, muxer, out_data != nullptr && out_length != nullptr, true,
                        [&](WavMuxerObject& m) {
                          auto file = std::get<WavMuxer>(m).finish();
                          // When finish yields no file, both outputs are left untouched. Otherwise
                          // the buffer's ownership passes to the caller through out_data and
                          // out_length.
                          if (!file) return VANTOREL_CONTAINER_WRONG_STATE;
                          vantorel::capi::buffer_hand_out(file->release(), out_data, out_length);
                          return VANTOREL_CONTAINER_OK;
                        });
}

void vantorel_wav_muxer_close(vantorel_wav_muxer* muxer) {
  vantorel::capi::guarded_close(__func__, muxer);
}

vantorel_container_status vantorel_wav_parse(const uint8_t* data, size_t length,
                                             vantorel_stream_info* out_info,
                                             vantorel_packet* out_packet) {
  // There is no handle here, so the argument checks run before any trap and a bad pointer never
  // reaches the parser.
  if (out_info == nullptr || out_packet == nullptr) return VANTOREL_CONTAINER_INVALID_ARGUMENT;
  if (!vantorel::capi::data_ok(data, length)) return VANTOREL_CONTAINER_INVALID_ARGUMENT;
  vantorel_container_status status = VANTOREL_CONTAINER_OK;
  // trap_faults answers true when the body ran without a fault. status stays OK unless parsing
  // fails, and a trapped fault overrides it with FAULT.
  const bool trapped_nothing = vantorel::trap_faults(__func__, [&] {
    auto parsed = vantorel::parse_wav_stream(vantorel::capi::caller_bytes(data, length));
    if (!parsed) {
      status = VANTOREL_CONTAINER_WAV_FORMAT_ERROR;
      return;
    }
    // The info is copied before the packet is moved out. On a parse failure neither output is
    // written.
    vantorel::capi::stream_copy_out(parsed->info, *out_info);
    vantorel::capi::packet_copy_out(std::move(parsed->packet), *out_packet);
  });
  return trapped_nothing ? status : vantorel_container_status{VANTOREL_CONTAINER_FAULT};
}

}  // extern "C"
