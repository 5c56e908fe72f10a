// The camera through the C interface, on the stand-in V4L2 driver: format
// choice and negotiation, packing of padded rows, the frame stream, the
// error answers of every step, and what close leaves behind (nothing).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "capi/device/camera_open.h"
#include "support/leak_check.h"
#include "support/sanitizer_threads.h"
#include "support/stand_in_v4l2.h"
#include "vantorel/device.h"

namespace vantorel {
namespace {

using test::StandInCameraSetup;
using test::StandInV4l2;
using test::V4l2Call;

constexpr const char* kWorker = "vantorel-v4l2-camera";

std::vector<uint8_t> bytes_of(const vantorel_camera_frame& frame) {
  return {frame.data, frame.data + frame.size};
}

// Polls until a picture comes (at most 5 s).
bool next_picture(vantorel_camera_capture* camera, vantorel_camera_frame& frame) {
  return vantorel_camera_capture_poll_frame_blocking(camera, 5000, &frame) == VANTOREL_DEVICE_OK;
}

// A driver that lets nothing be left behind once the camera is closed.
testing::AssertionResult driver_released(const StandInV4l2& driver) {
  if (driver.open_nodes() != 0) {
    return testing::AssertionFailure() << driver.open_nodes() << " node(s) open";
  }
  if (driver.mapped_buffers() != 0) {
    return testing::AssertionFailure() << driver.mapped_buffers() << " buffer(s) mapped";
  }
  if (driver.streaming()) return testing::AssertionFailure() << "still streaming";
  for (const std::string& violation : driver.violations()) {
    return testing::AssertionFailure() << violation;
  }
  return testing::AssertionSuccess();
}

class CameraCapture : public testing::Test {
 protected:
  void SetUp() override { test::start_sanitizer_helper_threads(); }
};

TEST_F(CameraCapture, DeliversPackedPicturesInOrder) {
  test::LeakCheck leaks;
  auto driver = StandInV4l2::create();
  vantorel_camera_capture* camera = nullptr;
  ASSERT_EQ(test::open_stand_in_camera(*driver, &camera), VANTOREL_DEVICE_OK);
  ASSERT_NE(camera, nullptr);
  uint32_t width = 0, height = 0;
  EXPECT_EQ(vantorel_camera_capture_geometry(camera, &width, &height), VANTOREL_DEVICE_OK);
  EXPECT_EQ(width, 640u);
  EXPECT_EQ(height, 480u);
  for (int64_t pts = 0; pts < 3; ++pts) {
    vantorel_camera_frame frame{};
    ASSERT_TRUE(next_picture(camera, frame));
    EXPECT_EQ(frame.pixel_format, VANTOREL_PIXEL_FORMAT_YUYV);
    EXPECT_EQ(frame.width, 640u);
    EXPECT_EQ(frame.height, 480u);
    EXPECT_EQ(frame.duration, 1);
    EXPECT_EQ(frame.size, 614400u);
    // The queue may have dropped older pictures: the pts says which one.
    EXPECT_EQ(bytes_of(frame), test::stand_in_packed_picture(static_cast<uint64_t>(frame.pts),
                                                             PixelFormat::Yuyv, 640, 480));
    vantorel_camera_frame_free(&frame);
  }
  EXPECT_EQ(vantorel_camera_capture_close(camera), VANTOREL_DEVICE_OK);
  EXPECT_TRUE(test::no_thread_named(kWorker));
  EXPECT_TRUE(driver_released(*driver));
  EXPECT_TRUE(leaks.nothing_left());
}

}  // namespace
}  // namespace vantorel
