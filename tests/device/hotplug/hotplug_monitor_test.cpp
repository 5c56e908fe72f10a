#include "device/hotplug/hotplug_monitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/leak_check.h"
#include "support/sanitizer_threads.h"

namespace vantorel {
namespace {

using test::LeakCheck;
using test::no_thread_named;
using test::threads_named;

class HotplugMonitorTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { test::start_sanitizer_helper_threads(); }
};

// Every value outside 0..254 is refused, including those whose low byte is a
// kind (256) or is 255 (-1).
TEST_F(HotplugMonitorTest, DeviceKindsAreZeroTo254) {
  const struct {
    int32_t value;
    bool accepted;
  } cases[] = {
      {0, true},
      {1, true},
      {127, true},
      {254, true},
      {255, false},
      {256, false},
      {257, false},
      {-1, false},
      {-256, false},
      {-255, false},
      {std::numeric_limits<int32_t>::max(), false},
      {std::numeric_limits<int32_t>::min(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const auto kind = device_kind_from(c.value);
    ASSERT_EQ(kind.has_value(), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(*kind, c.value);
    } else {
      EXPECT_EQ(kind.error(), DeviceError::InvalidConfig);
    }
  }
}

TEST_F(HotplugMonitorTest, OpenKeepsTheFilterOrRefusesIt) {
  const std::vector<int32_t> kinds{3, 0, 254, 3};
  auto monitor = HotplugMonitor::open(kinds);
  ASSERT_TRUE(monitor.has_value());
  EXPECT_EQ(std::vector<DeviceKind>(monitor->kinds().begin(), monitor->kinds().end()),
            (std::vector<DeviceKind>{3, 0, 254, 3}));
  EXPECT_FALSE(monitor->callback_registered());
  EXPECT_FALSE(static_cast<bool>(monitor->mark()));
  EXPECT_EQ(monitor->poll_event(), HotplugError::NotAvailable);

  const std::vector<int32_t> bad{1, 2, 255};
  EXPECT_EQ(HotplugMonitor::open(bad).error(), DeviceError::InvalidConfig);
  EXPECT_TRUE(HotplugMonitor::open({}).has_value());
}

// What a bridge was handed, recorded by a stand-in body through user_data.
struct Seen {
  std::vector<DeviceKind> kinds;
  vantorel_device_hotplug_callback callback = nullptr;
  bool stopped = false;
};

void never_called(const vantorel_device_hotplug_event*, void*) { FAIL() << "callback called"; }

// A bridge that runs until it is told to stop.
void bridge_waiting_for_stop(HotplugBridge bridge) {
  while (!bridge.stop->load(std::memory_order_acquire)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  auto* seen = static_cast<Seen*>(bridge.user_data);
  seen->kinds = bridge.kinds;
  seen->callback = bridge.callback;
  seen->stopped = true;
}

// The bridge gets a copy of the filter, the callback and its user data; stop
// sets the flag before it joins, and the filter stays with the monitor.
TEST_F(HotplugMonitorTest, StopTellsTheBridgeAndJoinsIt) {
  LeakCheck leaks;
  const std::vector<int32_t> kinds{7, 9};
  auto monitor = HotplugMonitor::open(kinds);
  ASSERT_TRUE(monitor.has_value());
  Seen seen;
  ASSERT_TRUE(monitor->register_callback(never_called, &seen, bridge_waiting_for_stop));
  EXPECT_TRUE(monitor->callback_registered());
  EXPECT_EQ(monitor->poll_event(), HotplugError::CallbackRegistered);
  EXPECT_EQ(monitor->register_callback(never_called, &seen, bridge_waiting_for_stop).error(),
            HotplugError::AlreadyRegistered);
  EXPECT_TRUE(test::eventually([] { return threads_named(kHotplugBridgeThreadName) == 1; }));

  EXPECT_EQ(monitor->stop_callback(), WorkerEnd::Finished);
  EXPECT_TRUE(seen.stopped);
  EXPECT_EQ(seen.kinds, (std::vector<DeviceKind>{7, 9}));
  EXPECT_EQ(seen.callback, &never_called);
  EXPECT_FALSE(monitor->callback_registered());
  EXPECT_EQ(monitor->kinds().size(), 2u);
  EXPECT_FALSE(static_cast<bool>(monitor->mark()));
  EXPECT_EQ(monitor->stop_callback(), WorkerEnd::Finished);
  EXPECT_TRUE(no_thread_named(kHotplugBridgeThreadName));
  EXPECT_TRUE(leaks.nothing_left());
}

// A fault in the bridge never leaves its thread; it is seen at the join,
// which marks the monitor.
TEST_F(HotplugMonitorTest, BridgeFaultIsSeenAtJoinAndMarks) {
  auto monitor = HotplugMonitor::open({});
  ASSERT_TRUE(monitor.has_value());
  testing::internal::CaptureStderr();
  ASSERT_TRUE(monitor->register_callback(
      never_called, nullptr, [](HotplugBridge) { throw std::runtime_error("bridge failed"); }));
  EXPECT_EQ(monitor->stop_callback(), WorkerEnd::Faulted);
  const std::string report = testing::internal::GetCapturedStderr();
  EXPECT_NE(report.find("bridge failed"), std::string::npos) << report;
  EXPECT_TRUE(static_cast<bool>(monitor->mark()));
  EXPECT_FALSE(monitor->callback_registered());
}

// This platform's bridge only marks the monitor and ends; the callback is
// never called.
TEST_F(HotplugMonitorTest, PlatformBridgeMarksAndEnds) {
  auto monitor = HotplugMonitor::open({});
  ASSERT_TRUE(monitor.has_value());
  ASSERT_TRUE(monitor->register_callback(never_called, nullptr));
  EXPECT_TRUE(test::eventually([&] { return static_cast<bool>(monitor->mark()); }));
  EXPECT_EQ(monitor->stop_callback(), WorkerEnd::Finished);
  EXPECT_TRUE(static_cast<bool>(monitor->mark()));
}

// A monitor dropped with its callback registered stops and joins the
// bridge.
TEST_F(HotplugMonitorTest, DroppingARegisteredMonitorJoinsTheBridge) {
  LeakCheck leaks;
  Seen seen;
  {
    auto monitor = HotplugMonitor::open({});
    ASSERT_TRUE(monitor.has_value());
    ASSERT_TRUE(monitor->register_callback(never_called, &seen, bridge_waiting_for_stop));
  }
  EXPECT_TRUE(seen.stopped);
  EXPECT_TRUE(leaks.nothing_left());
}

}  // namespace
}  // namespace vantorel
