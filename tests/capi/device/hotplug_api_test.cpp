/*
 * Tests the hot-plug monitor's C exports against its handle. Open validates the kind filter. Poll
 * answers NOT_AVAILABLE until a callback is registered. Registering starts a bridge thread, which
 * unregister or close stop and join. Once the bridge has run and ended, the handle carries the
 * poisoned mark: later polls and registrations answer POISONED, while unregister and close still
 * answer 0. The tests also check that null pointers are refused before the mark, that a bridge
 * fault surfaces as FAULT, that no bridge thread or allocation outlives the monitor, and that the
 * event free releases only device_id.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "capi/device/hotplug_handle.h"
#include "support/c_handle.h"
#include "support/leak_check.h"
#include "support/sanitizer_threads.h"
#include "vantorel/device.h"

namespace vantorel {
namespace {

using test::LeakCheck;
using test::no_thread_named;
using Monitor = test::CHandlePtr<vantorel_device_hotplug, vantorel_device_hotplug_close>;

// The full thread name, which no_thread_named is given. The thread list shows only its first 15
// characters, as a test below checks.
constexpr const char* kBridgeName = "vantorel-device-hotplug-bridge";

// The bridge must never deliver an event to this callback.
void never_called(const vantorel_device_hotplug_event*, void*) { ADD_FAILURE() << "called"; }

// A null filter with count 0 is accepted. Monitor closes the handle when it leaves scope.
Monitor open_monitor() {
  vantorel_device_hotplug* raw = nullptr;
  EXPECT_EQ(vantorel_device_hotplug_open(nullptr, 0, &raw), VANTOREL_DEVICE_OK);
  return Monitor(raw);
}

class HotplugApi : public testing::Test {
 protected:
  // The sanitizer helper threads are started once for the whole suite, before any test runs.
  static void SetUpTestSuite() { test::start_sanitizer_helper_threads(); }
};

// The answers in the order a caller meets them on this platform, with no
// thread left once the monitor is closed.
TEST_F(HotplugApi, AnswersInCallOrder) {
  // The leak check is set up before the monitor is opened, so nothing_left covers every allocation
  // the test makes.
  LeakCheck leaks;
  const int32_t kinds[] = {0, 1, 2};
  vantorel_device_hotplug* monitor = nullptr;
  ASSERT_EQ(vantorel_device_hotplug_open(kinds, 3, &monitor), VANTOREL_DEVICE_OK);
  ASSERT_NE(monitor, nullptr);

  vantorel_device_hotplug_event event;
  // has_event starts true and the event is filled with 0xAB, so failed polls are seen to write
  // neither.
  std::memset(&event, 0xAB, sizeof event);
  bool has_event = true;
  // Repeated polls give the same answer, so polling alone changes no state.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(vantorel_device_hotplug_poll_event(monitor, &event, &has_event),
              VANTOREL_DEVICE_NOT_AVAILABLE);
  }
  EXPECT_TRUE(has_event);
  EXPECT_EQ(event.event_kind, 0xABABABABu);

  int user_data = 0;
  ASSERT_EQ(vantorel_device_hotplug_register_callback(monitor, never_called, &user_data),
            VANTOREL_DEVICE_OK);
  // Until the bridge has run the mode answers; once it has, the mark does.
  bool marked = false;
  // A two-second deadline bounds the wait for the bridge to end. Both answers must read POISONED
  // in the same pass.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!marked && std::chrono::steady_clock::now() < deadline) {
    const uint32_t poll = vantorel_device_hotplug_poll_event(monitor, &event, &has_event);
    const uint32_t again =
        vantorel_device_hotplug_register_callback(monitor, never_called, nullptr);
    if (poll == VANTOREL_DEVICE_POISONED && again == VANTOREL_DEVICE_POISONED) {
      marked = true;
    } else {
      // Until then, a poll reports CALLBACK_REGISTERED and a second registration
      // ALREADY_REGISTERED.
      EXPECT_TRUE(poll == VANTOREL_DEVICE_CALLBACK_REGISTERED || poll == VANTOREL_DEVICE_POISONED)
          << poll;
      EXPECT_TRUE(again == VANTOREL_DEVICE_CALLBACK_ALREADY_REGISTERED ||
                  again == VANTOREL_DEVICE_POISONED)
          << again;
    }
  }
  EXPECT_TRUE(marked);

  // Unregister joins the ended bridge, so no bridge thread is left right after it.
  EXPECT_EQ(vantorel_device_hotplug_unregister_callback(monitor), VANTOREL_DEVICE_OK);
  EXPECT_TRUE(no_thread_named(kBridgeName));
  // The mark stays: idle again, but polls and registrations are refused.
  EXPECT_EQ(vantorel_device_hotplug_poll_event(monitor, &event, &has_event),
            VANTOREL_DEVICE_POISONED);
  EXPECT_EQ(vantorel_device_hotplug_register_callback(monitor, never_called, nullptr),
            VANTOREL_DEVICE_POISONED);
  // Unregistering an idle monitor again still answers 0.
  EXPECT_EQ(vantorel_device_hotplug_unregister_callback(monitor), VANTOREL_DEVICE_OK);
  EXPECT_TRUE(has_event);
  EXPECT_EQ(event.event_kind, 0xABABABABu);
  EXPECT_EQ(vantorel_device_hotplug_close(monitor), VANTOREL_DEVICE_OK);
  EXPECT_TRUE(no_thread_named(kBridgeName));
  EXPECT_TRUE(leaks.nothing_left());
}

// Closing with a callback still registered stops and joins the bridge.
TEST_F(HotplugApi, CloseJoinsARegisteredBridge) {
  // Eight rounds, so a thread or allocation left each time would add up.
  LeakCheck leaks;
  for (int round = 0; round < 8; ++round) {
    vantorel_device_hotplug* monitor = nullptr;
    ASSERT_EQ(vantorel_device_hotplug_open(nullptr, 0, &monitor), VANTOREL_DEVICE_OK);
    ASSERT_EQ(vantorel_device_hotplug_register_callback(monitor, never_called, nullptr),
              VANTOREL_DEVICE_OK);
    EXPECT_EQ(vantorel_device_hotplug_close(monitor), VANTOREL_DEVICE_OK);
  }
  EXPECT_TRUE(no_thread_named(kBridgeName));
  EXPECT_TRUE(leaks.nothing_left());
}

// Filter values: 0..254 are kinds; everything else is refused with 5 and
// nothing is made.
TEST_F(HotplugApi, FilterValuesOutsideTheKindsAreRefused) {
  const struct {
    int32_t value;
    uint32_t status;
  } cases[] = {
      {0, VANTOREL_DEVICE_OK},
      {254, VANTOREL_DEVICE_OK},
      {255, VANTOREL_DEVICE_INVALID_CONFIG},
      {256, VANTOREL_DEVICE_INVALID_CONFIG},
      {511, VANTOREL_DEVICE_INVALID_CONFIG},
      {-1, VANTOREL_DEVICE_INVALID_CONFIG},
      {-2, VANTOREL_DEVICE_INVALID_CONFIG},
      {INT32_MIN, VANTOREL_DEVICE_INVALID_CONFIG},
      {INT32_MAX, VANTOREL_DEVICE_INVALID_CONFIG},
  };
  for (const auto& c : cases) {
    // The bad value is tried at each of the three positions, so every entry of the filter must be
    // checked.
    for (std::size_t position = 0; position < 3; ++position) {
      SCOPED_TRACE(testing::Message() << c.value << " at " << position);
      int32_t kinds[3] = {1, 2, 3};
      kinds[position] = c.value;
      // monitor starts non-null, so a refused open is seen to clear it.
      vantorel_device_hotplug* monitor = reinterpret_cast<vantorel_device_hotplug*>(kinds);
      EXPECT_EQ(vantorel_device_hotplug_open(kinds, 3, &monitor), c.status);
      EXPECT_EQ(monitor != nullptr, c.status == VANTOREL_DEVICE_OK);
      if (monitor != nullptr) {
        // An accepted filter is stored exactly as given.
        EXPECT_EQ(monitor->object.kinds()[position], c.value);
      }
      // Close also gets the null left by refused opens.
      EXPECT_EQ(vantorel_device_hotplug_close(monitor), VANTOREL_DEVICE_OK);
    }
  }
}

// Null pointers and their order against the mark, export by export.
TEST_F(HotplugApi, NullPointersComeBeforeTheMark) {
  const int32_t kinds[] = {1};
  vantorel_device_hotplug* out = reinterpret_cast<vantorel_device_hotplug*>(0x1);
  // Both pointers are checked: a null output is refused, and null kinds with count 1 are refused
  // without writing out. Null kinds with count 0 are valid, yet a null output still fails.
  EXPECT_EQ(vantorel_device_hotplug_open(kinds, 1, nullptr), VANTOREL_DEVICE_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_device_hotplug_open(nullptr, 1, &out), VANTOREL_DEVICE_INVALID_ARGUMENT);
  EXPECT_EQ(out, reinterpret_cast<vantorel_device_hotplug*>(0x1));
  EXPECT_EQ(vantorel_device_hotplug_open(nullptr, 0, nullptr), VANTOREL_DEVICE_INVALID_ARGUMENT);

  vantorel_device_hotplug_event event{};
  bool has_event = false;
  EXPECT_EQ(vantorel_device_hotplug_poll_event(nullptr, &event, &has_event),
            VANTOREL_DEVICE_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_device_hotplug_register_callback(nullptr, never_called, nullptr),
            VANTOREL_DEVICE_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_device_hotplug_unregister_callback(nullptr), VANTOREL_DEVICE_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_device_hotplug_close(nullptr), VANTOREL_DEVICE_OK);

  for (bool marked : {false, true}) {
    SCOPED_TRACE(marked);
    Monitor monitor = open_monitor();
    // The mark is set by hand, with no fault behind it.
    monitor->poisoned = marked;  // as a trapped fault leaves it
    EXPECT_EQ(vantorel_device_hotplug_poll_event(monitor.get(), nullptr, &has_event),
              VANTOREL_DEVICE_INVALID_ARGUMENT);
    EXPECT_EQ(vantorel_device_hotplug_poll_event(monitor.get(), &event, nullptr),
              VANTOREL_DEVICE_INVALID_ARGUMENT);
    EXPECT_EQ(vantorel_device_hotplug_register_callback(monitor.get(), nullptr, nullptr),
              VANTOREL_DEVICE_INVALID_ARGUMENT);
    const uint32_t expected = marked ? VANTOREL_DEVICE_POISONED : VANTOREL_DEVICE_NOT_AVAILABLE;
    EXPECT_EQ(vantorel_device_hotplug_poll_event(monitor.get(), &event, &has_event), expected);
    // Unregistering with nothing registered answers 0 even when marked.
    EXPECT_EQ(vantorel_device_hotplug_unregister_callback(monitor.get()), VANTOREL_DEVICE_OK);
  }
  // A marked monitor refuses a registration and still closes with 0.
  Monitor marked = open_monitor();
  marked->poisoned = true;
  EXPECT_EQ(vantorel_device_hotplug_register_callback(marked.get(), never_called, nullptr),
            VANTOREL_DEVICE_POISONED);
  // The refused registration leaves no callback recorded.
  EXPECT_FALSE(marked->object.callback_registered());
  // release hands over the raw pointer, so close's answer can be checked and Monitor does not
  // close it again.
  EXPECT_EQ(vantorel_device_hotplug_close(marked.release()), VANTOREL_DEVICE_OK);
}

// A bridge that ends by a fault: unregister (or close) answers 10 and marks
// the handle; nothing escapes to the caller.
TEST_F(HotplugApi, BridgeFaultAnswersTenAtUnregisterAndClose) {
  LeakCheck leaks;
  // register_callback takes the bridge function directly. This one throws on the bridge thread.
  auto faulting = [](HotplugBridge) { throw std::runtime_error("bridge failed"); };
  // The fault report goes to stderr, which is captured and thrown away.
  testing::internal::CaptureStderr();
  {
    Monitor monitor = open_monitor();
    ASSERT_TRUE(monitor->object.register_callback(never_called, nullptr, faulting));
    // The fault surfaces at unregister as FAULT and marks the handle. A second unregister then
    // answers 0.
    EXPECT_EQ(vantorel_device_hotplug_unregister_callback(monitor.get()), VANTOREL_DEVICE_FAULT);
    vantorel_device_hotplug_event event{};
    bool has_event = false;
    EXPECT_EQ(vantorel_device_hotplug_poll_event(monitor.get(), &event, &has_event),
              VANTOREL_DEVICE_POISONED);
    EXPECT_EQ(vantorel_device_hotplug_unregister_callback(monitor.get()), VANTOREL_DEVICE_OK);
  }
  Monitor monitor = open_monitor();
  ASSERT_TRUE(monitor->object.register_callback(never_called, nullptr, faulting));
  // Close surfaces the same fault, after joining the bridge.
  EXPECT_EQ(vantorel_device_hotplug_close(monitor.release()), VANTOREL_DEVICE_FAULT);
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(no_thread_named(kBridgeName));
  EXPECT_TRUE(leaks.nothing_left());
}

// The bridge thread is named by the first 15 characters of its name.
TEST_F(HotplugApi, BridgeShowsTheFirstFifteenCharactersOfItsName) {
  Monitor monitor = open_monitor();
  // The bridge waits on the stop flag, so it is alive while the thread names are read.
  ASSERT_TRUE(monitor->object.register_callback(never_called, nullptr, [](HotplugBridge bridge) {
    while (!bridge.stop->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }));
  // eventually retries, because the new thread may not yet be listed.
  EXPECT_TRUE(test::eventually([] {
    for (const std::string& name : test::thread_names()) {
      if (name == "vantorel-device") return true;
    }
    return false;
  }));
  EXPECT_EQ(vantorel_device_hotplug_unregister_callback(monitor.get()), VANTOREL_DEVICE_OK);
  EXPECT_TRUE(no_thread_named(kBridgeName));
}

TEST_F(HotplugApi, EventFreeReleasesOnlyTheDeviceId) {
  vantorel_device_hotplug_event_free(nullptr);

  // Freeing an event whose device_id is null only leaves it null; the other fields keep their
  // values.
  vantorel_device_hotplug_event event{.event_kind = 2, .device_kind = 7, .device_id = nullptr};
  vantorel_device_hotplug_event_free(&event);
  EXPECT_EQ(event.device_id, nullptr);
  EXPECT_EQ(event.event_kind, 2u);

  event.device_id = static_cast<char*>(std::malloc(12));
  // The 12 bytes include the terminating zero.
  std::memcpy(event.device_id, "pipewire:42", 12);
  vantorel_device_hotplug_event_free(&event);
  EXPECT_EQ(event.device_id, nullptr);
  EXPECT_EQ(event.event_kind, 2u);
  EXPECT_EQ(event.device_kind, 7u);
  vantorel_device_hotplug_event_free(&event);  // a second free does nothing
  EXPECT_EQ(event.device_id, nullptr);
}

}  // namespace
}  // namespace vantorel
