/*
 * Opens the microphone by checking the config, creating a control channel and launching a capture
 * session whose worker runs run_microphone_thread. The remaining methods forward to that session.
 */
#include "device/pipewire_microphone.h"

#include <utility>

#include "device/capture_backends.h"
#include "device/control_channel.h"
#include "device/frame_queue.h"
#include "device/pipewire_mic_worker.h"

namespace vantorel {

DeviceResult<std::unique_ptr<PipewireMicrophone>> PipewireMicrophone::open(
    const AudioCaptureConfig& config) {
  if (auto checked = check_microphone_config(config); !checked) {
    return std::unexpected(checked.error());
  }
  std::optional<std::string> device_id;
  // A default target leaves device_id empty, so the worker sets no target object on its stream.
  if (!config.target.is_default()) device_id = config.target.device->text;

  auto control = ControlChannel::create();
  // The channel must exist before the session, since both the worker body and the stop action hold
  // a share of it.
  if (!control) return std::unexpected(control.error());
  // ready_limit bounds how long the open waits for the worker's first format.
  auto session = AudioCaptureSession::open(CaptureLaunch<AudioFrame>{
      .thread_name = kThreadName,
      .queue_limit = kAudioQueueLimit,
      .body =
          [control = *control, device_id = std::move(device_id), time_base = config.time_base](
              ReadySender ready, SharedFrameQueue<AudioFrame> queue) mutable {
            run_microphone_thread(MicrophoneThreadContext{.ready = std::move(ready),
                                                          .queue = std::move(queue),
                                                          .control = std::move(control),
                                                          .device_id = std::move(device_id),
                                                          .time_base = time_base});
          },
      // The object's share of the channel lives in here, so the descriptor
      // stays open until the session has joined the worker.
      .stop = [control = *control] { control->send_terminate(); },
      .ready_limit = kFormatWait,
  });
  if (!session) return std::unexpected(session.error());
  // The constructor is private, so the object is made with new rather than std::make_unique.
  return std::unique_ptr<PipewireMicrophone>(new PipewireMicrophone(std::move(*session)));
}

const StreamInfo& PipewireMicrophone::stream_info() const {
  return session_.stream_info(default_audio_stream_info());
}

DeviceResult<std::optional<AudioFrame>> PipewireMicrophone::poll_frame() {
  return session_.poll_frame();
}

DeviceStatus PipewireMicrophone::close() { return session_.close(); }

}  // namespace vantorel
