#include "common/staged_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "common/chunked_input.h"
#include "support/byte_sequence.h"

namespace vantorel {
namespace {

using test::byte_sequence;

bool equals_file(const std::optional<SharedBytes>& got, const std::vector<uint8_t>& file,
                 uint64_t offset, uint64_t length) {
  return got && got->size() == length &&
         std::equal(got->span().begin(), got->span().end(), file.begin() + offset);
}

TEST(StagedBytes, StagedRangesOutliveTheInput) {
  // Random ranges are staged while the input holds them; the input then
  // moves on, and every staged range reads back as pushed until it is let
  // go. Kept bytes never exceed what the input let go, and a range staged
  // many times is kept once.
  std::mt19937 rng(7);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::vector<uint8_t> file = byte_sequence(1 + rng() % 300'000);
    ChunkedInput input;
    StagedBytes staged;
    struct Range {
      uint64_t offset, length;
    };
    std::vector<Range> ranges;
    uint64_t released_below = 0;  // what release_before() was given
    for (std::size_t at = 0; at < file.size();) {
      const std::size_t n = std::min<std::size_t>(1 + rng() % 20'000, file.size() - at);
      input.push(std::span(file).subspan(at, n));
      at += n;
      // Stage ranges the input holds, some of them again and again.
      for (int i = 0; i < 8 && input.retained() > 0; ++i) {
        const uint64_t begin = input.begin() + rng() % input.retained();
        const uint64_t length = std::min<uint64_t>(rng() % 3 == 0 ? 1 + rng() % 80 : rng() % 5000,
                                                   input.end() - begin);
        for (int repeat = rng() % 4 == 0 ? 50 : 1; repeat > 0; --repeat) {
          staged.stage(begin, length);
        }
        ranges.push_back({begin, length});
      }
      // The input moves on, keeping what was staged below where it goes.
      if (rng() % 3 != 0 && input.retained() > 0) {
        const uint64_t limit = input.begin() + rng() % (input.retained() + 1);
        staged.keep_before(input, limit);
        input.discard_before(limit);
        EXPECT_LE(staged.kept(), limit);
      }
      if (rng() % 5 == 0) {
        released_below += rng() % 20'000;
        staged.release_before(released_below);
      }
      for (const Range& r : ranges) {
        if (r.offset < released_below) continue;
        ASSERT_TRUE(equals_file(staged.bytes(input, r.offset, r.length), file, r.offset, r.length))
            << "range " << r.offset << "+" << r.length;
      }
    }
    staged.release_before(UINT64_MAX);
    EXPECT_EQ(staged.kept(), 0u);
  }
}

TEST(StagedBytes, CloseRangesShareARecordAndFarOnesKeepNothingBetween) {
  const std::vector<uint8_t> file = byte_sequence(200'000);
  ChunkedInput input;
  input.push(file);
  StagedBytes staged;
  // Ranges a few bytes apart are kept as one run, the bytes between them
  // included; ranges far apart keep nothing of what lies between.
  for (uint64_t at = 0; at < 1000; at += 10) staged.stage(at, 4);
  staged.stage(100'000, 1000);
  staged.stage(150'000, 1000);
  staged.keep_before(input, 200'000);
  input.discard_before(200'000);
  EXPECT_EQ(staged.kept(), 994u + 2000u);
  for (uint64_t at = 0; at < 1000; at += 10) {
    ASSERT_TRUE(equals_file(staged.bytes(input, at, 4), file, at, 4));
  }
  EXPECT_TRUE(equals_file(staged.bytes(input, 150'000, 1000), file, 150'000, 1000));
  EXPECT_FALSE(staged.bytes(input, 120'000, 10));  // never staged, never kept
}

TEST(StagedBytes, ARangeSplitByTheInputsMoveReadsWhole) {
  const std::vector<uint8_t> file = byte_sequence(100'000);
  ChunkedInput input;
  input.push(file);
  StagedBytes staged;
  staged.stage(40'000, 20'000);
  // The input lets go of the range's first half only: the range comes back
  // from the kept half and the input together.
  staged.keep_before(input, 50'000);
  input.discard_before(50'000);
  EXPECT_EQ(staged.kept(), 10'000u);
  EXPECT_TRUE(equals_file(staged.bytes(input, 40'000, 20'000), file, 40'000, 20'000));
  EXPECT_TRUE(equals_file(staged.bytes(input, 45'000, 10), file, 45'000, 10));
  // Then the rest.
  staged.keep_before(input, 100'000);
  input.discard_before(100'000);
  EXPECT_EQ(staged.kept(), 20'000u);
  EXPECT_TRUE(equals_file(staged.bytes(input, 40'000, 20'000), file, 40'000, 20'000));
  staged.release_before(60'000);
  EXPECT_EQ(staged.kept(), 0u);
  EXPECT_FALSE(staged.bytes(input, 40'000, 20'000));
}

}  // namespace
}  // namespace vantorel
