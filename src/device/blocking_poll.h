// Waiting for a frame with a deadline: poll, and while nothing is ready
// sleep for the remaining time or 4 ms, whichever is shorter. A timeout of 0
// still polls once. The deadline saturates, so no timeout wraps it into the
// past.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>
#include <utility>

#include "device/deadline.h"
#include "device/device_error.h"

namespace vantorel {

inline constexpr std::chrono::milliseconds kBlockingPollStep{4};

// `poll()` answers DeviceResult<std::optional<Frame>>; an error or a frame
// ends the wait, TimedOut when the deadline passes first.
template <class Poll>
auto poll_frame_blocking(Poll&& poll, uint64_t seconds, uint32_t nanoseconds)
    -> DeviceResult<typename std::remove_cvref_t<decltype(*poll())>::value_type> {
  const auto deadline = deadline_after(seconds, nanoseconds);
  for (;;) {
    auto polled = poll();
    if (!polled) return std::unexpected(polled.error());
    if (polled->has_value()) return std::move(**polled);
    const auto now = MonotonicClock::now();
    if (now >= deadline) return std::unexpected(DeviceError::TimedOut);
    std::this_thread::sleep_for(std::min<MonotonicClock::duration>(deadline - now,
                                                                   kBlockingPollStep));
  }
}

}  // namespace vantorel
