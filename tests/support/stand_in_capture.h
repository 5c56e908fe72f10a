// Capture sources whose worker the test writes: the worker runs a script
// with the ready report's sending end, the frame queue and the stop flag,
// on the same CaptureSession every real capture source uses.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "device/capture_session.h"
#include "device/capture_source.h"
#include "device/session_video_source.h"

namespace vantorel::test {

template <class Frame>
using WorkerScript = std::function<void(ReadySender& ready, FrameQueue<Frame>& queue,
                                        const std::atomic<bool>& stop)>;

// Waits until close sets the stop flag.
void wait_for_stop(const std::atomic<bool>& stop);

// Opens `session` running `script` on a worker named `name`, with the
// video (4) or audio (64) queue limit.
template <class Frame>
DeviceResult<CaptureSession<Frame>> open_stand_in_session(
    std::string_view name, std::size_t limit, WorkerScript<Frame> script,
    std::optional<std::chrono::nanoseconds> ready_limit = std::nullopt) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  return CaptureSession<Frame>::open(CaptureLaunch<Frame>{
      .thread_name = name,
      .queue_limit = limit,
      .body = [script = std::move(script), stop](
                  ReadySender ready,
                  SharedFrameQueue<Frame> queue) { script(ready, *queue, *stop); },
      .stop = [stop] { stop->store(true); },
      .ready_limit = ready_limit,
  });
}

class StandInVideoSource : public SessionVideoSource {
 public:
  static constexpr std::string_view kThreadName = "vantorel-v4l2-camera";

  static DeviceResult<std::unique_ptr<StandInVideoSource>> open(
      WorkerScript<VideoFrame> script,
      std::optional<std::chrono::nanoseconds> ready_limit = std::nullopt);

 private:
  using SessionVideoSource::SessionVideoSource;
};

class StandInAudioSource : public AudioCaptureSource {
 public:
  static constexpr std::string_view kThreadName = "vantorel-pw-mic";

  static DeviceResult<std::unique_ptr<StandInAudioSource>> open(
      WorkerScript<AudioFrame> script,
      std::optional<std::chrono::nanoseconds> ready_limit = std::nullopt);

  const StreamInfo& stream_info() const override;
  DeviceResult<std::optional<AudioFrame>> poll_frame() override;
  DeviceStatus close() override;

 private:
  explicit StandInAudioSource(AudioCaptureSession session) : session_(std::move(session)) {}
  AudioCaptureSession session_;
};

// Descriptions and frames for scripts.
StreamInfo stand_in_video_info();          // raw video 640 x 480, time base 1/30
StreamInfo stand_in_audio_info();          // PCM 48000 Hz stereo, time base 1/48000
VideoFrame stand_in_picture(int64_t pts);  // 4 x 2 YUYV, bytes filled from pts
AudioFrame stand_in_pcm(int64_t pts);      // 2 stereo sample frames

}  // namespace vantorel::test
