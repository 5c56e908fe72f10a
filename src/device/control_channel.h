// The channel by which an opener or a close tells a capture worker's event
// loop to stop. It is an eventfd: a send adds one to its counter, which
// makes the descriptor readable for the loop; the loop takes the count of
// pending messages in one read. Unlike a pipe, a send can never raise
// SIGPIPE, whether or not the loop still watches the descriptor, and the
// message waits in the counter when it is sent before the loop watches.
//
// Owners share the channel (the capture object and its worker); the
// descriptor is closed when the last share goes, after the worker is
// joined.
#pragma once

#include <cstdint>
#include <memory>

#include "device/device_error.h"

namespace vantorel {

class ControlChannel {
 public:
  // A new channel (close-on-exec, non-blocking); BackendFailure when the
  // descriptor cannot be made.
  static DeviceResult<std::shared_ptr<ControlChannel>> create();

  ControlChannel(const ControlChannel&) = delete;
  ControlChannel& operator=(const ControlChannel&) = delete;
  ~ControlChannel();

  // Queues one terminate message. Never blocks and never fails: a counter
  // already at its limit holds pending messages anyway.
  void send_terminate() const;

  // How many terminate messages were sent since the last take (0 when none).
  uint64_t take_terminates() const;

  // The descriptor a loop watches for readability.
  int fd() const { return fd_; }

 private:
  explicit ControlChannel(int fd) : fd_(fd) {}
  int fd_;
};

using SharedControlChannel = std::shared_ptr<ControlChannel>;

}  // namespace vantorel
