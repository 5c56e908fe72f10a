/*
 * Maps a desktop open's configuration words to the error it is answered with; no capture is ever
 * started.
 */
#include "device/desktop/desktop_capture.h"

#include <array>

namespace vantorel {

namespace {

// Indexed by the kind byte.
constexpr std::array<DeviceError, 8> kDesktopOpenErrors{
    DeviceError::NotAvailable,  DeviceError::Unsupported,      DeviceError::BackendFailure,
    DeviceError::InvalidConfig, DeviceError::PermissionDenied, DeviceError::Closed,
    DeviceError::TimedOut,      DeviceError::Reserved,
};

}  // namespace

DeviceError desktop_capture_open_error(uint8_t kind) {
  return kind < kDesktopOpenErrors.size() ? kDesktopOpenErrors[kind] : DeviceError::Unsupported;
}

DeviceError desktop_audio_capture_open_error(uint32_t kind, uint32_t reserved) {
  // Only the low bit of kind matters: kind 2 with reserved 1 is Unsupported, and kind 3 is
  // NotAvailable whatever reserved holds.
  const bool system_kind = (kind & 1) == 0;
  return reserved != 0 && system_kind ? DeviceError::Unsupported : DeviceError::NotAvailable;
}

}  // namespace vantorel
