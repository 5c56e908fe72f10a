// Memory-mapped streaming on one V4L2 node: the driver's buffers, mapped
// into this process, queued to the driver and dequeued one at a time. The
// stream lives inside the node's lifetime and gives everything back in
// reverse order when it goes: stream off, unmap, release the buffers.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "device/camera/v4l2_node.h"

namespace vantorel::v4l2 {

// How many buffers the camera asks for, and the most it takes of what the
// driver grants (the kernel's own bound on a queue).
inline constexpr uint32_t kRequestedBuffers = 4;
inline constexpr uint32_t kBufferLimit = 32;

// Why a dequeue handed out nothing.
enum class DequeueEnd : uint8_t {
  TimedOut,  // no picture within the wait; go on
  Failed,    // the device failed; stop streaming
};

struct DequeueFailure {
  DequeueEnd end = DequeueEnd::Failed;
  Errno error = 0;
};

class MmapStream {
 public:
  MmapStream(MmapStream&& other) noexcept;
  MmapStream& operator=(MmapStream&&) = delete;
  MmapStream(const MmapStream&) = delete;
  ~MmapStream();

  // Requests the buffers (VIDIOC_REQBUFS; the granted count is the one
  // used, none granted is EINVAL), asks for each one's place
  // (VIDIOC_QUERYBUF) and maps it. What was set up is released on failure.
  static SysResult<MmapStream> set_up(V4l2Node& node);

  // The next filled picture: its bytes up to the driver's bytes-used count
  // (never beyond the mapping; none for a buffer flagged as damaged). The first call queues every
  // buffer and starts the stream; each later call first gives the previous buffer back, so the
  // bytes handed out stay valid until the next call.
  std::expected<std::span<const uint8_t>, DequeueFailure> next(std::chrono::milliseconds timeout);

  std::size_t buffer_count() const { return buffers_.size(); }

 private:
  struct Mapping {
    void* address = nullptr;
    std::size_t length = 0;
  };
  explicit MmapStream(V4l2Node& node) : node_(&node) {}
  SysResult<void> queue(uint32_t index);
  SysResult<void> start();

  V4l2Node* node_;
  std::vector<Mapping> buffers_;
  bool requested_ = false;
  bool streaming_ = false;
  std::optional<uint32_t> held_;
};

}  // namespace vantorel::v4l2
