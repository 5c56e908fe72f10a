// Finding the machine's video-capture nodes.
#pragma once

#include <string>
#include <vector>

#include "device/camera/v4l2_access.h"

namespace vantorel::v4l2 {

struct CaptureNodes {
  // Paths of the nodes that can capture video, in the order of the numbers
  // that end their names.
  std::vector<std::string> paths;
  // Whether opening some node was refused for lack of permission: with no
  // usable node, the answer is then "permission denied", not "no device".
  bool permission_refused = false;
};

// The entries of the platform's device folder whose names begin with
// "video", sorted (stably) by the number that ends each name (names without
// one last); each is opened and kept when its capabilities include video
// capture. A node that cannot be opened or does not answer is skipped.
CaptureNodes list_v4l2_capture_devices(const V4l2Platform& platform);

}  // namespace vantorel::v4l2
