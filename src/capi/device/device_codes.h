// The device group's status codes, the table that maps DeviceError to them,
// and the shapes of its exports on the shared call frame: checks (handle,
// output pointers, poisoned mark), the fault trap with fault code 10 and
// poisoned code 2, opens that clear their output handle first, and closes
// that always release.
#pragma once

#include <array>
#include <cstdint>
#include <utility>

#include "capi/guarded_call.h"
#include "capi/status_table.h"
#include "common/fault.h"
#include "device/device_error.h"
#include "vantorel/device.h"

namespace vantorel::capi {

inline constexpr StatusCodes kDeviceCodes{
    .ok = VANTOREL_DEVICE_OK,
    .invalid_argument = VANTOREL_DEVICE_INVALID_ARGUMENT,
    .poisoned = VANTOREL_DEVICE_POISONED,
    .fault = VANTOREL_DEVICE_FAULT,
};

// Indexed by the DeviceError value.
inline constexpr StatusTable<DeviceError, 8> kDeviceErrorStatus{
    VANTOREL_DEVICE_OK,
    {VANTOREL_DEVICE_UNSUPPORTED, VANTOREL_DEVICE_NOT_AVAILABLE, VANTOREL_DEVICE_INVALID_CONFIG,
     VANTOREL_DEVICE_BACKEND_FAILURE, VANTOREL_DEVICE_CLOSED, VANTOREL_DEVICE_PERMISSION_DENIED,
     VANTOREL_DEVICE_RESERVED, VANTOREL_DEVICE_TIMED_OUT}};

// A value outside the enumeration is a fault, never a read past the table.
inline uint32_t device_status(DeviceError error) { return kDeviceErrorStatus(error); }

inline uint32_t device_status(const DeviceStatus& result) {
  return result ? uint32_t{VANTOREL_DEVICE_OK} : device_status(result.error());
}

// An operation on a handle: NULL handle or output pointer 1, poisoned 2,
// then the work inside the trap; a trapped fault sets the mark and answers
// 10. The work answers the status.
template <class H, class Work>
uint32_t device_call(const char* operation, H* handle, bool pointers_ok, Work&& work) noexcept {
  return guarded_call<kDeviceCodes>(operation, handle, pointers_ok, true, std::forward<Work>(work));
}

// A read-only query (format, geometry): as device_call, but a trapped fault
// answers 10 without marking the handle.
template <class H, class Work>
uint32_t device_query(const char* operation, H* handle, bool pointers_ok, Work&& work) noexcept {
  return guarded_call<kDeviceCodes, FaultMark::Keep>(operation, handle, pointers_ok, true,
                                                     std::forward<Work>(work));
}

// An open: NULL `out` or configuration 1; `*out` cleared; `make(handle&)`
// answers the status and stores the new handle; a trapped fault answers 10.
template <class H, class Make>
uint32_t device_open(const char* operation, H** out, bool pointers_ok, Make&& make) noexcept {
  return guarded_open<kDeviceCodes>(operation, out, pointers_ok, std::forward<Make>(make));
}

// A close: NULL answers 0; the mark is not consulted; `close(object)`
// answers the status and the handle is always released; a trapped fault
// answers 10.
template <class H, class Close>
uint32_t device_close(const char* operation, H* handle, Close&& close) noexcept {
  return guarded_close_status<kDeviceCodes>(operation, handle, std::forward<Close>(close));
}

// A call without a handle (the one-shot capture): the work inside the trap;
// a trapped fault answers 10.
template <class Work>
uint32_t device_unbound_call(const char* operation, Work&& work) noexcept {
  uint32_t status = kDeviceCodes.ok;
  if (!trap_faults(operation, [&] { status = std::forward<Work>(work)(); })) {
    return kDeviceCodes.fault;
  }
  return status;
}

}  // namespace vantorel::capi
