// The frame every exported function of every C group is built on: a handle
// that carries a poisoned mark, the fixed order of checks (pointers, then the
// mark, then data, then the work), and the fault trap around the work. Each
// group instantiates it with its own status codes. A handle type without a
// `poisoned` member has no mark: its checks skip it and a trapped fault
// leaves it usable.
#pragma once

#include <cstdint>
#include <utility>

#include "common/fault.h"

namespace vantorel::capi {

struct StatusCodes {
  uint32_t ok;
  uint32_t invalid_argument;
  uint32_t poisoned;
  uint32_t fault;
};

// One heap object per handle: the component object and the poisoned mark,
// set by the fault trap and never cleared.
template <class Object>
struct Handle {
  template <class... Args>
  explicit Handle(Args&&... args) : object(std::forward<Args>(args)...) {}

  Object object;
  bool poisoned = false;
};

// Whether a trapped fault sets the handle's poisoned mark. Most operations
// set it; a few read-only queries answer the fault code and leave it.
enum class FaultMark { Set, Keep };

template <class H>
concept HasPoisonedMark = requires(H& handle) {
  static_cast<bool>(handle.poisoned);
  handle.poisoned = true;
};

template <class H>
bool is_poisoned(const H& handle) {
  if constexpr (HasPoisonedMark<H>) {
    return static_cast<bool>(handle.poisoned);
  } else {
    return false;
  }
}

template <class H>
void mark_poisoned(H& handle) {
  if constexpr (HasPoisonedMark<H>) handle.poisoned = true;
}

// The checks and trap of an operation that returns a status. `pointers_ok`
// covers every output pointer and record argument; `data_ok` every
// (data, length) pair. The work returns the status of its result.
template <const StatusCodes& Codes, FaultMark Mark = FaultMark::Set, class H, class Work>
uint32_t guarded_call(const char* operation, H* handle, bool pointers_ok, bool data_ok,
                      Work&& work) noexcept {
  if (handle == nullptr || !pointers_ok) return Codes.invalid_argument;
  if (is_poisoned(*handle)) return Codes.poisoned;
  if (!data_ok) return Codes.invalid_argument;
  uint32_t status = Codes.ok;
  if (!trap_faults(operation, [&] { status = std::forward<Work>(work)(handle->object); })) {
    if constexpr (Mark == FaultMark::Set) mark_poisoned(*handle);
    return Codes.fault;
  }
  return status;
}

// An open that answers a status and hands its handle out through `out`:
// NULL `out` or a failed pointer check answers invalid argument; otherwise
// `*out` is cleared before anything else, and `make(*out)` answers the
// status, storing the handle in its argument; the handle reaches `*out` only
// with success. A trapped fault answers the fault code with `*out` left NULL.
template <const StatusCodes& Codes, class H, class Make>
uint32_t guarded_open(const char* operation, H** out, bool pointers_ok, Make&& make) noexcept {
  if (out == nullptr || !pointers_ok) return Codes.invalid_argument;
  *out = nullptr;
  uint32_t status = Codes.ok;
  H* made = nullptr;
  if (!trap_faults(operation, [&] { status = std::forward<Make>(make)(made); })) {
    delete made;
    return Codes.fault;
  }
  if (status != Codes.ok) {
    delete made;
    return status;
  }
  *out = made;
  return status;
}

// A close that answers a status: NULL is ok; otherwise, whatever the mark,
// `close(object)` answers the status, then the handle is released. The
// handle is always released; a fault trapped in either step answers the
// fault code.
template <const StatusCodes& Codes, class H, class Close>
uint32_t guarded_close_status(const char* operation, H* handle, Close&& close) noexcept {
  if (handle == nullptr) return Codes.ok;
  uint32_t status = Codes.ok;
  const bool closed =
      trap_faults(operation, [&] { status = std::forward<Close>(close)(handle->object); });
  const bool released = trap_faults(operation, [&] { delete handle; });
  return closed && released ? status : Codes.fault;
}

// A query that answers a value instead of a status: `fallback` for a NULL or
// poisoned handle and when a fault is trapped (which does not poison).
template <class H, class T, class Query>
T guarded_query(const char* operation, H* handle, T fallback, Query&& query) noexcept {
  if (handle == nullptr || is_poisoned(*handle)) return fallback;
  T value = fallback;
  if (!trap_faults(operation, [&] { value = std::forward<Query>(query)(handle->object); })) {
    return fallback;
  }
  return value;
}

// Builds a handle; nullptr when construction faults or `make` refuses.
template <class H, class Make>
H* guarded_create(const char* operation, Make&& make) noexcept {
  H* handle = nullptr;
  if (!trap_faults(operation, [&] { handle = std::forward<Make>(make)(); })) return nullptr;
  return handle;
}

// Releases a handle, poisoned or not. Component destructors raise no
// faults; anything else escaping is trapped and the call still returns.
template <class H>
void guarded_close(const char* operation, H* handle) noexcept {
  if (handle == nullptr) return;
  trap_faults(operation, [&] { delete handle; });
}

// A (data, length) argument is acceptable unless data is NULL with a length.
inline bool data_ok(const void* data, std::size_t length) { return data != nullptr || length == 0; }

}  // namespace vantorel::capi
