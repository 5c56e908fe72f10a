#include "device/frame_queue.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "support/stand_in_capture.h"

namespace vantorel {
namespace {

// With no poller, a queue holds its limit of the newest frames.
TEST(FrameQueue, KeepsTheNewestFramesUpToItsLimit) {
  for (std::size_t limit : {kVideoQueueLimit, kAudioQueueLimit}) {
    SCOPED_TRACE(limit);
    FrameQueue<VideoFrame> queue(limit);
    const int pushed = static_cast<int>(limit) * 3 + 1;
    for (int i = 0; i < pushed; ++i) queue.push(test::stand_in_picture(i));
    EXPECT_EQ(queue.size(), limit);
    for (int expected = pushed - static_cast<int>(limit); expected < pushed; ++expected) {
      auto frame = queue.pop();
      ASSERT_TRUE(frame.has_value());
      ASSERT_TRUE(frame->has_value());
      EXPECT_EQ((*frame)->pts, expected);
    }
    auto empty = queue.pop();
    ASSERT_TRUE(empty.has_value());
    EXPECT_FALSE(empty->has_value());
  }
}

// Dropped frames release their bytes.
TEST(FrameQueue, DroppedFramesAreReleased) {
  FrameQueue<AudioFrame> queue(1);
  AudioFrame first = test::stand_in_pcm(0);
  const SharedBytes watch = first.samples;
  queue.push(std::move(first));
  EXPECT_EQ(watch.use_count(), 2);
  queue.push(test::stand_in_pcm(1));
  EXPECT_EQ(watch.use_count(), 1);
}

// A fault while the queue is held breaks it, as a poisoned lock would be:
// polls answer BackendFailure and pushes release their frame unqueued.
TEST(FrameQueue, FaultWhileHeldBreaksTheQueue) {
  FrameQueue<AudioFrame> queue(4);
  queue.push(test::stand_in_pcm(0));
  EXPECT_THROW(queue.with_lock([](auto&) { throw std::runtime_error("worker fault"); }),
               std::runtime_error);
  EXPECT_TRUE(queue.broken());
  auto polled = queue.pop();
  ASSERT_FALSE(polled.has_value());
  EXPECT_EQ(polled.error(), DeviceError::BackendFailure);

  AudioFrame late = test::stand_in_pcm(1);
  const SharedBytes watch = late.samples;
  queue.push(std::move(late));
  EXPECT_EQ(watch.use_count(), 1);
}

// A worker that ended on an error leaves its frames to be taken first;
// then every pop answers the error it recorded first.
TEST(FrameQueue, EndedQueueHandsOutItsFramesThenItsError) {
  FrameQueue<VideoFrame> queue(kVideoQueueLimit);
  queue.push(test::stand_in_picture(0));
  queue.push(test::stand_in_picture(1));
  queue.end_with(DeviceError::BackendFailure);
  queue.end_with(DeviceError::TimedOut);
  for (int64_t expected = 0; expected < 2; ++expected) {
    auto frame = queue.pop();
    ASSERT_TRUE(frame.has_value());
    ASSERT_TRUE(frame->has_value());
    EXPECT_EQ((*frame)->pts, expected);
  }
  for (int again = 0; again < 3; ++again) {
    auto polled = queue.pop();
    ASSERT_FALSE(polled.has_value());
    EXPECT_EQ(polled.error(), DeviceError::BackendFailure);
  }
  EXPECT_FALSE(queue.broken());
}

}  // namespace
}  // namespace vantorel
