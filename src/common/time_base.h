#pragma once

#include <cstdint>

namespace vantorel {

// A rational unit of time: a timestamp t means t * num / den seconds.
struct TimeBase {
  uint64_t num = 1;
  uint32_t den = 1;

  friend bool operator==(const TimeBase&, const TimeBase&) = default;
};

}  // namespace vantorel
