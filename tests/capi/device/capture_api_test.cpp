// The capture exports through the C header: pointer checks, the poisoned
// mark, the status order, the copy-out of polled frames and the close rule,
// on handles that hold stand-in capture sources.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "capi/device/capture_calls.h"
#include "capi/device/capture_handles.h"
#include "support/leak_check.h"
#include "support/stand_in_capture.h"
#include "vantorel/device.h"

namespace vantorel {
namespace {

using test::StandInAudioSource;
using test::StandInVideoSource;
using test::wait_for_stop;

// A handle made as an open would make it, over a stand-in whose worker
// reports `info`, pushes `count` frames made by `make` and waits for close.
template <class Handle, class Source, class Frame>
Handle* handle_with(int count, StreamInfo info, Frame (*make)(int64_t)) {
  // The flag lives in a shared_ptr because the worker lambda copies it by value. The test waits on
  // it so that all `count` frames are queued before the handle is returned, which makes the later
  // polls see a fixed queue.
  auto pushed = std::make_shared<std::atomic<bool>>(false);
  auto source = Source::open([=](ReadySender& ready, FrameQueue<Frame>& queue,
                                 const std::atomic<bool>& stop) {
    // The description is sent before any frame is pushed, so a handle's format and geometry
    // queries answer from `info`.
    ready.send(info);
    for (int i = 0; i < count; ++i) queue.push(make(i));
    pushed->store(true);
    // The worker stays alive until stop is set, so its thread exists until close; the tests'
    // no_thread_named checks rely on close joining it.
    wait_for_stop(stop);
  });
  EXPECT_TRUE(source.has_value());
  EXPECT_TRUE(test::eventually([&] { return pushed->load(); }));
  // Ownership of the heap handle passes to the caller, who must release it through the matching
  // close.
  return new Handle(std::move(*source));
}

vantorel_camera_capture* camera_with(int count) {
  return handle_with<vantorel_camera_capture, StandInVideoSource>(
      count, test::stand_in_video_info(), test::stand_in_picture);
}

vantorel_audio_capture* microphone_with(int count) {
  return handle_with<vantorel_audio_capture, StandInAudioSource>(
      count, test::stand_in_audio_info(), +[](int64_t i) { return test::stand_in_pcm(i * 2); });
}

TEST(CaptureApi, MicrophonePollFormatAndClose) {
  test::LeakCheck leaks;
  vantorel_audio_capture* mic = microphone_with(2);
  uint32_t rate = 0;
  uint16_t channels = 0;
  vantorel_audio_frame frame;
  // Filling the record with 0xCD bytes first means the reserved0 == 0 check proves that the poll
  // writes that word.
  std::memset(&frame, 0xCD, sizeof frame);
  bool has = true;

  // Each null pointer answers 1 before the handle is used.
  EXPECT_EQ(vantorel_audio_capture_format(nullptr, &rate, &channels), 1u);
  EXPECT_EQ(vantorel_audio_capture_format(mic, nullptr, &channels), 1u);
  EXPECT_EQ(vantorel_audio_capture_format(mic, &rate, nullptr), 1u);
  EXPECT_EQ(vantorel_audio_capture_format(mic, &rate, &channels), 0u);
  // Both values come from stand_in_audio_info, which the worker sent as its description.
  EXPECT_EQ(rate, 48000u);
  EXPECT_EQ(channels, 2u);

  EXPECT_EQ(vantorel_audio_capture_poll_frame(nullptr, &frame, &has), 1u);
  EXPECT_EQ(vantorel_audio_capture_poll_frame(mic, nullptr, &has), 1u);
  EXPECT_EQ(vantorel_audio_capture_poll_frame(mic, &frame, nullptr), 1u);
  for (int64_t pts : {0, 2}) {
    ASSERT_EQ(vantorel_audio_capture_poll_frame(mic, &frame, &has), 0u);
    ASSERT_TRUE(has);
    EXPECT_EQ(frame.pts, pts);
    EXPECT_EQ(frame.size, 16u);
    EXPECT_EQ(frame.reserved0, 0u);
    // Every copied-out frame is freed right after its checks; the leak check at the end depends on
    // this.
    vantorel_audio_frame_free(&frame);
  }
  // Nothing queued: success, flag cleared, record untouched.
  frame.pts = 1234;
  EXPECT_EQ(vantorel_audio_capture_poll_frame(mic, &frame, &has), 0u);
  EXPECT_FALSE(has);
  EXPECT_EQ(frame.pts, 1234);

  EXPECT_EQ(vantorel_audio_capture_close(mic), 0u);
  // Closing a null handle is accepted with 0.
  EXPECT_EQ(vantorel_audio_capture_close(nullptr), 0u);
  // Close joins the worker, so its named thread must be gone once close returns.
  EXPECT_TRUE(test::no_thread_named(StandInAudioSource::kThreadName));
  EXPECT_TRUE(leaks.nothing_left());
}

TEST(CaptureApi, CameraPollsGeometryReleaseAndClose) {
  test::LeakCheck leaks;
  vantorel_camera_capture* camera = camera_with(6);
  uint32_t width = 0;
  uint32_t height = 0;
  EXPECT_EQ(vantorel_camera_capture_geometry(nullptr, &width, &height), 1u);
  EXPECT_EQ(vantorel_camera_capture_geometry(camera, &width, nullptr), 1u);
  EXPECT_EQ(vantorel_camera_capture_geometry(camera, &width, &height), 0u);
  EXPECT_EQ(width, 640u);
  EXPECT_EQ(height, 480u);

  vantorel_camera_frame frame{};
  bool has = false;
  EXPECT_EQ(vantorel_camera_capture_poll_frame(camera, &frame, &has), 0u);
  ASSERT_TRUE(has);
  // Six frames with pts 0 to 5 were pushed, and the first poll returns pts 2, so the two oldest
  // frames were dropped.
  EXPECT_EQ(frame.pts, 2);  // the newest 4 of 6
  EXPECT_EQ(frame.pixel_format, 4u);
  EXPECT_EQ(frame.size, 16u);
  vantorel_camera_frame_free(&frame);
  EXPECT_EQ(vantorel_camera_capture_release_frame(nullptr), 1u);
  EXPECT_EQ(vantorel_camera_capture_release_frame(camera), 0u);

  // A queued frame comes out of a blocking poll even with timeout 0.
  EXPECT_EQ(vantorel_camera_capture_poll_frame_blocking(nullptr, 0, &frame), 1u);
  EXPECT_EQ(vantorel_camera_capture_poll_frame_blocking(camera, 0, nullptr), 1u);
  // The blocking poll takes the next queued frame, pts 3, with no wait.
  EXPECT_EQ(vantorel_camera_capture_poll_frame_blocking(camera, 0, &frame), 0u);
  EXPECT_EQ(frame.pts, 3);
  vantorel_camera_frame_free(&frame);
  // These two polls drain pts 4 and 5 and leave the queue empty for the checks below.
  EXPECT_EQ(vantorel_camera_capture_poll_frame(camera, &frame, &has), 0u);
  vantorel_camera_frame_free(&frame);
  EXPECT_EQ(vantorel_camera_capture_poll_frame(camera, &frame, &has), 0u);
  vantorel_camera_frame_free(&frame);

  // Empty queue: 13 after one poll, record untouched.
  frame.pts = 99;
  EXPECT_EQ(vantorel_camera_capture_poll_frame_blocking(camera, 0, &frame), 13u);
  EXPECT_EQ(frame.pts, 99);
  // A 20 timeout still answers 13, because the worker pushes nothing more and only waits for stop.
  EXPECT_EQ(vantorel_camera_capture_poll_frame_blocking(camera, 20, &frame), 13u);

  EXPECT_EQ(vantorel_camera_capture_close(camera), 0u);
  EXPECT_TRUE(test::no_thread_named(StandInVideoSource::kThreadName));
  EXPECT_TRUE(leaks.nothing_left());
}

// A poisoned handle answers 2 after the pointer checks; close still
// releases it (and joins its worker).
TEST(CaptureApi, PoisonedHandlesAnswerTwoAndStillClose) {
  test::LeakCheck leaks;
  vantorel_camera_capture* camera = camera_with(1);
  vantorel_audio_capture* mic = microphone_with(1);
  camera->poisoned = true;
  mic->poisoned = true;
  vantorel_camera_frame picture{};
  vantorel_audio_frame pcm{};
  bool has = false;
  uint32_t a = 0, b = 0;
  uint16_t c = 0;
  // The pointer checks come before the poisoned check, so a null frame pointer still answers 1 on
  // a poisoned handle.
  EXPECT_EQ(vantorel_camera_capture_poll_frame(camera, nullptr, &has), 1u);
  EXPECT_EQ(vantorel_camera_capture_poll_frame(camera, &picture, &has), 2u);
  EXPECT_EQ(vantorel_camera_capture_poll_frame_blocking(camera, 0, &picture), 2u);
  EXPECT_EQ(vantorel_camera_capture_release_frame(camera), 2u);
  EXPECT_EQ(vantorel_camera_capture_geometry(camera, &a, &b), 2u);
  EXPECT_EQ(vantorel_audio_capture_poll_frame(mic, &pcm, &has), 2u);
  EXPECT_EQ(vantorel_audio_capture_format(mic, &a, &c), 2u);
  EXPECT_EQ(vantorel_camera_capture_close(camera), 0u);
  EXPECT_EQ(vantorel_audio_capture_close(mic), 0u);
  EXPECT_TRUE(leaks.nothing_left());
}

// A source whose every operation faults, and whose description is of the
// other kind.
class FaultingSource : public VideoCaptureSource {
 public:
  // Without fault_info this returns an audio description to a video source, which is how the
  // geometry query is driven to its 3 answer.
  const StreamInfo& stream_info() const override {
    if (fault_info) throw std::runtime_error("description fault");
    return default_audio_stream_info();
  }
  // Each override hands raise_fault its own message, and the text captured from stderr is later
  // searched for "poll fault".
  DeviceResult<std::optional<VideoFrame>> poll_frame() override { raise_fault("poll fault"); }
  DeviceStatus release_frame() override { raise_fault("release fault"); }
  DeviceStatus close() override { raise_fault("close fault"); }
  DeviceResult<VideoFrame> poll_frame_blocking(uint64_t, uint32_t) override {
    raise_fault("blocking poll fault");
  }
  bool fault_info = false;
};

TEST(CaptureApi, TrappedFaultsAndTheirMarks) {
  // Each entry is one call that must answer 10 on a faulting source and then leave the handle
  // marked poisoned.
  const struct {
    const char* name;
    uint32_t (*call)(vantorel_camera_capture*);
  } marking[] = {
      {"poll",
       [](vantorel_camera_capture* h) {
         vantorel_camera_frame f;
         bool has;
         return vantorel_camera_capture_poll_frame(h, &f, &has);
       }},
      {"blocking poll",
       [](vantorel_camera_capture* h) {
         vantorel_camera_frame f;
         return vantorel_camera_capture_poll_frame_blocking(h, 0, &f);
       }},
      {"release", vantorel_camera_capture_release_frame},
  };
  // Stderr is captured here for the whole test and read back at the end.
  testing::internal::CaptureStderr();
  for (const auto& c : marking) {
    SCOPED_TRACE(c.name);
    auto* h = new vantorel_camera_capture(std::make_unique<FaultingSource>());
    // The first call reaches the source and faults, giving 10. The second stops at the poisoned
    // mark and answers 2 without reaching the source.
    EXPECT_EQ(c.call(h), 10u);
    EXPECT_TRUE(h->poisoned);
    EXPECT_EQ(c.call(h), 2u);
    EXPECT_EQ(vantorel_camera_capture_close(h), 10u);  // close faults, still releases
  }
  // The geometry query answers 3 for a non-video description, and a fault
  // inside it answers 10 without marking.
  auto* h = new vantorel_camera_capture(std::make_unique<FaultingSource>());
  uint32_t w = 0, ht = 0;
  EXPECT_EQ(vantorel_camera_capture_geometry(h, &w, &ht), 3u);
  static_cast<FaultingSource&>(*h->object).fault_info = true;
  // A fault in the description query answers 10 like the others, but unlike poll and release it
  // leaves the handle unmarked.
  EXPECT_EQ(vantorel_camera_capture_geometry(h, &w, &ht), 10u);
  EXPECT_FALSE(h->poisoned);
  EXPECT_EQ(vantorel_camera_capture_close(h), 10u);
  const std::string report = testing::internal::GetCapturedStderr();
  EXPECT_NE(report.find("poll fault"), std::string::npos) << report;
}

// The opens' argument and configuration checks, which answer before any
// back end is reached (the microphone's opens against a server are in
// tests/device/pipewire_microphone_test.cpp); the camera has no back end in
// this build and answers "not available".
TEST(CaptureApi, OpensCheckTheirConfiguration) {
  // The value 8 is only a non-null marker that is never dereferenced, so the test can see a failed
  // open write nullptr.
  vantorel_audio_capture* mic = reinterpret_cast<vantorel_audio_capture*>(8);
  // This call yields source 0, time base 1/48000 and sample_format 2, as the checks below show.
  const vantorel_audio_capture_config good = vantorel_audio_capture_config_microphone(1, 48000);
  EXPECT_EQ(good.source, 0u);
  EXPECT_EQ(good.time_base_num, 1u);
  EXPECT_EQ(good.time_base_den, 48000u);
  EXPECT_EQ(good.sample_format, 2u);
  EXPECT_EQ(vantorel_audio_capture_open(&good, nullptr), 1u);
  EXPECT_EQ(vantorel_audio_capture_open(nullptr, &mic), 1u);
  const struct {
    uint32_t source, sample_format, den, expected;
  } mic_cases[] = {
      {1, 2, 48000, 3}, {0, 1, 48000, 3}, {0, 0x201, 48000, 3},
      {0, 2, 0, 5},     {1, 2, 0, 3},
  };
  // The last case, source 1 with den 0, answers 3 and not 5. So the source is checked before the
  // time base.
  for (const auto& c : mic_cases) {
    vantorel_audio_capture_config config = good;
    config.source = c.source;
    config.sample_format = c.sample_format;
    config.time_base_den = c.den;
    mic = reinterpret_cast<vantorel_audio_capture*>(8);
    EXPECT_EQ(vantorel_audio_capture_open(&config, &mic), c.expected)
        << c.source << " " << c.sample_format << " " << c.den;
    // Every rejected open clears its out pointer.
    EXPECT_EQ(mic, nullptr);
  }

  // The three arguments land in source, time_base_num and time_base_den, in that order.
  const vantorel_camera_capture_config cam = vantorel_camera_capture_config_default(0, 1, 0);
  EXPECT_EQ(cam.source, 0u);
  EXPECT_EQ(cam.time_base_num, 1u);
  EXPECT_EQ(cam.time_base_den, 0u);
  const vantorel_camera_capture_config other = vantorel_camera_capture_config_default(1, 1, 30);
  vantorel_camera_capture* camera = reinterpret_cast<vantorel_camera_capture*>(8);
  EXPECT_EQ(vantorel_camera_capture_open(nullptr, &camera), 1u);
  EXPECT_EQ(vantorel_camera_capture_open(&cam, nullptr), 1u);
  // Source 1 is rejected with 3 for the camera as well, and the out pointer is cleared.
  EXPECT_EQ(vantorel_camera_capture_open(&other, &camera), 3u);
  EXPECT_EQ(camera, nullptr);

  vantorel_camera_frame frame{};
  frame.pts = 5;
  EXPECT_EQ(vantorel_camera_capture_capture_once(nullptr, 0, &frame), 1u);
  EXPECT_EQ(vantorel_camera_capture_capture_once(&cam, 0, nullptr), 1u);
  EXPECT_EQ(vantorel_camera_capture_capture_once(&other, 0, &frame), 3u);
  // The failed one-shot calls leave the frame record untouched.
  EXPECT_EQ(frame.pts, 5);
}

// The one-shot capture once its source is open: the first picture, or 13
// with the record untouched; the worker is gone either way.
TEST(CaptureApi, CaptureOnceTakesOnePictureAndLeavesNoThread) {
  test::LeakCheck leaks;
  for (int queued : {0, 3}) {
    SCOPED_TRACE(queued);
    vantorel_camera_capture* camera = camera_with(queued);
    // The source is moved out and the handle shell deleted, so capture_once_from becomes the only
    // owner of the source.
    std::unique_ptr<VideoCaptureSource> source = std::move(camera->object);
    delete camera;
    vantorel_camera_frame frame{};
    frame.pts = -1;
    const uint32_t status = capi::capture_once_from(std::move(source), 10, frame);
    EXPECT_EQ(status, queued == 0 ? 13u : 0u);
    // With three frames queued, the one-shot capture returns the first one, pts 0. With none
    // queued, the record keeps its -1.
    EXPECT_EQ(frame.pts, queued == 0 ? -1 : 0);
    vantorel_camera_frame_free(&frame);
    // Whether or not a frame was taken, the source's worker has been joined by the time
    // capture_once_from returns.
    EXPECT_TRUE(test::no_thread_named(StandInVideoSource::kThreadName));
  }
  EXPECT_TRUE(leaks.nothing_left());
}

}  // namespace
}  // namespace vantorel
