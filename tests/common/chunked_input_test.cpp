#include "common/chunked_input.h"

#include <gtest/gtest.h>

#include "common/fault.h"
#include "support/byte_sequence.h"

#include <vector>

namespace vantorel {
namespace {

using test::byte_sequence;

TEST(ChunkedInput, RangesByFileOffsetAcrossPushes) {
  ChunkedInput in;
  const auto bytes = byte_sequence(200000);
  for (std::size_t at = 0; at < bytes.size(); at += 70000) {
    in.push(std::span(bytes).subspan(at, std::min<std::size_t>(70000, bytes.size() - at)));
  }
  ASSERT_EQ(in.end(), bytes.size());
  // A range inside one block is a slice; one across blocks is a copy.
  const SharedBytes inside = in.bytes(10, 100);
  const SharedBytes across = in.bytes(69990, 20);
  EXPECT_EQ(in.bytes(10, 100).data(), inside.data());
  EXPECT_TRUE(std::equal(across.span().begin(), across.span().end(), bytes.begin() + 69990));
  EXPECT_EQ(in.copy(10, 100), inside);
  EXPECT_NE(in.copy(10, 100).data(), inside.data());
  EXPECT_THROW(in.bytes(199990, 11), Fault);
}

TEST(ChunkedInput, DiscardingReleasesBlocksAndSkipsLaterBytes) {
  ChunkedInput in;
  in.push(byte_sequence(100000));
  const SharedBytes kept = in.bytes(0, 10);
  in.discard_before(90000);
  EXPECT_EQ(in.retained(), 10000u);
  EXPECT_FALSE(in.contains(0, 10));
  EXPECT_EQ(kept[9], 9);  // a slice handed out stays valid

  in.discard_before(150000);  // beyond what was pushed
  EXPECT_EQ(in.retained(), 0u);
  in.push(byte_sequence(60000));  // bytes 100000..159999: only 150000.. are kept
  EXPECT_EQ(in.begin(), 150000u);
  EXPECT_EQ(in.end(), 160000u);
  ASSERT_TRUE(in.contains(150000, 10000));
  EXPECT_EQ(in.bytes(150000, 1)[0], uint8_t(50000));
  EXPECT_LE(in.held_storage(), 64u * 1024);
}

}  // namespace
}  // namespace vantorel
