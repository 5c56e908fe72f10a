// The microphone (PipeWire) and the camera (V4L2) are not part of the
// library yet: after their checks both opens answer NotAvailable.
#include "device/capture_backends.h"

namespace vantorel {

DeviceStatus check_microphone_config(const AudioCaptureConfig& config) {
  const bool target_ok =
      config.target.is_default() || config.target.device->tag == DeviceId::Tag::PipeWire;
  if (!target_ok || config.sample_format != kSampleFormatF32) {
    return std::unexpected(DeviceError::Unsupported);
  }
  if (config.time_base.den == 0) return std::unexpected(DeviceError::InvalidConfig);
  return {};
}

DeviceResult<std::unique_ptr<AudioCaptureSource>> open_microphone(
    const AudioCaptureConfig& config) {
  if (auto checked = check_microphone_config(config); !checked) {
    return std::unexpected(checked.error());
  }
  return std::unexpected(DeviceError::NotAvailable);
}

DeviceResult<std::unique_ptr<VideoCaptureSource>> open_camera(const CameraCaptureConfig& config) {
  if (!config.target.is_default()) return std::unexpected(DeviceError::Unsupported);
  return std::unexpected(DeviceError::NotAvailable);
}

}  // namespace vantorel
