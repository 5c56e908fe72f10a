/*
 * Implements the access interface with direct system calls. A failing call answers the errno it
 * left, and a successful one answers the call's own value. Nothing is retried here, EINTR
 * included. The default platform pairs this access with the "/dev" folder.
 */
#include "device/camera/linux_v4l2_access.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace vantorel::v4l2 {

SysResult<std::vector<std::string>> LinuxV4l2Access::list_video_entries(
    const std::string& directory) {
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return std::unexpected(errno);
  std::vector<std::string> names;
  // readdir answers null both at the end of the folder and on error. Clearing errno first lets the
  // value read after the loop tell the two apart.
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name.starts_with("video")) names.emplace_back(name);
  }
  // errno is saved before closedir, which may overwrite it.
  const int error = errno;
  ::closedir(dir);
  if (error != 0) return std::unexpected(error);
  return names;
}

SysResult<int> LinuxV4l2Access::open_node(const std::string& path) {
  // Close-on-exec, so that a child the host application starts does not
  // keep the camera open.
  const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  return fd;
}

void LinuxV4l2Access::close_node(int fd) { ::close(fd); }

SysResult<void> LinuxV4l2Access::ioctl(int fd, unsigned long request, void* argument) {
  if (::ioctl(fd, request, argument) < 0) return std::unexpected(errno);
  return {};
}

SysResult<void*> LinuxV4l2Access::mmap(int fd, std::size_t length, off_t offset) {
  // The mapping is shared, so the bytes the driver writes into its buffer are seen through this
  // address.
  void* address = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
  if (address == MAP_FAILED) return std::unexpected(errno);
  return address;
}

void LinuxV4l2Access::munmap(void* address, std::size_t length) { ::munmap(address, length); }

SysResult<short> LinuxV4l2Access::poll(int fd, short events, std::chrono::milliseconds timeout) {
  pollfd watched{.fd = fd, .events = events, .revents = 0};
  const int ready = ::poll(&watched, 1, static_cast<int>(timeout.count()));
  if (ready < 0) return std::unexpected(errno);
  // A return of 0 means the wait ran out, and it is answered as no events.
  return ready == 0 ? short{0} : watched.revents;
}

V4l2Platform default_v4l2_platform() {
  return V4l2Platform{.access = std::make_shared<LinuxV4l2Access>(),
                      .device_directory = kDeviceDirectory};
}

}  // namespace vantorel::v4l2
