// Deadlines on the monotonic clock for waits whose length the caller gives.
// They saturate: no timeout, however long, wraps a deadline into the past.
#pragma once

#include <chrono>
#include <cstdint>

namespace vantorel {

using MonotonicClock = std::chrono::steady_clock;

// `now` + (`seconds` s + `nanoseconds` ns), or the clock's last instant when
// that lies beyond it.
MonotonicClock::time_point saturating_deadline(MonotonicClock::time_point now, uint64_t seconds,
                                               uint64_t nanoseconds);

inline MonotonicClock::time_point deadline_after(uint64_t seconds, uint64_t nanoseconds) {
  return saturating_deadline(MonotonicClock::now(), seconds, nanoseconds);
}

inline MonotonicClock::time_point deadline_after(std::chrono::nanoseconds limit) {
  const uint64_t ns = limit.count() < 0 ? 0 : static_cast<uint64_t>(limit.count());
  return saturating_deadline(MonotonicClock::now(), 0, ns);
}

}  // namespace vantorel
