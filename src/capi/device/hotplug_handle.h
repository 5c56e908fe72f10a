// The heap object behind a vantorel_device_hotplug handle. Its poisoned
// mark lives in the block the monitor shares with its bridge thread, so the
// fault trap and the bridge set the same mark.
#pragma once

#include <utility>

#include "device/hotplug/hotplug_monitor.h"
#include "vantorel/device.h"

struct vantorel_device_hotplug {
  explicit vantorel_device_hotplug(vantorel::HotplugMonitor monitor)
      : object(std::move(monitor)), poisoned(object.mark()) {}

  vantorel::HotplugMonitor object;
  vantorel::HotplugMark poisoned;
};
