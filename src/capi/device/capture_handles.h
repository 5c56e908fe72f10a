// The capture handles: one heap block holding the capture object (which it
// owns) behind its interface, and the poisoned mark.
#pragma once

#include <memory>

#include "capi/guarded_call.h"
#include "device/capture_source.h"
#include "vantorel/device.h"

struct vantorel_audio_capture
    : vantorel::capi::Handle<std::unique_ptr<vantorel::AudioCaptureSource>> {
  using Handle::Handle;
};

struct vantorel_camera_capture
    : vantorel::capi::Handle<std::unique_ptr<vantorel::VideoCaptureSource>> {
  using Handle::Handle;
};
