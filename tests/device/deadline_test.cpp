#include "device/deadline.h"

#include <gtest/gtest.h>

namespace vantorel {
namespace {

TEST(Deadline, AddsTheTimeoutOrSaturates) {
  using std::chrono::nanoseconds;
  const auto last = MonotonicClock::time_point::max();
  const MonotonicClock::time_point now(nanoseconds(1'000));
  const struct {
    MonotonicClock::time_point now;
    uint64_t seconds;
    uint64_t nanoseconds;
    MonotonicClock::time_point expected;
  } cases[] = {
      {now, 0, 0, now},
      {now, 2, 500, now + nanoseconds(2'000'000'500)},
      {now, UINT64_MAX, 0, last},                        // seconds overflow the product
      {now, UINT64_MAX / 1'000'000'000, 0, last},        // product fits, sum does not
      {now, 0, UINT64_MAX, last},                        // nanoseconds alone overflow
      {last - nanoseconds(10), 0, 10, last},             // exactly up to the end
      {last - nanoseconds(10), 0, 11, last},             // one past the end
      {last, 0, 1, last},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(saturating_deadline(c.now, c.seconds, c.nanoseconds), c.expected)
        << c.seconds << " s " << c.nanoseconds << " ns";
    EXPECT_GE(saturating_deadline(c.now, c.seconds, c.nanoseconds), c.now);
  }
}

}  // namespace
}  // namespace vantorel
