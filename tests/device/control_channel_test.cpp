// The worker's control channel: messages wait in the counter until taken,
// and a send never blocks or raises a signal.
#include "device/control_channel.h"

#include <gtest/gtest.h>
#include <poll.h>

#include "support/leak_check.h"

namespace vantorel {
namespace {

bool readable(int fd) {
  pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

TEST(ControlChannel, MessagesWaitUntilTakenAndMakeTheDescriptorReadable) {
  const auto before = test::open_fds();
  {
    auto channel = ControlChannel::create();
    ASSERT_TRUE(channel.has_value());
    const auto& c = **channel;
    EXPECT_FALSE(readable(c.fd()));
    EXPECT_EQ(c.take_terminates(), 0u);
    c.send_terminate();
    c.send_terminate();
    c.send_terminate();
    EXPECT_TRUE(readable(c.fd()));
    EXPECT_EQ(c.take_terminates(), 3u);
    EXPECT_FALSE(readable(c.fd()));
    EXPECT_EQ(c.take_terminates(), 0u);
  }
  EXPECT_EQ(test::open_fds(), before);
}

}  // namespace
}  // namespace vantorel
