#include "device/hotplug/hotplug_bridge.h"

namespace vantorel {

// The filter copy and the shares of the stop flag and the shared block go
// with `bridge` as the body returns, still on the bridge thread.
void run_hotplug_bridge(HotplugBridge bridge) {
  bridge.shared->mark.store(true, std::memory_order_release);
}

}  // namespace vantorel
