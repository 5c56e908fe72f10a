// The capture back ends behind the C opens. Each answers an open capture
// source or the DeviceError of its checks and of its worker's report.
#pragma once

#include <memory>

#include "device/camera/v4l2_access.h"
#include "device/capture_source.h"
#include "device/capture_target.h"
#include "device/device_error.h"

namespace vantorel {

// The checks every microphone makes before it starts a worker: a target
// other than the default device or a PipeWire DeviceId, or a sample format
// other than 2, is Unsupported; a time-base denominator of 0 is
// InvalidConfig.
DeviceStatus check_microphone_config(const AudioCaptureConfig& config);

DeviceResult<std::unique_ptr<AudioCaptureSource>> open_microphone(const AudioCaptureConfig& config);

// The V4L2 camera over the platform's device nodes (the kernel's calls on
// "/dev" unless a test gives its stand-in driver).
DeviceResult<std::unique_ptr<VideoCaptureSource>> open_camera(
    const CameraCaptureConfig& config, v4l2::V4l2Platform platform = v4l2::default_v4l2_platform());

}  // namespace vantorel
