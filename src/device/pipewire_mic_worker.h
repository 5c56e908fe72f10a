// The body of the microphone's worker thread: PipeWire set-up, the stream's
// callbacks, the loop until terminate, and the teardown.
#pragma once

#include <optional>
#include <string>

#include "common/time_base.h"
#include "device/control_channel.h"
#include "device/frame_queue.h"
#include "device/ready_report.h"

namespace vantorel {

// What the worker is handed.
struct MicrophoneThreadContext {
  ReadySender ready;
  SharedFrameQueue<AudioFrame> queue;
  SharedControlChannel control;
  std::optional<std::string> device_id;  // "target.object" when present
  TimeBase time_base;
};

// Sets PipeWire up and reports the first negotiated format, or
// BackendFailure when a step fails (releasing what was made); then runs the
// loop until the control channel says terminate, or until the stream
// breaks or the connection to the server is lost (which the queue then
// answers as BackendFailure), and tears down.
void run_microphone_thread(MicrophoneThreadContext context);

}  // namespace vantorel
