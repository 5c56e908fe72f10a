// The opens of entry points that have no back end on this platform: they
// make no handle, so after the pointer checks (1) the output is cleared and
// the answer comes from the configuration alone, inside the fault trap.
#pragma once

#include <cstdint>
#include <utility>

#include "capi/device/device_codes.h"

namespace vantorel::capi {

template <class H, class Answer>
uint32_t refused_open(const char* operation, H** out, bool pointers_ok, Answer&& answer) noexcept {
  if (out == nullptr || !pointers_ok) return kDeviceCodes.invalid_argument;
  *out = nullptr;
  return device_unbound_call(operation, std::forward<Answer>(answer));
}

}  // namespace vantorel::capi
