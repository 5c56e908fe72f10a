/*
 * Wraps one open node so that each call made through it, except munmap and close, is made again
 * while the kernel answers EINTR. The free functions build on ioctl: they fill the V4L2 record for
 * the capture type, make the request, and turn the driver's answer into a plain value or its
 * errno.
 */
#include "device/camera/v4l2_node.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>

namespace vantorel::v4l2 {
namespace {

template <class Call>
auto retry_interrupted(Call&& call) {
  auto result = call();
  // There is one first call plus at most 64 more. If the last one still answers EINTR, that error
  // is returned.
  for (int retry = 0; !result && result.error() == EINTR && retry < kInterruptRetries; ++retry) {
    result = call();
  }
  return result;
}

PictureFormat picture_format_of(const v4l2_format& format) {
  return PictureFormat{.width = format.fmt.pix.width,
                       .height = format.fmt.pix.height,
                       .fourcc = format.fmt.pix.pixelformat,
                       .bytes_per_line = format.fmt.pix.bytesperline,
                       .image_size = format.fmt.pix.sizeimage};
}

}  // namespace

// A moved-from node holds -1 and closes nothing.
V4l2Node::~V4l2Node() {
  if (fd_ >= 0) access_->close_node(fd_);
}

SysResult<V4l2Node> V4l2Node::open(std::shared_ptr<V4l2Access> access, const std::string& path) {
  auto fd = retry_interrupted([&] { return access->open_node(path); });
  if (!fd) return std::unexpected(fd.error());
  return V4l2Node(std::move(access), *fd);
}

SysResult<void> V4l2Node::ioctl(unsigned long request, void* argument) {
  return retry_interrupted([&] { return access_->ioctl(fd_, request, argument); });
}

SysResult<short> V4l2Node::poll(short events, std::chrono::milliseconds timeout) {
  // An interrupted wait goes on for the time that is left of it.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  return retry_interrupted([&] {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The wait is clamped at zero, so a retry past the deadline polls without waiting instead of
    // passing a negative time.
    return access_->poll(fd_, events, std::max(left, std::chrono::milliseconds{0}));
  });
}

SysResult<void*> V4l2Node::mmap(std::size_t length, off_t offset) {
  return retry_interrupted([&] { return access_->mmap(fd_, length, offset); });
}

void V4l2Node::munmap(void* address, std::size_t length) { access_->munmap(address, length); }

SysResult<uint32_t> query_device_capabilities(V4l2Node& node) {
  v4l2_capability capability{};
  if (auto asked = node.ioctl(VIDIOC_QUERYCAP, &capability); !asked) {
    return std::unexpected(asked.error());
  }
  // The capabilities word may cover every node of the physical device, while device_caps is this
  // node's own.
  if ((capability.capabilities & V4L2_CAP_DEVICE_CAPS) != 0) return capability.device_caps;
  return capability.capabilities;
}

SysResult<std::vector<uint32_t>> enumerate_capture_formats(V4l2Node& node) {
  std::vector<uint32_t> fourccs;
  for (uint32_t index = 0; index < kFormatListLimit; ++index) {
    v4l2_fmtdesc description{};
    description.index = index;
    description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (auto asked = node.ioctl(VIDIOC_ENUM_FMT, &description); !asked) {
      // EINVAL past the last index ends the list normally, so a node with no formats answers an
      // empty list.
      if (asked.error() == EINVAL) break;
      return std::unexpected(asked.error());
    }
    fourccs.push_back(description.pixelformat);
  }
  return fourccs;
}

SysResult<PictureFormat> current_capture_format(V4l2Node& node) {
  v4l2_format format{};
  format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (auto asked = node.ioctl(VIDIOC_G_FMT, &format); !asked) {
    return std::unexpected(asked.error());
  }
  return picture_format_of(format);
}

SysResult<PictureFormat> set_capture_format(V4l2Node& node, uint32_t fourcc, uint32_t width,
                                            uint32_t height) {
  v4l2_format format{};
  format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  format.fmt.pix.width = width;
  format.fmt.pix.height = height;
  format.fmt.pix.pixelformat = fourcc;
  // Field and colorspace are left for the driver to choose. The answer reflects what it set, which
  // may differ from the size and fourcc asked for.
  format.fmt.pix.field = V4L2_FIELD_ANY;
  format.fmt.pix.colorspace = V4L2_COLORSPACE_DEFAULT;
  if (auto asked = node.ioctl(VIDIOC_S_FMT, &format); !asked) {
    return std::unexpected(asked.error());
  }
  return picture_format_of(format);
}

}  // namespace vantorel::v4l2
