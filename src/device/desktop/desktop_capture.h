// Screen and desktop-audio (loopback) capture on this platform. There is no
// back end for either: an open is answered from its configuration alone,
// always with an error.
#pragma once

#include <cstdint>

#include "device/device_error.h"

namespace vantorel {

// The answer to opening a desktop capture, chosen by the low byte of the
// configuration's kind: a screen (0) is NotAvailable; kinds 1 to 7 answer
// the other errors in a fixed order; 8 and above are Unsupported.
DeviceError desktop_capture_open_error(uint8_t kind);

// The answer to opening a desktop-audio capture: Unsupported for a system
// kind (even) whose reserved word is set, else NotAvailable.
DeviceError desktop_audio_capture_open_error(uint32_t kind, uint32_t reserved);

}  // namespace vantorel
