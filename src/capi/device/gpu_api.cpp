// The GPU exports of this platform: no adapter list and no device can be
// made; a device handle still answers its native handle and closes.
#include <cstdlib>

#include "capi/device/gpu_handle.h"
#include "capi/device/refused_open.h"
#include "vantorel/device.h"

using namespace vantorel::capi;

extern "C" {

uint32_t vantorel_gpu_adapter_list(vantorel_gpu_adapter** list, size_t* count) {
  // After refused_open checks list and count, *count is set to 0 inside the trap. The status comes
  // from kGpuAdapterListError alone, so no list is ever produced here.
  return refused_open("vantorel_gpu_adapter_list", list, count != nullptr, [&] {
    *count = 0;
    return device_status(vantorel::kGpuAdapterListError);
  });
}

void vantorel_gpu_adapter_list_free(vantorel_gpu_adapter* list, size_t count) {
  // The first count entries each have their name freed, then the array itself is freed. count must
  // be the length that the list was returned with.
  if (list == nullptr || count == 0) return;
  for (size_t i = 0; i < count; ++i) std::free(list[i].name);
  std::free(list);
}

uint32_t vantorel_gpu_device_create(const void* source, vantorel_gpu_device** out) {
  // The only check on source is that it is not NULL. *out is cleared, and the answer is the
  // configured error.
  return refused_open("vantorel_gpu_device_create", out, source != nullptr,
                      [] { return device_status(vantorel::kGpuDeviceCreateError); });
}

void vantorel_gpu_device_close(vantorel_gpu_device* device) {
  // The handle is deleted whether or not it is poisoned; a fault escaping the delete is trapped.
  guarded_close("vantorel_gpu_device_close", device);
}

uint32_t vantorel_gpu_device_handle(const vantorel_gpu_device* device,
                                    vantorel_gpu_native_handle* out) {
  // This runs as a query, so a trapped fault answers 10 without marking the device, and later
  // calls on the handle still run.
  return device_query("vantorel_gpu_device_handle", device, out != nullptr,
                      [&](const vantorel::GpuDevice& gpu) {
                        const vantorel::GpuNativeHandle native = vantorel::native_handle(gpu);
                        *out = vantorel_gpu_native_handle{
                            .device_kind = native.kind,
                            .reserved0 = 0,
                            .device_pointer = native.pointer,
                            .device_handle = native.handle,
                        };
                        return kDeviceCodes.ok;
                      });
}

}  // extern "C"
