// GPU adapters and devices on this platform: no GPU back end exists, so
// listing adapters and creating a device are unsupported. A device object
// would carry nothing of its own.
#pragma once

#include <cstdint>

#include "device/device_error.h"

namespace vantorel {

inline constexpr DeviceError kGpuAdapterListError = DeviceError::Unsupported;
inline constexpr DeviceError kGpuDeviceCreateError = DeviceError::Unsupported;

// In the numbering of the video encoder configuration's device fields: a
// device given by handle.
inline constexpr uint32_t kGpuDeviceKindByHandle = 5;

struct GpuDevice {};

// What a device reports as its native handle: a device given by handle,
// with neither a pointer nor a handle value.
struct GpuNativeHandle {
  uint32_t kind = kGpuDeviceKindByHandle;
  uint64_t pointer = 0;
  uint64_t handle = 0;
};

inline GpuNativeHandle native_handle(const GpuDevice&) { return {}; }

}  // namespace vantorel
