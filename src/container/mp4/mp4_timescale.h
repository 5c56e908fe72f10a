// How a track's time base becomes an MP4 timescale. A time base num/den
// whose num divides den is written as timescale den/num with the caller's
// ticks unchanged; any other is written as timescale den (after reducing the
// fraction) with every tick multiplied by num.
#pragma once

#include <cstdint>
#include <numeric>

#include "common/checked_math.h"

namespace vantorel {

struct Mp4Timescale {
  uint32_t timescale = 1;
  uint64_t tick_factor = 1;  // caller ticks times this give timescale ticks

  // Saturates instead of wrapping: a timestamp that far out is already
  // beyond any real file.
  int64_t scale(int64_t ticks) const {
    if (tick_factor == 1) return ticks;
    return saturate_mul(ticks, tick_factor);
  }
};

// num and den must both be nonzero.
inline Mp4Timescale mp4_timescale(uint64_t num, uint32_t den) {
  const uint64_t g = std::gcd(num, uint64_t{den});
  num /= g;
  den = static_cast<uint32_t>(den / g);
  return Mp4Timescale{den, num};
}

}  // namespace vantorel
