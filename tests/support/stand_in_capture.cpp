#include "support/stand_in_capture.h"

#include <thread>
#include <vector>

namespace vantorel::test {

// Polls each millisecond rather than blocking on a signal, and returns only after the stop flag
// reads true.
void wait_for_stop(const std::atomic<bool>& stop) {
  while (!stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

DeviceResult<std::unique_ptr<StandInVideoSource>> StandInVideoSource::open(
    WorkerScript<VideoFrame> script, std::optional<std::chrono::nanoseconds> ready_limit) {
  auto session = open_stand_in_session<VideoFrame>(kThreadName, kVideoQueueLimit, std::move(script),
                                                   ready_limit);
  if (!session) return std::unexpected(session.error());
  // The constructor is private, so the pointer is built with new here rather than with
  // make_unique.
  return std::unique_ptr<StandInVideoSource>(new StandInVideoSource(std::move(*session)));
}

DeviceResult<std::unique_ptr<StandInAudioSource>> StandInAudioSource::open(
    WorkerScript<AudioFrame> script, std::optional<std::chrono::nanoseconds> ready_limit) {
  auto session = open_stand_in_session<AudioFrame>(kThreadName, kAudioQueueLimit, std::move(script),
                                                   ready_limit);
  if (!session) return std::unexpected(session.error());
  return std::unique_ptr<StandInAudioSource>(new StandInAudioSource(std::move(*session)));
}

const StreamInfo& StandInAudioSource::stream_info() const {
  return session_.stream_info(default_audio_stream_info());
}
DeviceResult<std::optional<AudioFrame>> StandInAudioSource::poll_frame() {
  return session_.poll_frame();
}
DeviceStatus StandInAudioSource::close() { return session_.close(); }

StreamInfo stand_in_video_info() {
  return StreamInfo::video(Codec::RawVideo, 0, TimeBase{1, 30}, 640, 480);
}

StreamInfo stand_in_audio_info() {
  return StreamInfo::audio(Codec::Pcm, 0, TimeBase{1, 48000}, 48000, 2);
}

VideoFrame stand_in_picture(int64_t pts) {
  // A 4 x 2 YUYV picture takes 2 bytes per pixel, 16 bytes in all, each set to pts modulo 256: pts
  // 300 fills them with 44.
  std::vector<uint8_t> bytes(4 * 2 * 2, static_cast<uint8_t>(pts));
  return VideoFrame{.pts = pts,
                    .duration = 1,
                    .data = SharedBytes::adopt(std::move(bytes)),
                    .width = 4,
                    .height = 2,
                    .pixel_format = static_cast<uint8_t>(PixelFormat::Yuyv)};
}

AudioFrame stand_in_pcm(int64_t pts) {
  // Two sample frames of two channels of 4-byte floats make 16 bytes; duration 2 counts those
  // sample frames.
  std::vector<uint8_t> bytes(2 * 2 * 4, static_cast<uint8_t>(pts));
  return AudioFrame{.samples = SharedBytes::adopt(std::move(bytes)),
                    .pts = pts,
                    .duration = 2,
                    .sample_rate = 48000,
                    .channels = 2,
                    .sample_format = kSampleFormatF32};
}

}  // namespace vantorel::test
