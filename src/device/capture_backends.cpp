// The microphone runs on PipeWire, the camera on the kernel's V4L2 nodes
// under /dev.
#include "device/capture_backends.h"

#include "device/camera/v4l2_camera.h"
#include "device/pipewire_microphone.h"

namespace vantorel {

// Target and format are checked before the time base, so a config with an unsupported format and a
// zero denominator answers Unsupported, not InvalidConfig.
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
  // The concrete microphone moves into an owning pointer to the interface; an error from its open
  // passes on unchanged.
  return std::unique_ptr<AudioCaptureSource>(std::move(*microphone));
}

DeviceResult<std::unique_ptr<VideoCaptureSource>> open_camera(const CameraCaptureConfig& config,
                                                              v4l2::V4l2Platform platform) {
  // As with the microphone, the camera's own open error is returned as is; the platform value is
  // moved into that open.
  auto camera = V4l2Camera::open(config, std::move(platform));
  if (!camera) return std::unexpected(camera.error());
  return std::unique_ptr<VideoCaptureSource>(std::move(*camera));
}

}  // namespace vantorel
