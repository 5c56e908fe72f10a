/*
 * Wraps an eventfd: create makes it, each send adds one to its counter, a take reads and zeroes
 * the whole count, and destruction closes it.
 */
#include "device/control_channel.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

namespace vantorel {

DeviceResult<std::shared_ptr<ControlChannel>> ControlChannel::create() {
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return std::unexpected(DeviceError::BackendFailure);
  return std::shared_ptr<ControlChannel>(new ControlChannel(fd));
}

ControlChannel::~ControlChannel() { ::close(fd_); }

void ControlChannel::send_terminate() const {
  const uint64_t one = 1;
  // EAGAIN means the counter is full: messages are pending already.
  while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

uint64_t ControlChannel::take_terminates() const {
  uint64_t count = 0;
  for (;;) {
    if (::read(fd_, &count, sizeof count) == static_cast<ssize_t>(sizeof count)) return count;
    if (errno != EINTR) return 0;  // EAGAIN: nothing pending
  }
}

}  // namespace vantorel
