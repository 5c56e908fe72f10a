/*
 * Tests splitting an Annex B byte stream at its start codes and removing emulation prevention
 * bytes. split_annex_b returns views into its input, or nothing when the input holds no complete
 * start code. find_start_code locates the next code from an offset. remove_emulation_prevention
 * writes into a caller buffer and returns how many bytes it wrote.
 */
#include "common/annex_b.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vantorel {
namespace {

using Bytes = std::vector<uint8_t>;

// Turns the returned views into owned vectors for comparison, and checks that each non-empty unit
// lies inside the input rather than in a copy.
std::optional<std::vector<Bytes>> split(const Bytes& input) {
  auto units = split_annex_b(input);
  if (!units) return std::nullopt;
  std::vector<Bytes> out;
  for (const auto unit : *units) {
    // Every unit is a range of the input itself.
    EXPECT_TRUE(unit.empty() || (unit.data() >= input.data() &&
                                 unit.data() + unit.size() <= input.data() + input.size()));
    out.emplace_back(unit.begin(), unit.end());
  }
  return out;
}

TEST(SplitAnnexB, CutsAtEveryStartCode) {
  struct Case {
    std::string name;
    Bytes input;
    std::optional<std::vector<Bytes>> units;
  };
  // A unit runs from the end of one code to the next. A zero just before 00 00 01 belongs to that
  // code, and trailing zeros are dropped, so a unit of zeros only comes out empty.
  const Case cases[] = {
      {"two units, 3-byte codes",
       {0, 0, 1, 0x65, 0x88, 0, 0, 1, 0x41, 0x9A},
       std::vector<Bytes>{{0x65, 0x88}, {0x41, 0x9A}}},
      {"4-byte codes lose their leading zero",
       {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE, 0, 0, 1, 0x65, 0xB8},
       std::vector<Bytes>{{0x67, 0x42}, {0x68, 0xCE}, {0x65, 0xB8}}},
      {"trailing_zero_8bits and a real zero at the end go",
       {0, 0, 1, 0x09, 0xF0, 0, 0, 0, 0, 0, 1, 0x41, 0x9A, 0},
       std::vector<Bytes>{{0x09, 0xF0}, {0x41, 0x9A}}},
      {"bytes before the first code are ignored",
       {0xAB, 0xCD, 0, 0, 1, 0x06, 0x05},
       std::vector<Bytes>{{0x06, 0x05}}},
      {"a lone code is one empty unit", {0, 0, 1}, std::vector<Bytes>{{}}},
      {"back-to-back codes make empty units",
       {0, 0, 1, 0, 0, 1, 0x09, 0x10},
       std::vector<Bytes>{{}, {0x09, 0x10}}},
      {"a unit of zeros only is empty",
       {0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0x01},
       std::vector<Bytes>{{}, {0x01}}},
      {"escaped zeros are not codes",
       {0, 0, 1, 0x65, 0, 0, 3, 1, 0x80},
       std::vector<Bytes>{{0x65, 0, 0, 3, 1, 0x80}}},
      {"two bytes", {0, 0}, std::nullopt},
      {"empty", {}, std::nullopt},
      {"no start code", {0, 0, 2, 0, 1, 0, 0, 0, 0}, std::nullopt},
      {"00 00 01 cut off at the end", {0x65, 0, 0}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(split(c.input), c.units) << c.name;
  }
}

TEST(SplitAnnexB, FindsCodesAcrossLongRunsOfOnesAndZeros) {
  // Many 01 bytes that are not codes, and a code after a long zero run.
  Bytes input(5000, 0x01);
  input.insert(input.end(), {0, 0, 1, 0x41});
  input.insert(input.end(), 3000, 0x00);
  input.insert(input.end(), {0, 0, 1, 0x42, 0x01});
  // Neither the long run of 01 bytes nor the 3000 zeros may end a unit early or hide the code
  // after them.
  const auto units = split(input);
  ASSERT_TRUE(units);
  EXPECT_EQ(*units, (std::vector<Bytes>{{0x41}, {0x42, 0x01}}));
}

TEST(FindStartCode, ReportsTheFourByteFormOnlyWithinRange) {
  const Bytes bytes = {0, 0, 0, 1, 0x67, 0, 0, 1};
  auto code = find_start_code(bytes, 0);
  ASSERT_TRUE(code);
  EXPECT_EQ(code->offset, 0u);
  EXPECT_EQ(code->length, 4u);
  // From offset 1 the leading zero is outside the range, so the same code is reported in its
  // three-byte form at offset 1.
  code = find_start_code(bytes, 1);
  ASSERT_TRUE(code);
  EXPECT_EQ(code->offset, 1u);
  EXPECT_EQ(code->length, 3u);
  code = find_start_code(bytes, 4);
  ASSERT_TRUE(code);
  EXPECT_EQ(code->offset, 5u);
  EXPECT_EQ(code->length, 3u);
  // Offsets that leave fewer than three bytes, or lie past the end, find nothing.
  EXPECT_FALSE(find_start_code(bytes, 6));
  EXPECT_FALSE(find_start_code(bytes, 9));
}

TEST(RemoveEmulationPrevention, DropsThreeAfterTwoZerosAndRestartsTheCount) {
  struct Case {
    Bytes in;
    Bytes out;
  };
  const Case cases[] = {
      {{0, 0, 3, 1}, {0, 0, 1}},
      {{0, 0, 3, 3}, {0, 0, 3}},        // the second 03 follows a restarted count
      {{0, 0, 0, 3, 0}, {0, 0, 0, 0}},  // three zeros still count as two or more
      {{0, 0, 3, 0, 0, 3, 0}, {0, 0, 0, 0, 0}},
      {{0, 3, 0, 0, 3}, {0, 3, 0, 0}},  // one zero is not enough; a final 03 goes
      {{0xFF, 0, 0, 3}, {0xFF, 0, 0}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    // The output is prefilled with 0xEE and cut to the returned count, which must equal the number
    // of bytes kept.
    Bytes out(c.in.size(), 0xEE);
    out.resize(remove_emulation_prevention(c.in, out));
    EXPECT_EQ(out, c.out);
  }
  // Output room bounds the copy.
  const Bytes in = {1, 2, 0, 0, 3, 4};
  Bytes out(3);
  EXPECT_EQ(remove_emulation_prevention(in, out), 3u);
  EXPECT_EQ(out, (Bytes{1, 2, 0}));
}

}  // namespace
}  // namespace vantorel
