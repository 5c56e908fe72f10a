/*
 * Finds the video-capture nodes in the platform's device folder. Each "video" entry is keyed by
 * its trailing number, and the keys are sorted stably, so names with equal keys keep the
 * directory's order. Each node is then opened and asked for its capabilities. A failed listing
 * answers an empty result without the permission flag.
 */
#include "device/camera/device_listing.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>

#include "common/checked_math.h"
#include "device/camera/v4l2_node.h"

namespace vantorel::v4l2 {
namespace {

// The number made by the digits that end `name` (held at the largest value);
// the largest value when there are none.
uint64_t trailing_number(std::string_view name) {
  std::size_t first = name.size();
  while (first > 0 && name[first - 1] >= '0' && name[first - 1] <= '9') --first;
  // With no trailing digits the name gets the largest key, which puts it at the end.
  if (first == name.size()) return std::numeric_limits<uint64_t>::max();
  uint64_t number = 0;
  for (char digit : name.substr(first)) {
    // Each digit shifts the number one decimal place, so "video12" gives 1, then 12. A multiply
    // that overflows becomes UINT64_MAX.
    number = saturating_add(checked_mul<uint64_t>(number, 10).value_or(UINT64_MAX),
                            static_cast<uint64_t>(digit - '0'));
  }
  return number;
}

}  // namespace

CaptureNodes list_v4l2_capture_devices(const V4l2Platform& platform) {
  CaptureNodes found;
  auto names = platform.access->list_video_entries(platform.device_directory);
  if (!names) return found;
  std::vector<std::pair<uint64_t, std::string>> entries;
  entries.reserve(names->size());
  for (std::string& name : *names) {
    const uint64_t number = trailing_number(name);
    entries.emplace_back(number, std::move(name));
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });

  for (const auto& [number, name] : entries) {
    std::string path = platform.device_directory + "/" + name;
    auto node = V4l2Node::open(platform.access, path);
    if (!node) {
      // Only EACCES or EPERM sets the flag, and once any node has set it, it stays set.
      found.permission_refused |= node.error() == EACCES || node.error() == EPERM;
      continue;
    }
    const auto capabilities = query_device_capabilities(*node);
    if (capabilities && (*capabilities & V4L2_CAP_VIDEO_CAPTURE) != 0) {
      found.paths.push_back(std::move(path));
    }
  }
  return found;
}

}  // namespace vantorel::v4l2
