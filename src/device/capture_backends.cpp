// The microphone runs on PipeWire. The camera (V4L2) is not part of the
// library yet: after its check its open answers NotAvailable.
#include "device/capture_backends.h"

#include "device/pipewire_microphone.h"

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
  auto microphone = PipewireMicrophone::open(config);
  if (!microphone) return std::unexpected(microphone.error());
  return std::unique_ptr<AudioCaptureSource>(std::move(*microphone));
}

DeviceResult<std::unique_ptr<VideoCaptureSource>> open_camera(const CameraCaptureConfig& config) {
  if (!config.target.is_default()) return std::unexpected(DeviceError::Unsupported);
  return std::unexpected(DeviceError::NotAvailable);
}

}  // namespace vantorel
