// What a capture source opens: the default device or one named by its
// DeviceId, and the open requests of the two capture kinds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/time_base.h"

namespace vantorel {

// The identity of one device: a tag naming its back end and a text.
struct DeviceId {
  enum class Tag : uint8_t {
    Wasapi = 0,      // "wasapi:"
    MfSymlink = 1,   // "mf-symlink:"
    DxgiOutput = 2,  // "dxgi-output:"
    PipeWire = 3,    // "pipewire:", the only form a capture source here accepts
  };
  Tag tag = Tag::PipeWire;
  std::string text;

  // The tag's prefix followed by the text, e.g. "pipewire:42".
  std::string write_text() const;

  friend bool operator==(const DeviceId&, const DeviceId&) = default;
};

// The default device when `device` is empty.
struct CaptureTarget {
  std::optional<DeviceId> device;

  bool is_default() const { return !device.has_value(); }
};

// The microphone's open request.
struct AudioCaptureConfig {
  CaptureTarget target;
  TimeBase time_base;
  uint8_t sample_format = 0;
};

// The camera's open request.
struct CameraCaptureConfig {
  CaptureTarget target;
  TimeBase time_base;
};

}  // namespace vantorel
