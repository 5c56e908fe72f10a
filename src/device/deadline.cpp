/*
 * Adds a caller's seconds and nanoseconds to a steady-clock instant, giving the clock's maximum
 * instead of overflowing.
 */
#include "device/deadline.h"

#include <ratio>
#include <type_traits>

namespace vantorel {

MonotonicClock::time_point saturating_deadline(MonotonicClock::time_point now, uint64_t seconds,
                                               uint64_t nanoseconds) {
  using Ticks = MonotonicClock::duration;
  static_assert(std::is_same_v<Ticks::period, std::nano>);
  const auto last = MonotonicClock::time_point::max();
  // Room left before the clock's last instant, in nanoseconds.
  const uint64_t room = static_cast<uint64_t>((last - now).count());
  constexpr uint64_t kNanosPerSecond = 1'000'000'000;
  // Comparing against room divided by one second avoids overflowing the multiply: with 5.5e9 ns of
  // room, 6 s exceeds 5 and saturates.
  if (seconds > room / kNanosPerSecond) return last;
  const uint64_t whole = seconds * kNanosPerSecond;
  if (nanoseconds > room - whole) return last;
  return now + Ticks(static_cast<Ticks::rep>(whole + nanoseconds));
}

}  // namespace vantorel
