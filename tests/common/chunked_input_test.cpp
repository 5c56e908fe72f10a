#include "common/chunked_input.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/fault.h"
#include "support/byte_sequence.h"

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

// A stream of large samples pushed in 64 KiB pieces, each sample awaited as
// a range before its bytes arrive (as the demuxers do): every sample comes
// out as a slice of one block, not as a copy, the bytes are right, and the
// storage stays a few stream blocks however long the stream is.
TEST(ChunkedInput, AwaitedRangesAreSlicedAndBlocksReused) {
  constexpr std::size_t kPiece = 64 * 1024;
  const auto bytes = byte_sequence(24 << 20);
  for (const std::size_t sample :
       {std::size_t{140000}, std::size_t{333333}, std::size_t{ChunkedInput::kStreamBlockSize}}) {
    ChunkedInput in;
    std::size_t pushed = 0;
    std::size_t next = 0;  // the awaited sample's offset
    std::size_t most = 0;
    std::size_t samples = 0;
    while (next + sample <= bytes.size()) {
      in.expect_range(next, next + sample);
      while (pushed < next + sample) {
        const std::size_t n = std::min(kPiece, bytes.size() - pushed);
        in.push(std::span(bytes).subspan(pushed, n));
        pushed += n;
        most = std::max(most, in.held_storage());
      }
      const SharedBytes out = in.bytes(next, sample);
      ASSERT_TRUE(std::equal(out.span().begin(), out.span().end(), bytes.begin() + next))
          << sample << " at " << next;
      // A slice shares the block: asking again gives the same bytes.
      EXPECT_EQ(in.bytes(next, sample).data(), out.data()) << sample << " at " << next;
      next += sample;
      in.discard_before(next);
      ++samples;
    }
    EXPECT_GT(samples, 20u);
    EXPECT_LE(most, 4 * ChunkedInput::kStreamBlockSize + kPiece) << sample;
  }
}

// Groups of ranges held together (the samples of a fragment, kept until its
// box is complete): once a group's slices are gone, its blocks stay mapped
// as spares and the next group is built in them instead of in fresh memory.
TEST(ChunkedInput, BlocksOfAHeldGroupServeTheNextGroup) {
  constexpr std::size_t kPiece = 64 * 1024;
  constexpr std::size_t kSample = 140000;
  constexpr std::size_t kGroup = 50;  // about 7 MB
  const auto bytes = byte_sequence(4 * kGroup * kSample);
  ChunkedInput in;
  std::size_t pushed = 0;
  std::size_t group_storage = 0;
  for (std::size_t group = 0; group < 4; ++group) {
    const std::size_t start = group * kGroup * kSample;
    std::vector<SharedBytes> slices;
    std::size_t most = 0;
    for (std::size_t i = 0; i < kGroup; ++i) {
      const std::size_t at = start + i * kSample;
      in.expect_range(at, at + kSample);
      while (pushed < at + kSample) {
        const std::size_t n = std::min(kPiece, bytes.size() - pushed);
        in.push(std::span(bytes).subspan(pushed, n));
        pushed += n;
        most = std::max(most, in.held_storage());
      }
    }
    for (std::size_t i = 0; i < kGroup; ++i) {
      slices.push_back(in.bytes(start + i * kSample, kSample));
      ASSERT_TRUE(std::equal(slices.back().span().begin(), slices.back().span().end(),
                             bytes.begin() + start + i * kSample));
    }
    if (group == 0) {
      group_storage = most;
    } else {
      // Built in the spares of the group before: nothing held beyond them.
      EXPECT_LE(most, group_storage + ChunkedInput::kStreamBlockSize) << "group " << group;
    }
    slices.clear();
    in.discard_before(start + kGroup * kSample);
    // The released blocks are kept for the next group, not given back.
    EXPECT_GE(in.held_storage(), kGroup * kSample) << "group " << group;
  }
}

// A range larger than a stream block is held as before: blocks grow towards
// it and it is copied together once complete.
TEST(ChunkedInput, LargeAwaitedRangeGrowsTowardsItsEnd) {
  const std::size_t size = 3 * ChunkedInput::kStreamBlockSize;
  const auto bytes = byte_sequence(size + 1000);
  ChunkedInput in;
  in.push(std::span(bytes).first(1000));
  in.expect_range(500, 500 + size);
  std::size_t most = 0;
  for (std::size_t at = 1000; at < bytes.size(); at += 4096) {
    in.push(std::span(bytes).subspan(at, std::min<std::size_t>(4096, bytes.size() - at)));
    most = std::max(most, in.held_storage());
  }
  const SharedBytes out = in.bytes(500, size);
  EXPECT_TRUE(std::equal(out.span().begin(), out.span().end(), bytes.begin() + 500));
  EXPECT_LE(most, 2 * bytes.size());
}

TEST(ChunkedInput, GatheredRangeIsOneSliceHeldOnce) {
  // A box waited for arrives in blocks that grow towards its end; read
  // whole, it becomes one block instead of a copy beside them.
  ChunkedInput in;
  const auto bytes = byte_sequence(3'000'000);
  in.push(std::span(bytes).first(100));
  in.expect_until(2'900'000);
  for (std::size_t at = 100; at < bytes.size(); at += 4096) {
    in.push(std::span(bytes).subspan(at, std::min<std::size_t>(4096, bytes.size() - at)));
  }
  const SharedBytes before = in.bytes(10, 20);  // a slice of the first block
  const std::size_t storage = in.held_storage();
  const SharedBytes box = in.gather(50, 2'899'950);
  EXPECT_LE(in.held_storage(), storage);
  EXPECT_EQ(in.bytes(50, 2'899'950).data(), box.data());  // a slice of the new block
  EXPECT_TRUE(std::equal(box.span().begin(), box.span().end(), bytes.begin() + 50));
  // Bytes around it, and slices handed out earlier, are still right.
  EXPECT_TRUE(std::equal(before.span().begin(), before.span().end(), bytes.begin() + 10));
  const SharedBytes tail = in.bytes(2'899'990, 100'010);
  EXPECT_TRUE(std::equal(tail.span().begin(), tail.span().end(), bytes.begin() + 2'899'990));
  in.push(byte_sequence(10));
  EXPECT_EQ(in.end(), bytes.size() + 10);
}

}  // namespace
}  // namespace vantorel
