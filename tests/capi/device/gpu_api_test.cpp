/*
 * Tests the GPU exports, which cannot make anything here. Adapter listing and device creation
 * check their pointers, then answer UNSUPPORTED with cleared outputs. The list free releases the
 * names and the array. A device handle built by hand reports a fixed native handle until it is
 * poisoned. A refused argument always leaves the caller's output as it was.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "capi/device/gpu_handle.h"
#include "vantorel/device.h"

namespace {

TEST(GpuApi, AdapterListIsUnsupported) {
  // The 0x10 placeholder shows whether a refused call wrote the output.
  vantorel_gpu_adapter* list = reinterpret_cast<vantorel_gpu_adapter*>(0x10);
  size_t count = 99;
  EXPECT_EQ(vantorel_gpu_adapter_list(nullptr, &count), VANTOREL_DEVICE_INVALID_ARGUMENT);
  EXPECT_EQ(count, 99u);
  EXPECT_EQ(vantorel_gpu_adapter_list(&list, nullptr), VANTOREL_DEVICE_INVALID_ARGUMENT);
  EXPECT_EQ(list, reinterpret_cast<vantorel_gpu_adapter*>(0x10));
  // Once the arguments pass, both outputs are cleared even though the call fails, so freeing them
  // afterwards is harmless.
  EXPECT_EQ(vantorel_gpu_adapter_list(&list, &count), VANTOREL_DEVICE_UNSUPPORTED);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(count, 0u);
  vantorel_gpu_adapter_list_free(list, count);
  vantorel_gpu_adapter_list_free(nullptr, 3);
}

// The free releases every name and the array (the sanitizer checks the
// releases); a zero count releases nothing.
TEST(GpuApi, AdapterListFreeReleasesNamesAndArray) {
  // calloc zeroes the array, so list[1].name is null and the free must skip it.
  auto* list = static_cast<vantorel_gpu_adapter*>(std::calloc(3, sizeof(vantorel_gpu_adapter)));
  ASSERT_NE(list, nullptr);
  list[0].name = strdup("first");
  list[2].name = strdup("third");
  // A zero count releases nothing, so the first name is still readable.
  vantorel_gpu_adapter_list_free(list, 0);
  EXPECT_STREQ(list[0].name, "first");
  vantorel_gpu_adapter_list_free(list, 3);
}

TEST(GpuApi, DeviceCreateIsUnsupported) {
  // source only has to be non-null.
  const int source = 0;
  vantorel_gpu_device* out = reinterpret_cast<vantorel_gpu_device*>(0x10);
  EXPECT_EQ(vantorel_gpu_device_create(nullptr, &out), VANTOREL_DEVICE_INVALID_ARGUMENT);
  EXPECT_EQ(out, reinterpret_cast<vantorel_gpu_device*>(0x10));
  EXPECT_EQ(vantorel_gpu_device_create(&source, nullptr), VANTOREL_DEVICE_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_gpu_device_create(&source, &out), VANTOREL_DEVICE_UNSUPPORTED);
  EXPECT_EQ(out, nullptr);
  vantorel_gpu_device_close(nullptr);
}

// No device can be made here; one built by hand answers its native handle,
// refuses once poisoned, and closes either way.
TEST(GpuApi, DeviceHandleAnswersKindFiveOrPoisoned) {
  vantorel_gpu_native_handle native;
  std::memset(&native, 0xEE, sizeof native);
  EXPECT_EQ(vantorel_gpu_device_handle(nullptr, &native), VANTOREL_DEVICE_INVALID_ARGUMENT);

  // The handle is built directly, and close takes ownership of it.
  auto* device = new vantorel_gpu_device;
  EXPECT_EQ(vantorel_gpu_device_handle(device, nullptr), VANTOREL_DEVICE_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_gpu_device_handle(device, &native), VANTOREL_DEVICE_OK);
  // An unpoisoned handle reports kind 5 with zero padding, pointer and handle.
  EXPECT_EQ(native.device_kind, 5u);
  EXPECT_EQ(native.reserved0, 0u);
  EXPECT_EQ(native.device_pointer, 0u);
  EXPECT_EQ(native.device_handle, 0u);
  vantorel_gpu_device_close(device);

  auto* poisoned = new vantorel_gpu_device;
  poisoned->poisoned = true;
  std::memset(&native, 0xEE, sizeof native);
  // A null output is refused before the mark is looked at.
  EXPECT_EQ(vantorel_gpu_device_handle(poisoned, nullptr), VANTOREL_DEVICE_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_gpu_device_handle(poisoned, &native), VANTOREL_DEVICE_POISONED);
  // A poisoned handle leaves the output unwritten.
  EXPECT_EQ(native.device_kind, 0xEEEEEEEEu);
  vantorel_gpu_device_close(poisoned);
}

}  // namespace
