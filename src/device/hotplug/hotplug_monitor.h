// The object behind a hot-plug handle: a filter of device kinds and, while a
// callback is registered, the bridge thread that would call it.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <variant>
#include <vector>

#include "device/device_error.h"
#include "device/hotplug/hotplug_bridge.h"
#include "device/worker_thread.h"

namespace vantorel {

// Why a monitor refuses a poll or a registration.
enum class HotplugError : uint8_t {
  NotAvailable,        // no device event source exists on this platform
  BackendFailure,      // the bridge thread could not be started
  AlreadyRegistered,   // a callback is registered already
  CallbackRegistered,  // events go to the registered callback, not to polls
};

// 0..254 is a device kind; anything else is refused with InvalidConfig.
DeviceResult<DeviceKind> device_kind_from(int32_t value);

class HotplugMonitor {
 public:
  // A monitor without a callback, filtering on `kinds`; InvalidConfig, and
  // nothing made, when one of them is not a device kind.
  static DeviceResult<HotplugMonitor> open(std::span<const int32_t> kinds);

  HotplugMonitor(HotplugMonitor&&) noexcept = default;
  HotplugMonitor& operator=(HotplugMonitor&&) = delete;
  // Stops and joins a bridge that is still registered.
  ~HotplugMonitor();

  // Never yields an event on this platform; the answer is why:
  // CallbackRegistered while a callback is registered, else NotAvailable.
  HotplugError poll_event() const;

  // Starts the bridge thread (running `body`) with a copy of the filter.
  // AlreadyRegistered while a callback is registered; BackendFailure, with
  // the monitor unchanged, when the thread cannot start.
  std::expected<void, HotplugError> register_callback(vantorel_device_hotplug_callback callback,
                                                      void* user_data,
                                                      HotplugBridgeBody body = run_hotplug_bridge);

  // Without a callback: nothing, Finished. With one: back to no callback
  // with the same filter, the stop flag set, the bridge joined. A bridge that
  // ended by a fault sets the mark and answers Faulted.
  WorkerEnd stop_callback();

  bool callback_registered() const { return std::holds_alternative<Callback>(mode_); }
  std::span<const DeviceKind> kinds() const;
  HotplugMark mark() const { return HotplugMark(shared_); }

 private:
  struct Idle {
    std::vector<DeviceKind> kinds;
  };
  struct Callback {
    std::vector<DeviceKind> kinds;
    HotplugStopFlag stop;
    WorkerThread bridge;
  };

  explicit HotplugMonitor(std::vector<DeviceKind> kinds);

  std::variant<Idle, Callback> mode_;
  std::shared_ptr<HotplugShared> shared_;
};

}  // namespace vantorel
