// The microphone: 32-bit float PCM from the session's PipeWire server. Open
// starts the worker "vantorel-pw-mic", which runs a PipeWire main loop with
// one input stream "vantorel-microphone"; the first negotiated format opens
// the capture, and every buffer after it becomes one AudioFrame in a queue
// of 64. A server that goes away, or a stream that breaks, ends the
// capture: once the queued frames are taken, polls answer BackendFailure.
// Close sends terminate over the control channel and joins the worker,
// which tears the stream down.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "device/capture_session.h"
#include "device/capture_source.h"
#include "device/capture_target.h"

namespace vantorel {

class PipewireMicrophone : public AudioCaptureSource {
 public:
  static constexpr std::string_view kThreadName = "vantorel-pw-mic";
  // How long an open waits for the server's first format. A server without
  // a session manager connects the stream but never negotiates: the open
  // then stops the worker and answers TimedOut.
  static constexpr std::chrono::seconds kFormatWait{5};

  // Checks the request (check_microphone_config), then starts the worker
  // and waits for its report: the negotiated StreamInfo, BackendFailure
  // when PipeWire cannot be set up, TimedOut when no format came in time.
  static DeviceResult<std::unique_ptr<PipewireMicrophone>> open(const AudioCaptureConfig& config);

  const StreamInfo& stream_info() const override;
  DeviceResult<std::optional<AudioFrame>> poll_frame() override;
  DeviceStatus close() override;

 private:
  explicit PipewireMicrophone(AudioCaptureSession session) : session_(std::move(session)) {}
  AudioCaptureSession session_;
};

}  // namespace vantorel
