/*
 * Drives a V4L2 capture queue with memory-mapped buffers. set_up requests and maps the buffers. On
 * its first call, next starts streaming; on later calls it hands back the held buffer before
 * polling and dequeuing the next one. The destructor undoes only what the flags and the mapping
 * list say was done. The held index links successive calls to next, and the span each call returns
 * points into that buffer's mapping.
 */
#include "device/camera/mmap_stream.h"

#include <linux/videodev2.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace vantorel::v4l2 {
namespace {

v4l2_buffer capture_buffer(uint32_t index) {
  v4l2_buffer buffer{};
  buffer.index = index;
  buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  buffer.memory = V4L2_MEMORY_MMAP;
  return buffer;
}

}  // namespace

// node_ is copied, not cleared: the moved-from stream keeps the pointer, but its cleared flags and
// empty list mean its destructor makes no calls.
MmapStream::MmapStream(MmapStream&& other) noexcept
    : node_(other.node_),
      buffers_(std::move(other.buffers_)),
      requested_(std::exchange(other.requested_, false)),
      streaming_(std::exchange(other.streaming_, false)),
      held_(std::exchange(other.held_, std::nullopt)) {
  // A moved-from vector is only guaranteed valid, not empty. Clearing it keeps the other
  // destructor from unmapping these buffers a second time.
  other.buffers_.clear();
}

MmapStream::~MmapStream() {
  if (streaming_) {
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    (void)node_->ioctl(VIDIOC_STREAMOFF, &type);
  }
  for (const Mapping& mapping : buffers_) node_->munmap(mapping.address, mapping.length);
  // Requesting zero buffers gives them back to the driver; this happens after every mapping has
  // been removed.
  if (requested_) {
    v4l2_requestbuffers release{};
    release.count = 0;
    release.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    release.memory = V4L2_MEMORY_MMAP;
    (void)node_->ioctl(VIDIOC_REQBUFS, &release);
  }
}

SysResult<MmapStream> MmapStream::set_up(V4l2Node& node) {
  MmapStream stream(node);
  v4l2_requestbuffers request{};
  request.count = kRequestedBuffers;
  request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  request.memory = V4L2_MEMORY_MMAP;
  if (auto asked = node.ioctl(VIDIOC_REQBUFS, &request); !asked) {
    return std::unexpected(asked.error());
  }
  // Set before any check that may fail, so a stream dropped on a later failure still releases its
  // request.
  stream.requested_ = true;
  if (request.count == 0) return std::unexpected(EINVAL);
  // The driver may grant a count different from the one asked for. For example, a grant of 40
  // means 32 are mapped and used.
  const uint32_t count = std::min(request.count, kBufferLimit);
  stream.buffers_.reserve(count);
  for (uint32_t index = 0; index < count; ++index) {
    v4l2_buffer buffer = capture_buffer(index);
    if (auto asked = node.ioctl(VIDIOC_QUERYBUF, &buffer); !asked) {
      return std::unexpected(asked.error());
    }
    if (buffer.length == 0) return std::unexpected(EINVAL);
    auto mapped = node.mmap(buffer.length, static_cast<off_t>(buffer.m.offset));
    if (!mapped) return std::unexpected(mapped.error());
    stream.buffers_.push_back(Mapping{*mapped, buffer.length});
  }
  return stream;
}

SysResult<void> MmapStream::queue(uint32_t index) {
  v4l2_buffer buffer = capture_buffer(index);
  return node_->ioctl(VIDIOC_QBUF, &buffer);
}

SysResult<void> MmapStream::start() {
  for (uint32_t index = 0; index < buffers_.size(); ++index) {
    if (auto queued = queue(index); !queued) return queued;
  }
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (auto started = node_->ioctl(VIDIOC_STREAMON, &type); !started) return started;
  streaming_ = true;
  return {};
}

std::expected<std::span<const uint8_t>, DequeueFailure> MmapStream::next(
    std::chrono::milliseconds timeout) {
  const auto failed = [](Errno error) {
    return std::unexpected(DequeueFailure{DequeueEnd::Failed, error});
  };
  const auto timed_out = std::unexpected(DequeueFailure{DequeueEnd::TimedOut, 0});
  if (!streaming_) {
    if (auto started = start(); !started) return failed(started.error());
  } else if (held_) {
    // Giving back the buffer from the previous call, before waiting for the next, is what ends the
    // validity of the earlier span.
    const uint32_t index = *std::exchange(held_, std::nullopt);
    if (auto queued = queue(index); !queued) return failed(queued.error());
  }

  auto events = node_->poll(POLLIN, timeout);
  if (!events) return failed(events.error());
  if (*events == 0) return timed_out;
  // An error event without input would answer at once on every turn:
  // the device is gone or broken.
  if ((*events & POLLIN) == 0 && (*events & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
    return failed(EIO);
  }

  v4l2_buffer buffer = capture_buffer(0);
  if (auto dequeued = node_->ioctl(VIDIOC_DQBUF, &buffer); !dequeued) {
    // The node is non-blocking, so DQBUF answers EAGAIN when poll woke but no buffer is ready.
    // This is treated as a time-out.
    if (dequeued.error() == EAGAIN) return timed_out;
    return failed(dequeued.error());
  }
  if (buffer.index >= buffers_.size()) return failed(EINVAL);
  // The buffer is held even when it is flagged as damaged, so the next call requeues it.
  held_ = buffer.index;
  const Mapping& mapping = buffers_[buffer.index];
  // A buffer the driver flags as damaged is handed out empty, so no
  // picture is made of it.
  if ((buffer.flags & V4L2_BUF_FLAG_ERROR) != 0) return std::span<const uint8_t>{};
  // For example, 700000 bytes reported on a 614400-byte mapping yields a span of 614400 bytes.
  const std::size_t used = std::min<std::size_t>(buffer.bytesused, mapping.length);
  return std::span<const uint8_t>(static_cast<const uint8_t*>(mapping.address), used);
}

}  // namespace vantorel::v4l2
