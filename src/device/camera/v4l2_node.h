// One open V4L2 device node: its descriptor, closed when the node goes, and
// the calls on it. A call the kernel interrupts (EINTR) is made again.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "device/camera/v4l2_access.h"

namespace vantorel::v4l2 {

// How many times in a row an interrupted call is made again before its
// EINTR is taken as the answer (a bound against a driver that never stops
// answering it).
inline constexpr int kInterruptRetries = 64;

class V4l2Node {
 public:
  V4l2Node(V4l2Node&& other) noexcept
      : access_(std::move(other.access_)), fd_(std::exchange(other.fd_, -1)) {}
  V4l2Node& operator=(V4l2Node&&) = delete;
  V4l2Node(const V4l2Node&) = delete;
  ~V4l2Node();

  static SysResult<V4l2Node> open(std::shared_ptr<V4l2Access> access, const std::string& path);

  SysResult<void> ioctl(unsigned long request, void* argument);
  // Waits up to `timeout` for `events`; 0 when none came in time.
  SysResult<short> poll(short events, std::chrono::milliseconds timeout);
  SysResult<void*> mmap(std::size_t length, off_t offset);
  void munmap(void* address, std::size_t length);

 private:
  V4l2Node(std::shared_ptr<V4l2Access> access, int fd) : access_(std::move(access)), fd_(fd) {}
  std::shared_ptr<V4l2Access> access_;
  int fd_ = -1;
};

// The node's capabilities: the device's own word (device_caps) when the
// driver says it fills one (V4L2_CAP_DEVICE_CAPS), else the driver's word.
SysResult<uint32_t> query_device_capabilities(V4l2Node& node);

// The most pixel formats read from one node.
inline constexpr uint32_t kFormatListLimit = 128;

// The pixel formats the node offers for video capture, indices 0, 1, 2 ...
// until the driver answers EINVAL (the end of its list) or the bound is
// reached. Any other error is the answer.
SysResult<std::vector<uint32_t>> enumerate_capture_formats(V4l2Node& node);

struct PictureFormat {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t fourcc = 0;
  uint32_t bytes_per_line = 0;
  uint32_t image_size = 0;
};

// The current video-capture format (VIDIOC_G_FMT).
SysResult<PictureFormat> current_capture_format(V4l2Node& node);

// Asks for `fourcc` at `width` x `height`, every other field 0; answers
// the format the driver chose (VIDIOC_S_FMT).
SysResult<PictureFormat> set_capture_format(V4l2Node& node, uint32_t fourcc, uint32_t width,
                                            uint32_t height);

}  // namespace vantorel::v4l2
