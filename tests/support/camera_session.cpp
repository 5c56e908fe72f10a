/*
 * Helpers for capture-fed recording tests: one builds a camera description, one opens a capture
 * handle on a driver, and one feeds pictures into an encode session. record_camera_pictures needs
 * a session and a camera handle that are already open, as open_camera_handle provides.
 */
#include "support/camera_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace vantorel::test {

StandInCameraSetup recording_camera(uint32_t fourcc, uint32_t width, uint32_t height) {
  return StandInCameraSetup{
      .formats = {fourcc},
      .current_width = width,
      .current_height = height,
      .frame_limit = 0,
  };
}

CapturePtr open_camera_handle(StandInV4l2& driver) {
  vantorel_camera_capture* camera = nullptr;
  const uint32_t status = open_stand_in_camera(driver, &camera);
  EXPECT_EQ(status, 0u) << "the stand-in camera did not open";
  return CapturePtr(camera);
}

void record_camera_pictures(StandInV4l2& driver, vantorel_encode_session* session,
                            vantorel_camera_capture* camera, int count) {
  for (int n = 0; n < count; ++n) {
    // The allowance rises by one on each pass, and the wait blocks until the driver has handled
    // that picture, so pictures reach the queue one at a time.
    driver.allow_frames(n + 1);
    ASSERT_TRUE(driver.wait_for_handled(n + 1));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    bool wrote = false;
    // A call may return success without writing a picture; it is retried every millisecond until a
    // picture is written or the 5 s deadline passes.
    while (!wrote && std::chrono::steady_clock::now() < deadline) {
      ASSERT_EQ(vantorel_encode_session_write_frame_from_camera_capture(session, camera, &wrote),
                0u);
      if (!wrote) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(wrote) << "picture " << n;
  }
}

}  // namespace vantorel::test
