// Camera pictures written into an encode session one at a time from the
// stand-in V4L2 camera, for the capture-fed recording tests.
#pragma once

#include <cstdint>

#include "support/c_handle.h"
#include "support/stand_in_v4l2.h"
#include "vantorel/device.h"
#include "vantorel/pipeline.h"

namespace vantorel::test {

using CapturePtr = CHandlePtr<vantorel_camera_capture, vantorel_camera_capture_close>;

// A camera offering only `fourcc` at `width` x `height`, which lets no
// picture come until the test allows it (record_camera_pictures does).
StandInCameraSetup recording_camera(uint32_t fourcc, uint32_t width, uint32_t height);

// A camera handle on `driver`; null, with the test failed, when the open
// refuses.
CapturePtr open_camera_handle(StandInV4l2& driver);

// Lets the camera deliver `count` pictures one at a time (so its queue of
// four never drops one) and writes each through
// vantorel_encode_session_write_frame_from_camera_capture, waiting up to 5
// s for each. A refused write or a picture that never comes fails the test.
void record_camera_pictures(StandInV4l2& driver, vantorel_encode_session* session,
                            vantorel_camera_capture* camera, int count);

}  // namespace vantorel::test
