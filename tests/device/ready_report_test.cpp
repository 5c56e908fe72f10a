/*
 * Tests the one-shot ready channel that make_ready_channel splits into a sender and a receiver.
 * The first send becomes the report and clears pending, and any later send returns false. wait
 * reports Received once a report exists, Closed when the sender is destroyed without sending, and
 * TimedOut when a bounded wait runs out. take then yields either the device info or a DeviceError.
 * Destroying the receiver makes the sender stop pending and refuse sends.
 */
#include "device/ready_report.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/stand_in_capture.h"

namespace vantorel {
namespace {

TEST(ReadyReport, FirstSendIsTheReportLaterSendsAreDiscarded) {
  auto [sender, receiver] = make_ready_channel();
  EXPECT_TRUE(sender.pending());
  EXPECT_TRUE(sender.send(test::stand_in_video_info()));
  EXPECT_FALSE(sender.pending());
  // The refused error does not replace the info already sent, which is why the report still holds
  // a width of 640.
  EXPECT_FALSE(sender.send(std::unexpected(DeviceError::BackendFailure)));
  ASSERT_EQ(receiver.wait(), ReadyWait::Received);
  ReadyReport report = receiver.take();
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->width, 640u);
}

TEST(ReadyReport, SenderGoneWithoutReportClosesTheChannel) {
  auto [sender, receiver] = make_ready_channel();
  // The sender is moved into the thread and destroyed there without sending, so the receiver's
  // wait must wake with Closed instead of blocking.
  std::thread worker([s = std::move(sender)]() mutable { ReadySender gone = std::move(s); });
  EXPECT_EQ(receiver.wait(), ReadyWait::Closed);
  worker.join();
}

TEST(ReadyReport, ReceiverGoneRefusesTheSend) {
  auto [sender, receiver] = make_ready_channel();
  { ReadyReceiver gone = std::move(receiver); }
  EXPECT_FALSE(sender.pending());
  EXPECT_FALSE(sender.send(test::stand_in_audio_info()));
}

TEST(ReadyReport, BoundedWaitRunsOut) {
  auto [sender, receiver] = make_ready_channel();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(receiver.wait_for(std::chrono::milliseconds(20)), ReadyWait::TimedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
  // A bound too long for the clock still waits for the report.
  std::thread worker([&s = sender] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    s.send(std::unexpected(DeviceError::PermissionDenied));
  });
  // The bound is one nanosecond short of the largest nanosecond count, which must not overflow
  // when added to the clock.
  EXPECT_EQ(receiver.wait_for(std::chrono::nanoseconds::max() - std::chrono::nanoseconds(1)),
            ReadyWait::Received);
  worker.join();
  EXPECT_EQ(receiver.take().error(), DeviceError::PermissionDenied);
}

}  // namespace
}  // namespace vantorel
