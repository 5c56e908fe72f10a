// The seam between the camera and the kernel: the few system calls the
// camera makes on V4L2 device nodes, behind one interface, with the folder
// that holds the nodes. The library always uses the real calls over "/dev";
// tests put a stand-in driver behind the same interface.
//
// Every call answers the system error number of a failure (errno values),
// as the kernel gave it: EINTR is not retried here, the caller decides.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace vantorel::v4l2 {

// A system error number.
using Errno = int;

template <class T>
using SysResult = std::expected<T, Errno>;

class V4l2Access {
 public:
  virtual ~V4l2Access() = default;

  // The names of the entries of `directory` that begin with "video" (the
  // order is the directory's own).
  virtual SysResult<std::vector<std::string>> list_video_entries(const std::string& directory) = 0;
  // Opens a node read-write, non-blocking and close-on-exec; its descriptor.
  virtual SysResult<int> open_node(const std::string& path) = 0;
  virtual void close_node(int fd) = 0;
  // One ioctl on the node; the argument is the request's V4L2 record.
  virtual SysResult<void> ioctl(int fd, unsigned long request, void* argument) = 0;
  // Maps `length` bytes of the node at `offset`, shared and read-write.
  virtual SysResult<void*> mmap(int fd, std::size_t length, off_t offset) = 0;
  virtual void munmap(void* address, std::size_t length) = 0;
  // Waits up to `timeout` for an event on the node; answers its revents
  // (0 when the time passed without one).
  virtual SysResult<short> poll(int fd, short events, std::chrono::milliseconds timeout) = 0;
};

// Where the camera looks for nodes and how it reaches them. The access is
// shared with the camera's worker, which keeps it alive while it runs.
struct V4l2Platform {
  std::shared_ptr<V4l2Access> access;
  std::string device_directory;
};

inline constexpr const char* kDeviceDirectory = "/dev";

// The kernel's calls over "/dev".
V4l2Platform default_v4l2_platform();

}  // namespace vantorel::v4l2
