#include "device/pipewire_mic_worker.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/param/format-utils.h>
#include <spa/pod/builder.h>

#include <array>
#include <mutex>
#include <span>
#include <utility>

#include "common/fault.h"
#include "common/stream_info.h"
#include "device/pcm_chunk.h"

namespace vantorel {
namespace {

// libpipewire's start-up is not safe when two threads run it at once (its
// global initialisation, plugin loading and first connection share state
// without locks), and neither is its teardown. Every microphone worker runs
// its set-up up to the stream's connect, and its teardown, under this lock.
std::mutex& pipewire_setup_mutex() {
  static std::mutex mutex;
  return mutex;
}

// The user data of the stream's callbacks.
struct MicrophoneStreamState {
  std::optional<ReadySender> ready;  // until the first format is reported
  SharedFrameQueue<AudioFrame> queue;
  spa_audio_info_raw format{};  // sample format 0, rate 0, channels 0 until negotiated
  TimeBase time_base;
  int64_t sample_count = 0;
  pw_stream* stream = nullptr;
  pw_main_loop* main_loop = nullptr;
  // Set once close has asked the loop to quit: what the stream does from
  // then on is part of the stop, not a failure.
  bool stopping = false;
  // Set when the capture ended on a failure, possibly before the loop runs.
  bool failed = false;
};

// What the worker made, released in reverse order of making.
struct PipewireObjects {
  pw_main_loop* main_loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  spa_source* control_source = nullptr;
  spa_hook core_listener{};
  bool core_listening = false;
  pw_stream* stream = nullptr;
  spa_hook listener{};
  bool listening = false;

  PipewireObjects() = default;
  PipewireObjects(const PipewireObjects&) = delete;
  PipewireObjects& operator=(const PipewireObjects&) = delete;

  ~PipewireObjects() {
    std::lock_guard lock(pipewire_setup_mutex());
    if (listening) spa_hook_remove(&listener);
    if (stream != nullptr) pw_stream_destroy(stream);
    if (control_source != nullptr)
      pw_loop_destroy_source(pw_main_loop_get_loop(main_loop), control_source);
    if (core_listening) spa_hook_remove(&core_listener);
    if (core != nullptr) pw_core_disconnect(core);
    if (context != nullptr) pw_context_destroy(context);
    if (main_loop != nullptr) pw_main_loop_destroy(main_loop);
  }
};

struct TerminateData {
  MicrophoneStreamState* state;
  const ControlChannel* control;
};

void on_terminate(void* data, int /*fd*/, uint32_t /*mask*/) {
  const auto& terminate = *static_cast<TerminateData*>(data);
  if (terminate.control->take_terminates() == 0) return;
  terminate.state->stopping = true;
  pw_main_loop_quit(terminate.state->main_loop);
}

// Ends the capture on a failure (the server went away, the stream broke, a
// callback faulted): an opener still waiting is answered BackendFailure,
// a poller gets the frames queued so far and then BackendFailure, and the
// loop quits so that the worker tears down. Nothing happens during a stop.
void end_capture(MicrophoneStreamState& state) {
  if (state.stopping) return;
  state.failed = true;
  trap_faults("microphone failure", [&] {
    state.queue->end_with(DeviceError::BackendFailure);
    if (state.ready) {
      ReadySender sender = std::move(*state.ready);
      state.ready.reset();
      sender.send(std::unexpected(DeviceError::BackendFailure));
    }
  });
  pw_main_loop_quit(state.main_loop);
}

// A stream in the error state, or unconnected without a stop (its node was
// removed, or the connection to the server was lost), delivers nothing
// more.
void on_state_changed(void* data, pw_stream_state /*old*/, pw_stream_state now,
                      const char* /*error*/) {
  if (now == PW_STREAM_STATE_ERROR || now == PW_STREAM_STATE_UNCONNECTED) {
    end_capture(*static_cast<MicrophoneStreamState*>(data));
  }
}

// An error on the core object itself is an error of the connection to the
// server (a server that went away reports EPIPE); errors of other objects
// reach the stream through its own state.
void on_core_error(void* data, uint32_t id, int /*seq*/, int /*res*/, const char* /*message*/) {
  if (id == PW_ID_CORE) end_capture(*static_cast<MicrophoneStreamState*>(data));
}

StreamInfo negotiated_info(const spa_audio_info_raw& format, TimeBase time_base) {
  const uint16_t channels =
      format.channels > kMaxFrameChannels ? 0 : static_cast<uint16_t>(format.channels);
  return StreamInfo::audio(Codec::Pcm, 0, time_base, format.rate, channels);
}

void on_param_changed(void* data, uint32_t id, const spa_pod* param) {
  auto& state = *static_cast<MicrophoneStreamState*>(data);
  if (id != SPA_PARAM_Format || param == nullptr) return;
  uint32_t media_type = 0;
  uint32_t media_subtype = 0;
  if (spa_format_parse(param, &media_type, &media_subtype) < 0) return;
  if (media_type != SPA_MEDIA_TYPE_audio || media_subtype != SPA_MEDIA_SUBTYPE_raw) return;
  spa_audio_info_raw parsed{};
  if (spa_format_audio_raw_parse(param, &parsed) < 0) return;
  state.format = parsed;
  if (!state.ready) return;
  const bool reported = trap_faults("microphone format", [&] {
    ReadySender sender = std::move(*state.ready);
    state.ready.reset();
    sender.send(negotiated_info(state.format, state.time_base));
  });
  if (!reported) end_capture(state);
}

void on_process(void* data) {
  auto& state = *static_cast<MicrophoneStreamState*>(data);
  pw_buffer* buffer = pw_stream_dequeue_buffer(state.stream);
  if (buffer == nullptr) return;
  const spa_buffer* block = buffer->buffer;
  if (block != nullptr && block->n_datas > 0 && block->datas[0].data != nullptr &&
      block->datas[0].chunk != nullptr) {
    const spa_data& first = block->datas[0];
    const PcmChunk chunk{
        .mapped = {static_cast<const uint8_t*>(first.data), first.maxsize},
        .offset = first.chunk->offset,
        .size = first.chunk->size,
    };
    const bool delivered = trap_faults("microphone process", [&] {
      auto frame = audio_frame_from_chunk(chunk, state.format.channels, state.format.rate,
                                          state.sample_count);
      if (!frame) return;
      const int64_t frames = frame->duration;
      state.queue->push(std::move(*frame));
      state.sample_count = advance_sample_count(state.sample_count, frames);
    });
    if (!delivered) end_capture(state);
  }
  pw_stream_queue_buffer(state.stream, buffer);
}

pw_stream_events stream_events() {
  pw_stream_events events{};
  events.version = PW_VERSION_STREAM_EVENTS;
  events.state_changed = on_state_changed;
  events.param_changed = on_param_changed;
  events.process = on_process;
  return events;
}

pw_core_events core_events() {
  pw_core_events events{};
  events.version = PW_VERSION_CORE_EVENTS;
  events.error = on_core_error;
  return events;
}

// The one format the stream offers: raw audio in 32-bit little-endian
// floats; rate, channel count and positions are the server's choice.
const spa_pod* build_format(std::span<uint8_t> storage) {
  spa_pod_builder builder{};
  spa_pod_builder_init(&builder, storage.data(), static_cast<uint32_t>(storage.size()));
  spa_pod_frame frame{};
  if (spa_pod_builder_push_object(&builder, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat) <
          0 ||
      spa_pod_builder_prop(&builder, SPA_FORMAT_mediaType, 0) < 0 ||
      spa_pod_builder_id(&builder, SPA_MEDIA_TYPE_audio) < 0 ||
      spa_pod_builder_prop(&builder, SPA_FORMAT_mediaSubtype, 0) < 0 ||
      spa_pod_builder_id(&builder, SPA_MEDIA_SUBTYPE_raw) < 0 ||
      spa_pod_builder_prop(&builder, SPA_FORMAT_AUDIO_format, 0) < 0 ||
      spa_pod_builder_id(&builder, SPA_AUDIO_FORMAT_F32_LE) < 0) {
    return nullptr;
  }
  return static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &frame));
}

// Steps 1 to 7 of the worker: everything up to the stream's connect. False
// when a step failed; what was made is in `made` and released by it.
bool set_up(PipewireObjects& made, MicrophoneStreamState& state, TerminateData& terminate,
            const pw_stream_events& events, const pw_core_events& connection_events,
            const MicrophoneThreadContext& context) {
  std::lock_guard lock(pipewire_setup_mutex());
  pw_init(nullptr, nullptr);
  made.main_loop = pw_main_loop_new(nullptr);
  if (made.main_loop == nullptr) return false;
  state.main_loop = made.main_loop;
  pw_loop* loop = pw_main_loop_get_loop(made.main_loop);
  made.context = pw_context_new(loop, nullptr, 0);
  if (made.context == nullptr) return false;
  made.core = pw_context_connect(made.context, nullptr, 0);
  if (made.core == nullptr) return false;
  pw_core_add_listener(made.core, &made.core_listener, &connection_events, &state);
  made.core_listening = true;

  terminate = TerminateData{&state, context.control.get()};
  made.control_source =
      pw_loop_add_io(loop, context.control->fd(), SPA_IO_IN, false, on_terminate, &terminate);
  if (made.control_source == nullptr) return false;

  pw_properties* properties =
      pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture",
                        PW_KEY_MEDIA_ROLE, "Communication", nullptr);
  if (properties == nullptr) return false;
  if (context.device_id)
    pw_properties_set(properties, PW_KEY_TARGET_OBJECT, context.device_id->c_str());
  made.stream = pw_stream_new(made.core, "vantorel-microphone", properties);  // takes `properties`
  if (made.stream == nullptr) return false;
  state.stream = made.stream;
  pw_stream_add_listener(made.stream, &made.listener, &events, &state);
  made.listening = true;

  std::array<uint8_t, 256> storage{};
  const spa_pod* format = build_format(storage);
  if (format == nullptr) return false;
  const auto flags =
      static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS);
  return pw_stream_connect(made.stream, PW_DIRECTION_INPUT, PW_ID_ANY, flags, &format, 1) >= 0;
}

}  // namespace

void run_microphone_thread(MicrophoneThreadContext context) {
  static const pw_stream_events kEvents = stream_events();
  static const pw_core_events kCoreEvents = core_events();
  MicrophoneStreamState state;
  state.queue = std::move(context.queue);
  state.time_base = context.time_base;
  state.format.flags = SPA_AUDIO_FLAG_UNPOSITIONED;
  // The report goes with the stream's state from the start, in case a
  // format reaches the listener while the stream connects.
  state.ready.emplace(std::move(context.ready));
  TerminateData terminate{};
  PipewireObjects made;
  if (!set_up(made, state, terminate, kEvents, kCoreEvents, context)) {
    if (state.ready) state.ready->send(std::unexpected(DeviceError::BackendFailure));
    return;  // `made` releases what was made
  }
  // A quit before the loop runs would be lost: a stream that failed while
  // it connected has nothing to run for.
  if (!state.failed) pw_main_loop_run(made.main_loop);
}

}  // namespace vantorel
