// vantorel_mp3_muxer_*: each write_frame call hands out one whole frame; the
// muxer keeps no output of its own.
#include "capi/container/container_codes.h"
#include "capi/container/mp3_handles.h"
#include "capi/records.h"
#include "common/malloc_buffer.h"
#include "vantorel/container.h"

using vantorel::MallocBuffer;
using vantorel::Mp3ErrorKind;
using vantorel::Mp3Muxer;
using vantorel::capi::container_call;

namespace {

// Only a payload-length mismatch has its own status. Every other MP3 refusal becomes
// VANTOREL_CONTAINER_FORMAT_ERROR_2.
vantorel_container_status mp3_status(Mp3ErrorKind kind) {
  return kind == Mp3ErrorKind::PayloadLengthMismatch
             ? VANTOREL_CONTAINER_MP3_PAYLOAD_LENGTH_MISMATCH
             : VANTOREL_CONTAINER_FORMAT_ERROR_2;
}

}  // namespace

extern "C" {

vantorel_mp3_muxer* vantorel_mp3_muxer_create(const vantorel_mp3_muxer_config* config) {
  // A null config returns nullptr before guarded_create runs, so no handle is made.
  if (config == nullptr) return nullptr;
  return vantorel::capi::guarded_create<vantorel_mp3_muxer>(__func__, [&]() -> vantorel_mp3_muxer* {
    // version and channel_mode are read as their low bytes.
    auto muxer = Mp3Muxer::create(static_cast<uint8_t>(config->version), config->bitrate_kbps,
                                  config->sample_rate, static_cast<uint8_t>(config->channel_mode));
    // Mp3Muxer::create can refuse the combination of version, bitrate, sample rate and channel
    // mode. The export then returns nullptr.
    if (!muxer) return nullptr;
    return new vantorel_mp3_muxer(std::move(*muxer));
  });
}

// Each call builds one frame from the given payload, and padding is passed through to the frame
// writer unchanged.
vantorel_container_status vantorel_mp3_muxer_write_frame(vantorel_mp3_muxer* muxer,
                                                         const uint8_t* payload, size_t length,
                                                         bool padding, uint8_t** data,
                                                         size_t* data_length) {
  // data and data_length must both be non-null. The payload with its length is judged by data_ok.
  return container_call(__func__, muxer, data != nullptr && data_length != nullptr,
                        vantorel::capi::data_ok(payload, length), [&](std::variant<Mp3Muxer>& m) {
                          MallocBuffer frame;
                          auto written = std::get<Mp3Muxer>(m).write_frame(
                              vantorel::capi::caller_bytes(payload, length), padding, frame);
                          // A refused payload hands out the empty run.
                          vantorel::capi::buffer_hand_out(frame.release(), data, data_length);
                          // A refused payload still returns data and length, set to the empty run,
                          // together with the mapped status.
                          return written ? vantorel_container_status{VANTOREL_CONTAINER_OK}
                                         : mp3_status(written.error().kind);
                        });
}

void vantorel_mp3_muxer_close(vantorel_mp3_muxer* muxer) {
  vantorel::capi::guarded_close(__func__, muxer);
}

}  // extern "C"
