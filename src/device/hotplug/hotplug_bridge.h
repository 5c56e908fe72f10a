// The hot-plug bridge: the thread from which a monitor's registered callback
// would be called, and the block it shares with its monitor.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "vantorel/device.h"

namespace vantorel {

// A category of device in a monitor's filter. 255 is not a kind.
using DeviceKind = uint8_t;

// Shows as "vantorel-device", its first 15 characters.
inline constexpr std::string_view kHotplugBridgeThreadName = "vantorel-device-hotplug-bridge";

// Shared by a monitor and its bridge thread: the monitor handle's mark, set
// by a trapped fault and by the bridge when it ends. The caller's thread
// reads it while the bridge may be writing it.
struct HotplugShared {
  std::atomic<bool> mark{false};
};

// Set by the monitor before it joins its bridge.
using HotplugStopFlag = std::shared_ptr<std::atomic<bool>>;

// Everything the bridge thread is given; it owns its copy of the filter and
// its shares of the stop flag and the shared block.
struct HotplugBridge {
  std::vector<DeviceKind> kinds;
  HotplugStopFlag stop;
  std::shared_ptr<HotplugShared> shared;
  vantorel_device_hotplug_callback callback = nullptr;
  void* user_data = nullptr;
};

// The bridge thread's body. This platform has no device event source: the
// bridge marks the shared block, lets go of its shares and ends without
// calling the callback.
void run_hotplug_bridge(HotplugBridge bridge);

using HotplugBridgeBody = void (*)(HotplugBridge bridge);

// The monitor handle's poisoned mark as the C frame reads and sets it
// (`if (mark)`, `mark = true`), kept in the block shared with the bridge.
class HotplugMark {
 public:
  explicit HotplugMark(std::shared_ptr<HotplugShared> shared) : shared_(std::move(shared)) {}
  HotplugMark(const HotplugMark&) = default;
  // Assigning a mark sets it; it never points the handle at another block.
  HotplugMark& operator=(const HotplugMark&) = delete;

  explicit operator bool() const { return shared_->mark.load(std::memory_order_acquire); }
  HotplugMark& operator=(bool set) {
    shared_->mark.store(set, std::memory_order_release);
    return *this;
  }

 private:
  std::shared_ptr<HotplugShared> shared_;
};

}  // namespace vantorel
