// The V4L2 access through the kernel's own system calls.
#pragma once

#include "device/camera/v4l2_access.h"

namespace vantorel::v4l2 {

// Goes straight to the kernel. Each override forwards to the system call of its name (opendir and
// readdir for the listing) and answers errno on failure.
class LinuxV4l2Access final : public V4l2Access {
 public:
  SysResult<std::vector<std::string>> list_video_entries(const std::string& directory) override;
  SysResult<int> open_node(const std::string& path) override;
  void close_node(int fd) override;
  SysResult<void> ioctl(int fd, unsigned long request, void* argument) override;
  SysResult<void*> mmap(int fd, std::size_t length, off_t offset) override;
  void munmap(void* address, std::size_t length) override;
  SysResult<short> poll(int fd, short events, std::chrono::milliseconds timeout) override;
};

}  // namespace vantorel::v4l2
