/*
 * Turns raw integers into a device-kind filter and keeps it in one of two modes: Idle, or
 * Callback, which adds a stop flag and the bridge thread started by register_callback.
 * stop_callback returns to Idle with the same filter. The destructor only raises the flag and
 * leaves the join to the Callback's WorkerThread as mode_ is destroyed. shared_ goes to each
 * bridge and backs mark(), so a fault seen at a join outlives the bridge.
 */
#include "device/hotplug/hotplug_monitor.h"

#include <utility>

namespace vantorel {

DeviceResult<DeviceKind> device_kind_from(int32_t value) {
  // Example: 254 is accepted, while -1 and 255 both answer InvalidConfig.
  if (value < 0 || value > 254) return std::unexpected(DeviceError::InvalidConfig);
  return static_cast<DeviceKind>(value);
}

DeviceResult<HotplugMonitor> HotplugMonitor::open(std::span<const int32_t> kinds) {
  std::vector<DeviceKind> filter;
  for (const int32_t value : kinds) {
    const auto kind = device_kind_from(value);
    // The first bad value ends the open, so no monitor is made with a partial filter.
    if (!kind) return std::unexpected(kind.error());
    filter.push_back(*kind);
  }
  return HotplugMonitor(std::move(filter));
}

HotplugMonitor::HotplugMonitor(std::vector<DeviceKind> kinds)
    : mode_(Idle{std::move(kinds)}), shared_(std::make_shared<HotplugShared>()) {}

HotplugMonitor::~HotplugMonitor() {
  // The bridge itself is joined when the mode goes; it is told to stop first.
  if (auto* callback = std::get_if<Callback>(&mode_); callback != nullptr && callback->stop) {
    callback->stop->store(true, std::memory_order_release);
  }
}

HotplugError HotplugMonitor::poll_event() const {
  return callback_registered() ? HotplugError::CallbackRegistered : HotplugError::NotAvailable;
}

std::expected<void, HotplugError> HotplugMonitor::register_callback(
    vantorel_device_hotplug_callback callback, void* user_data, HotplugBridgeBody body) {
  auto* idle = std::get_if<Idle>(&mode_);
  if (idle == nullptr) return std::unexpected(HotplugError::AlreadyRegistered);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  HotplugBridge bridge{
      .kinds = idle->kinds,
      .stop = stop,
      .shared = shared_,
      .callback = callback,
      .user_data = user_data,
  };
  auto thread = start_worker_thread(
      kHotplugBridgeThreadName,
      [body, bridge = std::move(bridge)]() mutable { body(std::move(bridge)); });
  if (!thread) return std::unexpected(HotplugError::BackendFailure);
  // The filter is moved only after the thread has started; when the start fails above, mode_ still
  // holds it unchanged.
  Callback registered{std::move(idle->kinds), std::move(stop), std::move(*thread)};
  mode_ = std::move(registered);
  return {};
}

WorkerEnd HotplugMonitor::stop_callback() {
  auto* callback = std::get_if<Callback>(&mode_);
  if (callback == nullptr) return WorkerEnd::Finished;
  // mode_ becomes Idle before the join, so the monitor already reports no callback while the
  // bridge finishes.
  Callback ending = std::move(*callback);
  mode_ = Idle{std::move(ending.kinds)};
  ending.stop->store(true, std::memory_order_release);
  const WorkerEnd end = ending.bridge.join();
  if (end == WorkerEnd::Faulted) shared_->mark.store(true, std::memory_order_release);
  return end;
}

std::span<const DeviceKind> HotplugMonitor::kinds() const {
  // Both modes hold a kinds vector, so one generic lambda serves either alternative.
  return std::visit([](const auto& mode) { return std::span<const DeviceKind>(mode.kinds); },
                    mode_);
}

}  // namespace vantorel
