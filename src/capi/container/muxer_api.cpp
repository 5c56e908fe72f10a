// vantorel_muxer_*: the generic muxer's exports. Every operation dispatches
// on the format the handle holds and checks its setup or writing state.
#include "capi/container/container_codes.h"
#include "capi/records.h"
#include "container/generic/muxer.h"
#include "container/mp4/header_writer.h"
#include "vantorel/container.h"

using vantorel::MallocBuffer;
using vantorel::Mp4MuxError;
using vantorel::Mp4MuxerAdapter;
using vantorel::Muxer;
using vantorel::StreamKind;
using vantorel::WebmAdapterError;
using vantorel::WebmMuxerAdapter;
using vantorel::capi::container_call;

// The handle's object is a Muxer variant holding either the MP4 or the WebM adapter. Each export
// below visits it.
struct vantorel_muxer : vantorel::capi::Handle<Muxer> {
  using Handle::Handle;
};

namespace {

// Every Mp4MuxError enumerator is listed. The return after the switch is reached only for a value
// outside them.
vantorel_container_status mp4_status(Mp4MuxError error) {
  switch (error) {
    case Mp4MuxError::DuplicateTrack:
      return VANTOREL_CONTAINER_DUPLICATE_TRACK;
    case Mp4MuxError::UnknownTrack:
      return VANTOREL_CONTAINER_UNKNOWN_TRACK;
    case Mp4MuxError::SampleTooLarge:
      return VANTOREL_CONTAINER_SAMPLE_TOO_LARGE;
    case Mp4MuxError::UnsupportedCodec:
      return VANTOREL_CONTAINER_UNSUPPORTED_CODEC;
    case Mp4MuxError::InvalidTrack:
      return VANTOREL_CONTAINER_INVALID_ARGUMENT;
  }
  // An out-of-range error value falls into the generic format error.
  return VANTOREL_CONTAINER_FORMAT_ERROR_2;
}

// Every refusal of the WebM muxer itself is one status; the adapter's own
// refusals have theirs.
vantorel_container_status webm_status(const WebmAdapterError& error) {
  // There is one overload for each WebmAdapterError alternative. An alternative left without an
  // overload stops std::visit from compiling.
  struct Mapping {
    vantorel_container_status operator()(const vantorel::WebmMuxError&) const {
      return VANTOREL_CONTAINER_WEBM_MUX_ERROR;
    }
    vantorel_container_status operator()(const vantorel::WebmUnsupportedCodec&) const {
      return VANTOREL_CONTAINER_UNSUPPORTED_CODEC;
    }
    vantorel_container_status operator()(const vantorel::WebmUnknownTrack&) const {
      return VANTOREL_CONTAINER_NO_SUCH_TRACK;
    }
    vantorel_container_status operator()(const vantorel::WebmInvalidTrack&) const {
      return VANTOREL_CONTAINER_INVALID_ARGUMENT;
    }
  };
  return std::visit(Mapping{}, error);
}

// These two overloads let status_of pick the mapping from the error type of whichever adapter
// answered.
vantorel_container_status status_of_error(Mp4MuxError error) { return mp4_status(error); }
vantorel_container_status status_of_error(const WebmAdapterError& error) {
  return webm_status(error);
}

// The visited lambdas below call this template for any adapter result. It turns success into OK
// and sends each error through its format's mapping.
template <class T, class E>
vantorel_container_status status_of(const std::expected<T, E>& result) {
  return result ? vantorel_container_status{VANTOREL_CONTAINER_OK}
                : status_of_error(result.error());
}

// The largest codec configuration a format's tracks take.
std::size_t max_codec_config(const Muxer& muxer) {
  // Any alternative other than WebM uses the MP4 limit.
  return std::holds_alternative<WebmMuxerAdapter>(muxer) ? vantorel::kMaxWebmCodecPrivate
                                                         : vantorel::kMaxMp4CodecConfig;
}

// begun divides the muxer's life into a setup phase and a writing phase. Tracks are added only
// before it, while packets, polling and flushing only after it.
bool begun(const Muxer& muxer) {
  return std::visit([](const auto& format) { return format.begun(); }, muxer);
}

vantorel_container_status add_track(const char* operation, vantorel_muxer* muxer,
                                    const vantorel_track_config* config, StreamKind kind) {
  const bool bytes_ok =
      config == nullptr || vantorel::capi::data_ok(config->codec_config, config->codec_config_size);
  return container_call(
      operation, muxer, config != nullptr, bytes_ok, [&](Muxer& m) -> vantorel_container_status {
    // Adding a track after vantorel_muxer_begin is refused with WRONG_STATE.
    if (begun(m)) return VANTOREL_CONTAINER_WRONG_STATE;
    // Refused before the caller's bytes are copied.
    if (config->codec_config_size > max_codec_config(m)) {
      // With the format limit as L, a configuration of exactly L bytes passes this check and one
      // of L + 1 is refused.
      return VANTOREL_CONTAINER_INVALID_ARGUMENT;
    }
    auto info = vantorel::capi::track_config_copy_in(*config, kind);
    // The copied info is moved into the adapter, and its result is mapped by status_of.
    return std::visit(
        [&](auto& format) { return status_of(format.add_track(std::move(*info))); }, m);
  });
}

}  // namespace

extern "C" {

vantorel_muxer* vantorel_muxer_create(void) {
  return vantorel::capi::guarded_create<vantorel_muxer>(
      __func__, [] { return new vantorel_muxer(std::in_place_type<Mp4MuxerAdapter>); });
}

vantorel_muxer* vantorel_muxer_create_for_format(uint32_t format) {
  // Any value other than VANTOREL_MUXER_FORMAT_WEBM, unknown values included, gives the MP4 muxer.
  if (format != VANTOREL_MUXER_FORMAT_WEBM) return vantorel_muxer_create();
  return vantorel::capi::guarded_create<vantorel_muxer>(
      __func__, [] { return new vantorel_muxer(std::in_place_type<WebmMuxerAdapter>); });
}

vantorel_muxer* vantorel_muxer_create_with_fragment_batch(size_t n) {
  return vantorel::capi::guarded_create<vantorel_muxer>(__func__, [n] {
    // The MP4 adapter is built from with_fragment_batch(n) instead of default-constructed. Only
    // MP4 gets this option.
    return new vantorel_muxer(std::in_place_type<Mp4MuxerAdapter>,
                              Mp4MuxerAdapter::with_fragment_batch(n));
  });
}

vantorel_container_status vantorel_muxer_add_audio_track(vantorel_muxer* muxer,
                                                         const vantorel_track_config* config) {
  return add_track(__func__, muxer, config, StreamKind::Audio);
}

vantorel_container_status vantorel_muxer_add_video_track(vantorel_muxer* muxer,
                                                         const vantorel_track_config* config) {
  return add_track(__func__, muxer, config, StreamKind::Video);
}

vantorel_container_status vantorel_muxer_begin(vantorel_muxer* muxer) {
  return container_call(__func__, muxer, true, true, [](Muxer& m) {
    // begin can succeed only once per handle. A second call gets WRONG_STATE.
    if (begun(m)) return VANTOREL_CONTAINER_WRONG_STATE;
    std::visit([](auto& format) { format.begin(); }, m);
    return VANTOREL_CONTAINER_OK;
  });
}

vantorel_container_status vantorel_muxer_push_packet(vantorel_muxer* muxer,
                                                     const vantorel_packet* packet) {
  const bool payload_ok = packet == nullptr || vantorel::capi::data_ok(packet->data, packet->size);
  return container_call(
      __func__, muxer, packet != nullptr, payload_ok, [&](Muxer& m) -> vantorel_container_status {
    // Packets pushed before begin are refused without being read.
    if (!begun(m)) return VANTOREL_CONTAINER_WRONG_STATE;
    // Both muxers copy (or convert) the payload into their pending output
    // before they return, so the caller's bytes are only borrowed for the call.
    auto internal = vantorel::capi::packet_borrow_in(*packet);
    // Each adapter's push result is mapped by its own error mapping through status_of.
    return std::visit([&](auto& format) { return status_of(format.push_packet(*internal)); }, m);
  });
}

vantorel_container_status vantorel_muxer_poll_bytes(vantorel_muxer* muxer, uint8_t** data,
                                                    size_t* length) {
  return container_call(
      __func__, muxer, data != nullptr && length != nullptr, true, [&](Muxer& m) {
        // Polling before begin is refused. After begin, a call with nothing pending still returns
        // OK.
        if (!begun(m)) return VANTOREL_CONTAINER_WRONG_STATE;
        // The muxer's own buffer moves into the fresh one, so the bytes are
        // handed out without a copy.
        MallocBuffer out;
        std::visit([&](auto& format) { format.poll_bytes(out); }, m);
        // The released buffer goes to the caller through data and length.
        vantorel::capi::buffer_hand_out(out.release(), data, length);
        return VANTOREL_CONTAINER_OK;
      });
}

vantorel_container_status vantorel_muxer_flush(vantorel_muxer* muxer) {
  return container_call(__func__, muxer, true, true, [](Muxer& m) {
    // Flushing before begin is refused with WRONG_STATE.
    if (!begun(m)) return VANTOREL_CONTAINER_WRONG_STATE;
    std::visit([](auto& format) { format.flush(); }, m);
    return VANTOREL_CONTAINER_OK;
  });
}

void vantorel_muxer_close(vantorel_muxer* muxer) {
  vantorel::capi::guarded_close(__func__, muxer);
}

}  // extern "C"
