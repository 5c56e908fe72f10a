/*
 * Tests ByteQueue, a buffer whose unread bytes stay contiguous. push appends, consume drops bytes
 * from the front, data returns the unread range, and slice hands out SharedBytes that keep their
 * block alive. The tests check contents after many pushes and consumes, that slices outlive
 * refills and clear, and that capacity stays bounded.
 */
#include "common/byte_queue.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/fault.h"
#include "support/byte_sequence.h"

namespace vantorel {
namespace {

using test::byte_sequence;

TEST(ByteQueue, KeepsUnreadBytesContiguousAcrossPushes) {
  ByteQueue q;
  const auto input = byte_sequence(10000);
  // Seven-byte pushes, with a consume of 50 whenever more than 100 bytes are unread, force many
  // refills while data must still show the input's tail.
  for (std::size_t at = 0; at < input.size(); at += 7) {
    q.push(std::span(input).subspan(at, std::min<std::size_t>(7, input.size() - at)));
    if (q.size() > 100) q.consume(50);
  }
  const auto rest = q.data();
  const std::size_t consumed = input.size() - rest.size();
  EXPECT_TRUE(std::equal(rest.begin(), rest.end(), input.begin() + consumed));
}

TEST(ByteQueue, SlicesSurviveLaterPushesAndClear) {
  ByteQueue q;
  q.push(byte_sequence(100));
  SharedBytes first = q.slice(10, 20);
  q.consume(100);
  // The block is still referenced, so refilling must not overwrite it.
  q.push(std::vector<uint8_t>(50, 0xEE));
  q.push(std::vector<uint8_t>(10000, 0xDD));
  q.clear();
  ASSERT_EQ(first.size(), 20u);
  for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(first[i], 10 + i);
}

TEST(ByteQueue, HoldsAboutTheUnreadBytesPlusOnePush) {
  ByteQueue q;
  const auto chunk = byte_sequence(65536);
  std::size_t most = 0;
  for (int i = 0; i < 50; ++i) {
    q.push(chunk);
    most = std::max(most, q.capacity());
    // Keeping 300 unread bytes each round means capacity should never exceed one push of 65536
    // plus that remainder.
    q.consume(q.size() - 300);  // a partial unit stays behind
  }
  EXPECT_LE(most, 65536u + 300u);
}

// A block nobody else holds is reused by moving the unread bytes to its
// front; one a slice still points into is never written over.
TEST(ByteQueue, ReusesItsBlockOnlyWhenNothingElseHoldsIt) {
  const auto input = byte_sequence(8096);
  for (const bool hold_slice : {false, true}) {
    SCOPED_TRACE(hold_slice ? "slice held" : "no slice");
    ByteQueue q;
    q.push(std::span(input).first(4096));
    const uint8_t* block = q.data().data();
    SharedBytes held = hold_slice ? q.slice(4000, 96) : SharedBytes{};
    q.consume(4000);
    q.push(std::span(input).subspan(4096, 4000));
    EXPECT_EQ(q.data().data() == block, !hold_slice);
    const auto rest = q.data();
    ASSERT_EQ(rest.size(), 4096u);
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), input.begin() + 4000));
    if (hold_slice) {
      EXPECT_TRUE(std::equal(held.span().begin(), held.span().end(), input.begin() + 4000));
    }
  }
}

TEST(ByteQueue, ByteByBytePushesDoNotCopyPerByte) {
  ByteQueue q;
  std::size_t blocks = 0, last = 0;
  const uint8_t byte = 1;
  for (int i = 0; i < 100000; ++i) {
    q.push({&byte, 1});
    // Counts capacity changes. At most ten over 100000 one-byte pushes means growth is geometric,
    // and capacity stays within twice the size.
    if (q.capacity() != last) ++blocks, last = q.capacity();
  }
  EXPECT_LE(blocks, 10u);
  EXPECT_LE(q.capacity(), 2 * q.size());
}

TEST(ByteQueue, RangeErrorsAreFaults) {
  ByteQueue q;
  q.push(byte_sequence(4));
  // slice(2, 3) would reach past the end of a four-byte queue, and consume(5) one byte beyond it;
  // both throw Fault, while consuming exactly four empties the queue.
  EXPECT_THROW(q.slice(2, 3), Fault);
  EXPECT_THROW(q.consume(5), Fault);
  EXPECT_NO_THROW(q.consume(4));
  EXPECT_TRUE(q.empty());
  EXPECT_TRUE(q.data().empty());
}

}  // namespace
}  // namespace vantorel
