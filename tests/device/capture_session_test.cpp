// The open, poll and close rules every capture source shares, driven by
// stand-in workers whose scripts the tests write.
#include "device/capture_session.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/leak_check.h"
#include "support/stand_in_capture.h"

namespace vantorel {
namespace {

using test::StandInAudioSource;
using test::StandInVideoSource;
using test::wait_for_stop;

// The worker thread's name, which the thread census helpers look for to tell whether a camera
// worker is still running.
constexpr std::string_view kCamera = StandInVideoSource::kThreadName;

// Reports the stream, pushes `count` frames, then waits for close.
template <class Frame, class Make>
test::WorkerScript<Frame> report_and_push(StreamInfo info, int count, Make make,
                                          std::shared_ptr<std::atomic<bool>> pushed) {
  // The script captures by value, so it keeps its own copies of the stream info, count and maker
  // after this call returns, and it shares only the flag with the test through the shared pointer.
  return [=](ReadySender& ready, FrameQueue<Frame>& queue, const std::atomic<bool>& stop) {
    ready.send(info);
    for (int i = 0; i < count; ++i) queue.push(make(i));
    // The flag is set only after the last push, so a test that waits for it knows every frame has
    // reached the queue before it starts polling.
    pushed->store(true);
    // The worker stays alive until close sets the stop flag, so the frames stay queued and no
    // thread ends on its own during the polls.
    wait_for_stop(stop);
  };
}

// Ten video frames pushed leave pts 6 to 9, the newest four. A hundred audio frames leave pts 36
// to 99, the newest 64. Older frames are dropped when a push finds the queue full.
TEST(CaptureSession, QueueKeepsTheNewestFramesOfEachKind) {
  test::LeakCheck leaks;
  auto pushed = std::make_shared<std::atomic<bool>>(false);
  auto camera = StandInVideoSource::open(
      report_and_push<VideoFrame>(test::stand_in_video_info(), 10, test::stand_in_picture, pushed));
  ASSERT_TRUE(camera.has_value());
  // Polling before the worker's pushes finish could find fewer frames than the limit and see the
  // oldest ones still queued.
  ASSERT_TRUE(test::eventually([&] { return pushed->load(); }));
  for (int expected = 6; expected < 10; ++expected) {
    auto frame = (*camera)->poll_frame();
    ASSERT_TRUE(frame.has_value() && frame->has_value());
    EXPECT_EQ((*frame)->pts, expected);
  }
  // An empty queue is not an error: the poll succeeds and holds no frame.
  EXPECT_FALSE((*camera)->poll_frame()->has_value());

  // The flag is cleared so that the next wait sees only the microphone's worker and not the
  // camera's earlier store.
  pushed->store(false);
  auto mic = StandInAudioSource::open(
      report_and_push<AudioFrame>(test::stand_in_audio_info(), 100, test::stand_in_pcm, pushed));
  ASSERT_TRUE(mic.has_value());
  ASSERT_TRUE(test::eventually([&] { return pushed->load(); }));
  for (int expected = 36; expected < 100; ++expected) {
    auto frame = (*mic)->poll_frame();
    ASSERT_TRUE(frame.has_value() && frame->has_value());
    EXPECT_EQ((*frame)->pts, expected);
  }
  EXPECT_FALSE((*mic)->poll_frame()->has_value());
  // Destroying both sources comes before the leak check, which then requires that neither source
  // left anything behind.
  camera->reset();
  mic->reset();
  EXPECT_TRUE(leaks.nothing_left());
}

// Whatever ends the worker before the stream runs, the open answers and no
// thread is left behind.
TEST(CaptureSession, OpenAnswersWhatTheWorkerReports) {
  // Each case is one way the worker can end before the stream runs, paired with the error the open
  // must answer.
  struct Case {
    const char* name;
    test::WorkerScript<VideoFrame> script;
    DeviceError expected;
  };
  const Case cases[] = {
      {"ends before reporting", [](auto&, auto&, auto&) {}, DeviceError::BackendFailure},
      {"faults before reporting",
       [](auto&, auto&, auto&) { throw std::runtime_error("worker fault"); },
       DeviceError::BackendFailure},
      {"reports missing device",
       [](ReadySender& r, auto&, auto&) { r.send(std::unexpected(DeviceError::InvalidConfig)); },
       DeviceError::InvalidConfig},
      {"reports permission denied",
       [](ReadySender& r, auto&, auto&) { r.send(std::unexpected(DeviceError::PermissionDenied)); },
       DeviceError::PermissionDenied},
      {"reports unsupported format",
       [](ReadySender& r, auto&, auto&) { r.send(std::unexpected(DeviceError::Unsupported)); },
       DeviceError::Unsupported},
  };
  // Each case gets its own leak check and thread census, so what one case leaves behind cannot be
  // blamed on the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::LeakCheck leaks;
    // Standard error is captured around the open so that anything a faulting worker reports does
    // not reach the test output. It is then discarded.
    testing::internal::CaptureStderr();
    auto camera = StandInVideoSource::open(c.script);
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(camera.has_value());
    EXPECT_EQ(camera.error(), c.expected);
    // The open must join the worker even when it fails, so no thread with the camera's name may
    // remain.
    EXPECT_TRUE(test::no_thread_named(kCamera));
    EXPECT_TRUE(leaks.nothing_left());
  }
}

// A bounded wait that runs out stops the worker and joins it.
TEST(CaptureSession, BoundedOpenStopsASilentWorker) {
  // The worker never reports and only waits for stop, so the open can end only by its 20 ms bound.
  auto mic = StandInAudioSource::open(
      [](auto&, auto&, const std::atomic<bool>& stop) { wait_for_stop(stop); },
      std::chrono::milliseconds(20));
  ASSERT_FALSE(mic.has_value());
  EXPECT_EQ(mic.error(), DeviceError::TimedOut);
  EXPECT_TRUE(test::no_thread_named(StandInAudioSource::kThreadName));
}

// A worker that faults while it holds the queue leaves it broken: polls
// answer BackendFailure; close still joins.
TEST(CaptureSession, WorkerFaultWhileHoldingTheQueueBreaksPolls) {
  // The worker pushes one frame, then throws while it holds the queue's lock. The frame pushed
  // before the fault is never handed out.
  auto faulted = std::make_shared<std::atomic<bool>>(false);
  testing::internal::CaptureStderr();
  auto camera =
      StandInVideoSource::open([faulted](ReadySender& ready, FrameQueue<VideoFrame>& queue, auto&) {
        ready.send(test::stand_in_video_info());
        queue.push(test::stand_in_picture(0));
        faulted->store(true);
        queue.with_lock([](auto&) { throw std::runtime_error("worker fault"); });
      });
  ASSERT_TRUE(camera.has_value());
  ASSERT_TRUE(test::eventually([&] { return faulted->load(); }));
  // The exception ends the worker's thread, so polls below meet a queue that no thread still owns.
  ASSERT_TRUE(test::no_thread_named(kCamera));  // the fault ended the worker
  testing::internal::GetCapturedStderr();
  auto polled = (*camera)->poll_frame();
  ASSERT_FALSE(polled.has_value());
  EXPECT_EQ(polled.error(), DeviceError::BackendFailure);
  // The blocking poll answers the broken queue at once, as the plain poll does, instead of waiting
  // out its one-second deadline.
  auto waited = (*camera)->poll_frame_blocking(1, 0);
  ASSERT_FALSE(waited.has_value());
  EXPECT_EQ(waited.error(), DeviceError::BackendFailure);
  // Close still succeeds once the worker has ended by itself.
  EXPECT_TRUE((*camera)->close().has_value());
}

// A worker that ends on a failure once the stream runs, by recording it or
// by faulting: the frames it queued come first, then every poll answers
// BackendFailure, a blocking one at once; close answers ok and joins.
TEST(CaptureSession, WorkerEndedOnAFailureAnswersItAfterItsFrames) {
  // Both cases are captureless lambdas, which convert to the plain function pointer the worker
  // calls once its two frames are queued.
  const struct {
    const char* name;
    void (*end)(FrameQueue<VideoFrame>&);
  } cases[] = {
      {"recorded", [](FrameQueue<VideoFrame>& q) { q.end_with(DeviceError::BackendFailure); }},
      {"fault", [](FrameQueue<VideoFrame>&) { throw std::runtime_error("worker fault"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::LeakCheck leaks;
    testing::internal::CaptureStderr();
    auto camera = StandInVideoSource::open(
        [end = c.end](ReadySender& ready, FrameQueue<VideoFrame>& queue, auto&) {
          ready.send(test::stand_in_video_info());
          queue.push(test::stand_in_picture(0));
          queue.push(test::stand_in_picture(1));
          end(queue);
        });
    ASSERT_TRUE(camera.has_value());
    ASSERT_TRUE(test::no_thread_named(kCamera));
    testing::internal::GetCapturedStderr();
    VideoCaptureSource& source = **camera;
    auto first = source.poll_frame();
    ASSERT_TRUE(first.has_value() && first->has_value());
    EXPECT_EQ((*first)->pts, 0);
    // The blocking poll answers a frame directly rather than an optional one, because a success
    // always carries a frame.
    auto second = source.poll_frame_blocking(0, 0);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->pts, 1);
    // The loop runs twice to show that the failure persists: polling does not use it up.
    for (int again = 0; again < 2; ++again) {
      EXPECT_EQ(source.poll_frame().error(), DeviceError::BackendFailure);
      const auto start = std::chrono::steady_clock::now();
      // With a deadline of UINT64_MAX seconds, only an immediate answer keeps this under 500 ms,
      // so the recorded end must not be waited on.
      EXPECT_EQ(source.poll_frame_blocking(UINT64_MAX, 0).error(), DeviceError::BackendFailure);
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    }
    EXPECT_TRUE(source.close().has_value());
    // After close, Closed is answered instead of the failure the worker recorded.
    EXPECT_EQ(source.poll_frame().error(), DeviceError::Closed);
    camera->reset();
    EXPECT_TRUE(leaks.nothing_left());
  }
}

TEST(CaptureSession, BlockingPollWaitsUntilItsDeadline) {
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto camera = StandInVideoSource::open(
      [release](ReadySender& ready, FrameQueue<VideoFrame>& queue, const std::atomic<bool>& stop) {
        ready.send(test::stand_in_video_info());
        // The frame is held back until the releaser thread or close lets it go, so the first two
        // polls find the queue empty.
        while (!release->load() && !stop.load()) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        queue.push(test::stand_in_picture(7));
        wait_for_stop(stop);
      });
  ASSERT_TRUE(camera.has_value());
  VideoCaptureSource& source = **camera;

  // 0 polls once and answers at once.
  auto start = std::chrono::steady_clock::now();
  auto none = source.poll_frame_blocking(0, 0);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), DeviceError::TimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));

  // A short timeout waits it out.
  start = std::chrono::steady_clock::now();
  // 30'000'000 ns is 30 ms, so the call must not return TimedOut before that much time has passed.
  none = source.poll_frame_blocking(0, 30'000'000);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), DeviceError::TimedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));

  // The longest timeout must not wrap the deadline into the past: it waits
  // for the frame the worker pushes later.
  std::thread releaser([release] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    release->store(true);
  });
  // UINT64_MAX seconds plus 999'999'999 ns saturates the deadline instead of wrapping it. The poll
  // waits about 20 ms for the releaser and receives pts 7 rather than an instant TimedOut.
  auto frame = source.poll_frame_blocking(UINT64_MAX, 999'999'999);
  // The join comes before the asserts, because an assert that returns early would destroy a
  // joinable std::thread and end the process.
  releaser.join();
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->pts, 7);
  EXPECT_TRUE(source.close().has_value());
}

// Close joins the worker; the closed object answers Closed and its fallback
// description, and closes again without effect.
TEST(CaptureSession, CloseJoinsAndTheClosedObjectAnswersClosed) {
  test::LeakCheck leaks;
  auto camera =
      StandInVideoSource::open([](ReadySender& ready, auto&, const std::atomic<bool>& stop) {
        ready.send(test::stand_in_video_info());
        wait_for_stop(stop);
      });
  ASSERT_TRUE(camera.has_value());
  VideoCaptureSource& source = **camera;
  // While open, exactly one thread carries the camera worker's name.
  EXPECT_EQ(test::threads_named(kCamera), 1);
  EXPECT_EQ(source.stream_info().width, 640u);
  EXPECT_TRUE(source.release_frame().has_value());
  EXPECT_TRUE(source.close().has_value());
  EXPECT_TRUE(test::no_thread_named(kCamera));
  // A second close is accepted and has no effect.
  EXPECT_TRUE(source.close().has_value());
  EXPECT_EQ(source.poll_frame().error(), DeviceError::Closed);
  EXPECT_EQ(source.release_frame().error(), DeviceError::Closed);
  EXPECT_EQ(source.poll_frame_blocking(UINT64_MAX, 0).error(), DeviceError::Closed);
  // After close, stream_info refers to the shared fallback object itself, checked by address.
  EXPECT_EQ(&source.stream_info(), &default_video_stream_info());
  camera->reset();
  EXPECT_TRUE(leaks.nothing_left());
}

TEST(CaptureSession, FallbackDescriptions) {
  const StreamInfo& audio = default_audio_stream_info();
  EXPECT_EQ(audio.kind, StreamKind::Audio);
  EXPECT_EQ(audio.codec, Codec::Pcm);
  // The fallback audio time base counts samples at 48000 per second, while rate and channels stay
  // 0.
  EXPECT_EQ(audio.time_base, (TimeBase{1, 48000}));
  EXPECT_EQ(audio.sample_rate, 0u);
  EXPECT_EQ(audio.channels, 0u);
  EXPECT_TRUE(audio.codec_private.empty());
  const StreamInfo& video = default_video_stream_info();
  EXPECT_EQ(video.kind, StreamKind::Video);
  EXPECT_EQ(video.codec, Codec::RawVideo);
  EXPECT_EQ(video.time_base, (TimeBase{1, 30}));
  EXPECT_EQ(video.width, 0u);
  EXPECT_EQ(video.height, 0u);
  // Repeated calls return the same object, so references to it remain valid.
  EXPECT_EQ(&default_video_stream_info(), &video);  // built once
}

}  // namespace
}  // namespace vantorel
