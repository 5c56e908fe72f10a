// The error of the device components: capture sources, their workers and the
// frame queues between them.
#pragma once

#include <cstdint>
#include <expected>

namespace vantorel {

enum class DeviceError : uint8_t {
  // A configuration value, capture target, sample or pixel format that the
  // component does not support.
  Unsupported = 0,
  // No back end of that kind exists on this platform.
  NotAvailable = 1,
  // An invalid configuration value or a missing device.
  InvalidConfig = 2,
  // The back end failed; a worker could not start or ended before it
  // reported; a zero picture size; a frame queue broken by a worker fault.
  BackendFailure = 3,
  // Poll or release on a closed capture object.
  Closed = 4,
  // Opening a device node was refused for lack of permission.
  PermissionDenied = 5,
  // Raised by no operation.
  Reserved = 6,
  // A blocking poll found no frame before its deadline.
  TimedOut = 7,
};

template <class T>
using DeviceResult = std::expected<T, DeviceError>;

// The result of operations that are either done or an error (close,
// release_frame).
using DeviceStatus = std::expected<void, DeviceError>;

}  // namespace vantorel
