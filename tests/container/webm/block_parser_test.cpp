/*
 * Checks parse_block, which reads a Matroska block's track number, relative timecode and flags,
 * then splits the rest into frames according to the lacing bits of the flags. It reports the
 * frames as offset and size ranges written into a caller's vector. The lacing table feeds blocks
 * built by block_data with Xiph, fixed and EBML lacing, valid and malformed. For each case it
 * checks either refusal with an emptied vector, or the exact frame sizes lying back to back up to
 * the end of the data.
 */
#include "container/webm/block_parser.h"

#include <gtest/gtest.h>

#include <vector>

#include "container/webm/ebml_test_files.h"

namespace vantorel {
namespace {

using test::block_data;
using test::Bytes;
using test::cat;

// Lacing values in the flags byte: 0x02 Xiph, 0x04 fixed size, 0x06 EBML; flags without these bits
// mean one unlaced frame.
constexpr uint8_t kXiph = 0x02;
constexpr uint8_t kFixed = 0x04;
constexpr uint8_t kEbml = 0x06;

// Bytes counting up from `first`, wrapping through the uint8_t cast once past 255.
Bytes filler(std::size_t n, uint8_t first = 1) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = uint8_t(first + i);
  return out;
}

// Keeps only the sizes, so a whole frame list can be compared with the expected vector in one
// check.
std::vector<std::size_t> sizes_of(const std::vector<FrameRange>& frames) {
  std::vector<std::size_t> out;
  for (const FrameRange& f : frames) out.push_back(f.size);
  return out;
}

struct LacingCase {
  const char* name;
  Bytes data;
  std::vector<std::size_t> sizes;  // empty: a bad block
};

// The count byte is frames minus one. For the Xiph case, count 2 gives 3 frames: 255+255+10 = 520,
// then 7, and the last takes the rest, 530-520-7 = 3. For the EBML case, count 3 gives 4 frames:
// 0x85 is 5, 0xC1 is 65-63 = +2 giving 7, 0xBC is 60-63 = -3 giving 4, and the last is 18-16 = 2.
// Fixed lacing with 9 bytes over 3 frames gives 3 each, while 10 bytes do not split evenly and are
// refused.
TEST(BlockParser, FramesOfEveryLacing) {
  const LacingCase cases[] = {
      {"unlaced", block_data(1, 0, 0x80, filler(5)), {5}},
      {"unlaced and empty", block_data(1, 0, 0x00, {}), {0}},
      {"laced with a count of one frame", block_data(1, 0, kXiph, cat({{0}, filler(4)})), {4}},
      {"Xiph 255 255 10, then 7",
       block_data(1, 0, kXiph, cat({{2, 255, 255, 10, 7}, filler(530)})),
       {520, 7, 3}},
      {"Xiph sizes running out", block_data(1, 0, kXiph, {1, 255, 255}), {}},
      {"Xiph frame past the end", block_data(1, 0, kXiph, cat({{1, 9}, filler(5)})), {}},
      {"fixed, an even split", block_data(1, 0, kFixed, cat({{2}, filler(9)})), {3, 3, 3}},
      {"fixed with a remainder", block_data(1, 0, kFixed, cat({{2}, filler(10)})), {}},
      {"EBML, +2 and -3",
       block_data(1, 0, kEbml, cat({{3, 0x85, 0xC1, 0xBC}, filler(18)})),
       {5, 7, 4, 2}},
      {"EBML with two-byte numbers",
       block_data(1, 0, kEbml, cat({{2, 0x41, 0x00, 0x5F, 0xFF}, filler(256 + 256 + 1)})),
       {256, 256, 1}},
      {"EBML size going negative", block_data(1, 0, kEbml, cat({{2, 0x82, 0xBC}, filler(9)})), {}},
      {"EBML difference malformed", block_data(1, 0, kEbml, cat({{2, 0x82, 0x00}, filler(9)})), {}},
      {"EBML first size cut short", block_data(1, 0, kEbml, {1, 0x10, 0, 0}), {}},
      // No laced frame may be empty: a few bytes must not describe many frames.
      {"Xiph empty frame", block_data(1, 0, kXiph, cat({{2, 0, 3}, filler(5)})), {}},
      {"Xiph empty last frame", block_data(1, 0, kXiph, cat({{1, 3}, filler(3)})), {}},
      {"EBML empty frame", block_data(1, 0, kEbml, cat({{2, 0x80, 0xBF}, filler(5)})), {}},
      {"fixed with no bytes", block_data(1, 0, kFixed, {7}), {}},
      {"laced, one empty frame", block_data(1, 0, kXiph, {0}), {}},
      {"count beyond the bytes", block_data(1, 0, kFixed, cat({{255}, filler(200)})), {}},
      {"no count byte", block_data(1, 0, kXiph, {}), {}},
  };
  for (const LacingCase& c : cases) {
    // The stale entry checks that parse_block replaces the vector's contents on success and
    // empties it on failure.
    std::vector<FrameRange> frames{{9, 9}};  // left over from an earlier block
    const std::optional<BlockHeader> header = parse_block(c.data, frames);
    if (c.sizes.empty()) {
      EXPECT_FALSE(header.has_value()) << c.name;
      EXPECT_TRUE(frames.empty()) << c.name;
      continue;
    }
    ASSERT_TRUE(header.has_value()) << c.name;
    EXPECT_EQ(sizes_of(frames), c.sizes) << c.name;
    // Frames lie back to back and end with the data.
    std::size_t at = frames.front().offset;
    for (const FrameRange& f : frames) {
      EXPECT_EQ(f.offset, at) << c.name;
      at += f.size;
    }
    EXPECT_EQ(at, c.data.size()) << c.name;
  }
}

// 0x40 0x80 is a two-byte number whose value is 0x80 = 128; the timecode bytes 0x80 0x00 read
// big-endian as int16 give -32768; the frame starts at 2 + 2 + 1 = 5.
TEST(BlockParser, Header) {
  std::vector<FrameRange> frames;
  // Track 128 needs a two-byte number; -32768 is the lowest timecode.
  const Bytes data = {0x40, 0x80, 0x80, 0x00, 0x81 /* key, invisible bit */, 0xAA};
  const std::optional<BlockHeader> header = parse_block(data, frames);
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(header->track, 128u);
  EXPECT_EQ(header->relative_timecode, -32768);
  EXPECT_TRUE(header->keyframe());
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].offset, 5u);

  const Bytes bad[] = {
      {},                  // no data
      {0x00, 0, 0, 0},     // track number with no marker
      {0x40},              // track number cut short
      {0x81, 0x00, 0x00},  // no flags byte
  };
  // The same frames vector is reused across calls; only the missing header is checked for these
  // inputs.
  for (const Bytes& b : bad) EXPECT_FALSE(parse_block(b, frames)) << ::testing::PrintToString(b);
}

}  // namespace
}  // namespace vantorel
