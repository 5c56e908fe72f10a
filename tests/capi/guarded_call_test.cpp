/*
 * Tests the wrappers that run work on a handle's object and turn failures into status codes:
 * guarded_call, guarded_query, guarded_create and guarded_close. The call helper fixes the codes
 * to kCodes, so each expected number maps back to a cause. 1 means bad pointers or data, 2 a
 * poisoned handle, 10 a trapped fault, and otherwise the work's own return comes back. The tests
 * cover the order of the checks and the three kinds of thrown value, each trapped, reported on
 * stderr and marking the handle poisoned. They also show that queries fall back to a default
 * instead of poisoning.
 */
#include "capi/guarded_call.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace vantorel::capi {
namespace {

// The device group's codes, to show the frame serves any group.
constexpr StatusCodes kCodes{.ok = 0, .invalid_argument = 1, .poisoned = 2, .fault = 10};

struct Counter {
  int calls = 0;
};
using CounterHandle = Handle<Counter>;

// Passes the fixed name "test_call" and kCodes through. The work takes the handle's object by
// reference, and its return becomes the status once every check passes.
uint32_t call(auto* h, bool pointers_ok, bool data_ok, auto work) {
  return guarded_call<kCodes>("test_call", h, pointers_ok, data_ok, work);
}

TEST(GuardedCall, ChecksPointersThenPoisonThenData) {
  CounterHandle h;
  auto work = [](Counter& c) {
    ++c.calls;
    return 0u;
  };
  // A null handle, a false pointer flag and a false data flag each answer invalid_argument (1)
  // without running the work. Only the fourth call reaches it, so calls ends at 1.
  EXPECT_EQ(call(static_cast<CounterHandle*>(nullptr), true, true, work), 1u);
  EXPECT_EQ(call(&h, false, false, work), 1u);
  EXPECT_EQ(call(&h, true, false, work), 1u);
  EXPECT_EQ(call(&h, true, true, work), 0u);
  EXPECT_EQ(h.object.calls, 1);
  // Once the handle is marked, a bad pointer still answers 1 but bad data answers 2. So the mark
  // is looked at between the pointer and data checks, and neither call runs the work.
  h.poisoned = true;
  EXPECT_EQ(call(&h, false, true, work), 1u);  // pointer checks come first
  EXPECT_EQ(call(&h, true, false, work), 2u);  // the mark before the data check
  EXPECT_EQ(h.object.calls, 1);
}

TEST(GuardedCall, TrapsFaultsAndPoisons) {
  struct Case {
    const char* name;
    void (*raise)();
  };
  // One case per kind of thrown value: the library's own fault, the out_of_range that vector::at
  // throws, and a thrown int. Each must map to fault (10).
  const Case cases[] = {
      {"fault", [] { raise_fault("broken invariant"); }},
      {"standard exception", [] { (void)std::vector<int>{}.at(3); }},
      {"anything else", [] { throw 42; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CounterHandle h;
    // Captures stderr so the fault report can be searched for its prefix.
    testing::internal::CaptureStderr();
    EXPECT_EQ(call(&h, true, true,
                   [&](Counter&) {
                     c.raise();
                     return 0u;
                   }),
              10u);
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("vantorel: fault"), std::string::npos) << report;
    EXPECT_TRUE(h.poisoned);
    // The fault left the handle poisoned, so a valid call now answers 2 and its work never runs,
    // keeping calls at 0.
    EXPECT_EQ(call(&h, true, true,
                   [](Counter& k) {
                     ++k.calls;
                     return 0u;
                   }),
              2u);
    EXPECT_EQ(h.object.calls, 0);
  }
}

// A handle type without a `poisoned` member has no mark to check or set.
TEST(GuardedCall, HandleWithoutAMarkStaysUsableAfterAFault) {
  // A local type with an object member but no poisoned member, which guarded_call still accepts.
  struct Unmarked {
    Counter object;
  } h;
  testing::internal::CaptureStderr();
  EXPECT_EQ(call(&h, true, true,
                 [](Counter& c) {
                   ++c.calls;
                   raise_fault("broken invariant");
                   return 0u;
                 }),
            10u);
  testing::internal::GetCapturedStderr();
  // After the fault the data check still answers 1 and valid work still runs. calls reaches 2: one
  // increment from the faulting work before it raised, one from this call.
  EXPECT_EQ(call(&h, true, false, [](Counter&) { return 0u; }), 1u);
  EXPECT_EQ(call(&h, true, true,
                 [](Counter& c) {
                   ++c.calls;
                   return 0u;
                 }),
            0u);
  EXPECT_EQ(h.object.calls, 2);
  // guarded_query also takes the unmarked handle and returns the work's value unchanged.
  EXPECT_EQ(guarded_query("q", &h, 0, [](Counter& c) { return c.calls; }), 2);
}

TEST(GuardedCall, FaultReportNamesTheSourceLocation) {
  CounterHandle h;
  testing::internal::CaptureStderr();
  call(&h, true, true, [](Counter&) {
    // A false condition raises a fault whose report carries both the message and this file's name.
    ensure(false, "cursor past the end");
    return 0u;
  });
  const std::string report = testing::internal::GetCapturedStderr();
  EXPECT_NE(report.find("cursor past the end"), std::string::npos);
  EXPECT_NE(report.find("guarded_call_test.cpp"), std::string::npos) << report;
}

TEST(GuardedQuery, FallsBackWithoutPoisoning) {
  CounterHandle h;
  // A null handle gives the fallback 5 and the work is not run.
  EXPECT_EQ(guarded_query("q", static_cast<CounterHandle*>(nullptr), 5, [](Counter&) { return 1; }),
            5);
  testing::internal::CaptureStderr();
  // A faulting query returns its fallback 0 and, unlike guarded_call, leaves the handle unmarked,
  // so the next query still returns 3.
  EXPECT_EQ(guarded_query("q", &h, 0, [](Counter&) -> int { raise_fault("x"); }), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(h.poisoned);
  EXPECT_EQ(guarded_query("q", &h, 0, [](Counter&) { return 3; }), 3);
  // An already poisoned handle makes a query answer its fallback instead of running the work.
  h.poisoned = true;
  EXPECT_EQ(guarded_query("q", &h, 0, [](Counter&) { return 3; }), 0);
}

TEST(GuardedCreate, FaultGivesNull) {
  testing::internal::CaptureStderr();
  // A fault inside the factory comes back as nullptr rather than escaping.
  EXPECT_EQ(guarded_create<CounterHandle>("c", []() -> CounterHandle* { raise_fault("no"); }),
            nullptr);
  testing::internal::GetCapturedStderr();
  CounterHandle* h = guarded_create<CounterHandle>("c", [] { return new CounterHandle(); });
  ASSERT_NE(h, nullptr);
  EXPECT_FALSE(h->poisoned);
  // Releases the handle made above; the same call is then made with a null handle.
  guarded_close("close", h);
  guarded_close("close", static_cast<CounterHandle*>(nullptr));
}

}  // namespace
}  // namespace vantorel::capi
