// examples/snapshot.c built against the stand-in V4L2 driver: its camera
// open and one-shot capture are renamed at compile time to these two, which
// open the same camera over the stand-in instead of /dev. Everything else
// the example calls is the library's own. SNAPSHOT_FORMAT (yuyv, nv12 or
// yu12) and SNAPSHOT_SIZE (WxH) choose what the driver offers.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "capi/device/camera_open.h"
#include "support/stand_in_v4l2.h"

namespace {

std::shared_ptr<vantorel::test::StandInV4l2> stand_in_driver() {
  static const std::shared_ptr<vantorel::test::StandInV4l2> driver = [] {
    vantorel::test::StandInCameraSetup setup;
    const char* format = std::getenv("SNAPSHOT_FORMAT");
    if (format != nullptr && std::strcmp(format, "nv12") == 0) {
      setup.formats = {vantorel::test::kFourccNv12};
    } else if (format != nullptr && std::strcmp(format, "yu12") == 0) {
      setup.formats = {vantorel::test::kFourccYu12};
    }
    if (const char* size = std::getenv("SNAPSHOT_SIZE")) {
      std::sscanf(size, "%ux%u", &setup.current_width, &setup.current_height);
    }
    setup.frame_interval = std::chrono::milliseconds(10);
    return vantorel::test::StandInV4l2::create(setup);
  }();
  return driver;
}

}  // namespace

extern "C" uint32_t stand_in_camera_open(const vantorel_camera_capture_config* config,
                                         vantorel_camera_capture** out) {
  return vantorel::capi::open_camera_capture(config, out, stand_in_driver()->platform());
}

extern "C" uint32_t stand_in_capture_once(const vantorel_camera_capture_config* config,
                                          uint32_t timeout_ms, vantorel_camera_frame* frame) {
  return vantorel::capi::capture_camera_once(config, timeout_ms, frame,
                                             stand_in_driver()->platform());
}
