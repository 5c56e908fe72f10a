// The capture back ends behind the C opens. Each answers an open capture
// source or the DeviceError of its checks and of its worker's report.
#pragma once

#include <memory>

#include "device/capture_source.h"
#include "device/capture_target.h"
#include "device/device_error.h"

namespace vantorel {

// The checks every microphone makes before it starts a worker: a target
// other than the default device or a PipeWire DeviceId, or a sample format
// other than 2, is Unsupported; a time-base denominator of 0 is
// InvalidConfig.
DeviceStatus check_microphone_config(const AudioCaptureConfig& config);

DeviceResult<std::unique_ptr<AudioCaptureSource>> open_microphone(
    const AudioCaptureConfig& config);

DeviceResult<std::unique_ptr<VideoCaptureSource>> open_camera(const CameraCaptureConfig& config);

}  // namespace vantorel
