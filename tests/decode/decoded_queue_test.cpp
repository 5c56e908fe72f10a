#include "decode/decoded_queue.h"

#include <gtest/gtest.h>

namespace vantorel {
namespace {

TEST(DecodedQueue, BoundsPicturesPerPacketAndPicturesHeld) {
  DecodedQueue<int> queue;
  ASSERT_TRUE(queue.begin_packet());
  for (std::size_t i = 0; i < kMaxPicturesPerPacket; ++i) {
    ASSERT_TRUE(queue.admit_picture());
    queue.push(static_cast<int>(i));
  }
  EXPECT_EQ(queue.admit_picture().error(), VideoDecodeError::InvalidInput);

  // Further packets fill the queue up to the held bound, then are refused
  // until the caller polls.
  while (queue.size() < kMaxHeldPictures) {
    ASSERT_TRUE(queue.begin_packet());
    queue.push(0);
  }
  EXPECT_EQ(queue.begin_packet().error(), VideoDecodeError::InvalidInput);
  EXPECT_EQ(queue.pop(), 0);
  EXPECT_TRUE(queue.begin_packet());
  EXPECT_TRUE(queue.admit_picture());
}

}  // namespace
}  // namespace vantorel
