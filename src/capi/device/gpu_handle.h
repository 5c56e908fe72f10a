// The heap object behind a vantorel_gpu_device handle: the device and its
// poisoned mark.
#pragma once

#include "capi/guarded_call.h"
#include "device/gpu/gpu_device.h"
#include "vantorel/device.h"

struct vantorel_gpu_device : vantorel::capi::Handle<vantorel::GpuDevice> {
  using Handle::Handle;
};
