// The camera opens of the C interface over a chosen V4L2 platform. The
// exports pass the kernel's calls on "/dev"; tests pass a stand-in driver
// and then drive the handle through the exports themselves.
#pragma once

#include <cstdint>

#include "device/camera/v4l2_access.h"
#include "vantorel/device.h"

namespace vantorel::capi {

// vantorel_camera_capture_open over `platform`.
uint32_t open_camera_capture(const vantorel_camera_capture_config* config,
                             vantorel_camera_capture** out, v4l2::V4l2Platform platform);

// vantorel_camera_capture_capture_once over `platform`.
uint32_t capture_camera_once(const vantorel_camera_capture_config* config, uint32_t timeout_ms,
                             vantorel_camera_frame* frame, v4l2::V4l2Platform platform);

}  // namespace vantorel::capi
