/*
 * Tests the layer between the C exports and the library. device_status turns a DeviceError or a
 * DeviceStatus into a number. device_call, device_query, device_close and device_open each run a
 * lambda on a handle and turn a null pointer, a false argument flag, the poisoned mark, a returned
 * code or a thrown exception into one status. In these tests 1 means a refused argument, 2 a
 * poisoned handle, 10 a trapped fault and 0 success. A trapped fault sets the mark only through
 * device_call.
 */
#include "capi/device/device_codes.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "vantorel/device.h"

namespace vantorel::capi {
namespace {

// The exported ABI version must read exactly 1.
TEST(DeviceCodes, VersionIsOne) { EXPECT_EQ(vantorel_device_ffi_abi_version(), 1u); }

// Each error has a fixed number: 3 to 9 in order, then TimedOut at 13. A DeviceStatus holding that
// error must give the same number.
TEST(DeviceCodes, EveryErrorMapsToItsStatus) {
  const struct {
    DeviceError error;
    uint32_t status;
  } cases[] = {
      {DeviceError::Unsupported, 3},    {DeviceError::NotAvailable, 4},
      {DeviceError::InvalidConfig, 5},  {DeviceError::BackendFailure, 6},
      {DeviceError::Closed, 7},         {DeviceError::PermissionDenied, 8},
      {DeviceError::Reserved, 9},       {DeviceError::TimedOut, 13},
  };
  for (const auto& c : cases) {
    // The streamed integer names the failing enumerator in the test output.
    EXPECT_EQ(device_status(c.error), c.status) << static_cast<int>(c.error);
    EXPECT_EQ(device_status(DeviceStatus(std::unexpected(c.error))), c.status);
  }
  // A default DeviceStatus holds success and maps to 0.
  EXPECT_EQ(device_status(DeviceStatus()), 0u);
}

// A byte outside the enumeration is trapped as a fault, not read past the
// table.
TEST(DeviceCodes, ErrorOutsideTheTableIsAFault) {
  // The trapped fault writes a report to stderr, so it is captured and thrown away.
  testing::internal::CaptureStderr();
  // device_unbound_call runs the lambda with no handle and turns the fault into
  // VANTOREL_DEVICE_FAULT instead of letting it escape.
  const uint32_t status =
      device_unbound_call("test", [] { return device_status(static_cast<DeviceError>(8)); });
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, VANTOREL_DEVICE_FAULT);
}

// closes counts close calls, so a close lambda can tell its first call from a repeat.
struct Object {
  int closes = 0;
};
// The wrapper gets its poisoned mark from Handle<Object>. The test sets and reads that mark
// directly.
struct TestHandle : Handle<Object> {};

// The order of checks and what a trapped fault does to the mark, by shape.
TEST(DeviceCodes, CallsQueriesOpensAndClosesFollowTheirShapes) {
  TestHandle h;
  auto ok = [](Object&) { return 0u; };
  auto faulting = [](Object&) -> uint32_t { throw std::runtime_error("broken"); };
  // A null handle gives 1 before the lambda runs. A false flag gives 1 even on a valid handle.
  EXPECT_EQ(device_call("t", static_cast<TestHandle*>(nullptr), true, ok), 1u);
  EXPECT_EQ(device_call("t", &h, false, ok), 1u);
  testing::internal::CaptureStderr();
  // A fault in a query gives 10 but leaves the handle unmarked. The same fault in a call marks it.
  EXPECT_EQ(device_query("t", &h, true, faulting), 10u);
  EXPECT_FALSE(h.poisoned);
  EXPECT_EQ(device_call("t", &h, true, faulting), 10u);
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(h.poisoned);
  // Once the handle is marked, calls and queries give 2 without running the lambda. The flag check
  // still comes first, so a false flag gives 1.
  EXPECT_EQ(device_call("t", &h, true, ok), 2u);
  EXPECT_EQ(device_query("t", &h, true, ok), 2u);
  EXPECT_EQ(device_call("t", &h, false, ok), 1u);

  // Close ignores the mark and always releases.
  EXPECT_EQ(device_close("t", static_cast<TestHandle*>(nullptr), [](Object&) { return 0u; }), 0u);
  // The test never deletes either closed handle, because device_close takes ownership. The lambda
  // returns 0 only on its first run, so it must run exactly once even though the handle is marked.
  auto* poisoned = new TestHandle;
  poisoned->poisoned = true;
  EXPECT_EQ(device_close("t", poisoned, [](Object& o) { return ++o.closes == 1 ? 0u : 1u; }), 0u);
  testing::internal::CaptureStderr();
  // A faulting close gives 10, and the new handle is still released.
  EXPECT_EQ(device_close("t", new TestHandle, faulting), 10u);
  testing::internal::GetCapturedStderr();

  // Open clears its output first and hands out only a handle that succeeded.
  TestHandle* out = &h;
  // A null output pointer gives 1.
  EXPECT_EQ(device_open("t", static_cast<TestHandle**>(nullptr), true,
                        [](TestHandle*&) { return 0u; }),
            1u);
  // A false flag gives 1 before out is cleared, so out still points at h.
  EXPECT_EQ(device_open("t", &out, false, [](TestHandle*&) { return 0u; }), 1u);
  EXPECT_EQ(out, &h);
  // The lambda made a handle but returned 5. The code passes through and out is null, so the
  // failed handle is never handed out.
  EXPECT_EQ(device_open("t", &out, true,
                        [](TestHandle*& made) {
                          made = new TestHandle;
                          return 5u;
                        }),
            5u);
  EXPECT_EQ(out, nullptr);
  testing::internal::CaptureStderr();
  // Even a handle made before the throw is withheld: the fault gives 10 and out stays null.
  EXPECT_EQ(device_open("t", &out, true,
                        [](TestHandle*& made) -> uint32_t {
                          made = new TestHandle;
                          throw std::runtime_error("broken");
                        }),
            10u);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, nullptr);
  // On success out holds the new handle, which the test now owns and deletes.
  EXPECT_EQ(device_open("t", &out, true,
                        [](TestHandle*& made) {
                          made = new TestHandle;
                          return 0u;
                        }),
            0u);
  ASSERT_NE(out, nullptr);
  delete out;
}

}  // namespace
}  // namespace vantorel::capi
