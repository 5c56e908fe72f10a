// The container group's status codes as the shared call frame uses them.
#pragma once

#include "capi/guarded_call.h"
#include "vantorel/container.h"

namespace vantorel::capi {

inline constexpr StatusCodes kContainerCodes{
    .ok = VANTOREL_CONTAINER_OK,
    .invalid_argument = VANTOREL_CONTAINER_INVALID_ARGUMENT,
    .poisoned = VANTOREL_CONTAINER_POISONED,
    .fault = VANTOREL_CONTAINER_FAULT,
};

template <class H, class Work>
uint32_t container_call(const char* operation, H* handle, bool pointers_ok, bool data_ok,
                        Work&& work) noexcept {
  return guarded_call<kContainerCodes>(operation, handle, pointers_ok, data_ok,
                                       std::forward<Work>(work));
}

}  // namespace vantorel::capi
