// The hot-plug exports: open, poll, event release, callback registration,
// unregistration and close of a vantorel_device_hotplug monitor.
#include <array>
#include <cstdlib>
#include <span>
#include <utility>

#include "capi/device/device_codes.h"
#include "capi/device/hotplug_handle.h"
#include "vantorel/device.h"

namespace vantorel::capi {
namespace {

// Indexed by the HotplugError value.
constexpr std::array<uint32_t, 4> kHotplugErrorStatus{
    VANTOREL_DEVICE_NOT_AVAILABLE,
    VANTOREL_DEVICE_BACKEND_FAILURE,
    VANTOREL_DEVICE_CALLBACK_ALREADY_REGISTERED,
    VANTOREL_DEVICE_CALLBACK_REGISTERED,
};

// The HotplugError's underlying value is the index into the table, so the third value (index 2)
// answers CALLBACK_ALREADY_REGISTERED. The ensure turns an index of 4 or more into a fault inside
// the trap instead of a read past the table.
uint32_t hotplug_status(HotplugError error) {
  const auto index = static_cast<std::size_t>(std::to_underlying(error));
  ensure(index < kHotplugErrorStatus.size(), "hot-plug error outside its table");
  return kHotplugErrorStatus[index];
}

// A bridge that ended by a fault is reported as a trapped fault.
uint32_t stop_status(HotplugMonitor& monitor) {
  // Only a bridge that ended Faulted answers the fault code 10; any other end answers ok.
  return monitor.stop_callback() == WorkerEnd::Faulted ? kDeviceCodes.fault : kDeviceCodes.ok;
}

}  // namespace
}  // namespace vantorel::capi

using vantorel::HotplugMonitor;
using namespace vantorel::capi;

extern "C" {

uint32_t vantorel_device_hotplug_open(const int32_t* kinds, size_t count,
                                      vantorel_device_hotplug** out) {
  // kinds may be NULL only with a count of 0. NULL kinds with a nonzero count answers invalid
  // argument before anything is opened.
  return device_open("vantorel_device_hotplug_open", out, kinds != nullptr || count == 0,
                     [&](vantorel_device_hotplug*& made) {
                       // When kinds is NULL the span length is forced to 0, so a NULL pointer is
                       // never paired with a length.
                       auto monitor = HotplugMonitor::open(
                           std::span<const int32_t>(kinds, kinds == nullptr ? 0 : count));
                       // On failure made stays NULL, so guarded_open has nothing to delete and
                       // *out remains NULL.
                       if (!monitor) return device_status(monitor.error());
                       // The handle's constructor ties its poisoned mark to the monitor's shared
                       // block. From then on the bridge and the fault trap set the same mark.
                       made = new vantorel_device_hotplug(std::move(*monitor));
                       return kDeviceCodes.ok;
                     });
}

uint32_t vantorel_device_hotplug_poll_event(vantorel_device_hotplug* monitor,
                                            vantorel_device_hotplug_event* event, bool* has_event) {
  // Both output pointers must be non-NULL. The work's return value is mapped through
  // hotplug_status.
  return device_call("vantorel_device_hotplug_poll_event", monitor,
                     event != nullptr && has_event != nullptr,
                     [](HotplugMonitor& m) { return hotplug_status(m.poll_event()); });
}

void vantorel_device_hotplug_event_free(vantorel_device_hotplug_event* event) {
  if (event == nullptr) return;
  // The pointer is cleared after the free, so freeing the same event twice passes NULL to
  // std::free.
  std::free(event->device_id);
  event->device_id = nullptr;
}

uint32_t vantorel_device_hotplug_register_callback(vantorel_device_hotplug* monitor,
                                                   vantorel_device_hotplug_callback callback,
                                                   void* user_data) {
  return device_call("vantorel_device_hotplug_register_callback", monitor, callback != nullptr,
                     [&](HotplugMonitor& m) {
                       const auto registered = m.register_callback(callback, user_data);
                       // A refused registration is mapped through the hot-plug table, for example
                       // to CALLBACK_ALREADY_REGISTERED.
                       return registered ? kDeviceCodes.ok : hotplug_status(registered.error());
                     });
}

// Reaches the monitor whatever its mark: a registered bridge is always
// stopped and joined.
uint32_t vantorel_device_hotplug_unregister_callback(vantorel_device_hotplug* monitor) {
  // A NULL monitor answers 1 directly. The poisoned mark is not checked, so a poisoned monitor can
  // still have its bridge stopped.
  if (monitor == nullptr) return kDeviceCodes.invalid_argument;
  const uint32_t status = device_unbound_call("vantorel_device_hotplug_unregister_callback",
                                              [&] { return stop_status(monitor->object); });
  // A fault while stopping sets the shared mark by hand, so later device_call operations on this
  // monitor answer 2.
  if (status == kDeviceCodes.fault) monitor->poisoned = true;
  return status;
}

uint32_t vantorel_device_hotplug_close(vantorel_device_hotplug* monitor) {
  // stop_status runs first, and then the handle is deleted whatever that status was; a fault in
  // either step answers 10.
  return device_close("vantorel_device_hotplug_close", monitor, stop_status);
}

}  // extern "C"
