/*
 * Tests parse_stbl, which expands the tables of a sample table box into one Mp4Sample per sample.
 * Each record holds the file offset, decode time, size, duration, composition offset, index and
 * sync flag. The sample count is charged to a SampleBudget shared by a movie's tracks. The local
 * helpers write boxes into a MallocBuffer with ByteWriter: plain boxes, full boxes of 32-bit
 * words, tables with an entry count, and 32- and 64-bit chunk offset tables. The cases cover how
 * stsc runs place samples in chunks, when missing or inconsistent tables give no samples at all,
 * how values are clamped and saturated, how the budget is charged, and that a child smaller than
 * its header raises Fault.
 */
#include "container/mp4/sample_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "common/byte_writer.h"
#include "common/fault.h"
#include "common/malloc_buffer.h"

namespace vantorel {
namespace {

using Bytes = std::vector<uint8_t>;
using Rows = std::vector<std::vector<uint32_t>>;

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A box: 32-bit size, type, then `body`.
Bytes box(const char (&type)[5], const Bytes& body) {
  MallocBuffer buffer;
  ByteWriter w(buffer);
  // The size counts the 8 header bytes, so an empty body gives a box of size 8.
  w.be32(uint32_t(8 + body.size()));
  w.bytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(type), 4));
  w.bytes(body);
  return {buffer.span().begin(), buffer.span().end()};
}

// A box with a version byte and zero flags, then big-endian 32-bit words.
Bytes full_box(const char (&type)[5], const std::vector<uint32_t>& words, uint8_t version = 0) {
  MallocBuffer buffer;
  ByteWriter w(buffer);
  // A version byte and 24 zero flag bits make up the 4-byte full box header that comes before the
  // words.
  w.u8(version);
  w.be24(0);
  for (uint32_t word : words) w.be32(word);
  return box(type, {buffer.span().begin(), buffer.span().end()});
}

// A table box: its entry count (the number of rows unless given), then the
// rows' fields one after another.
Bytes table(const char (&type)[5], const Rows& rows, uint8_t version = 0,
            std::optional<uint32_t> count = std::nullopt) {
  // `count` lets a table claim a different number of entries than it holds; the tests use this for
  // a count of 0 and for counts past the payload.
  std::vector<uint32_t> words = {count.value_or(uint32_t(rows.size()))};
  for (const auto& row : rows) words.insert(words.end(), row.begin(), row.end());
  return full_box(type, words, version);
}

Bytes stco(const std::vector<uint32_t>& offsets) {
  Rows rows;
  for (uint32_t o : offsets) rows.push_back({o});
  return table("stco", rows);
}

Bytes co64(const std::vector<uint64_t>& offsets) {
  Rows rows;
  // Each 64-bit offset is written as two words, high half first.
  for (uint64_t o : offsets) rows.push_back({uint32_t(o >> 32), uint32_t(o)});
  return table("co64", rows);
}

// A nonzero size gives each of the `count` samples that size and lists none.
Bytes stsz_constant(uint32_t size, uint32_t count) { return full_box("stsz", {size, count}); }

// Listed sizes; `count` may claim more (or fewer) than are listed.
Bytes stsz_list(const std::vector<uint32_t>& sizes, std::optional<uint32_t> count = std::nullopt) {
  // A sample size of 0 means the sizes are listed after the count.
  std::vector<uint32_t> words = {0, count.value_or(uint32_t(sizes.size()))};
  words.insert(words.end(), sizes.begin(), sizes.end());
  return full_box("stsz", words);
}

// `n` samples of 10 bytes and duration 1, laid out by `layout` over the
// chunks at `offsets`.
Bytes layout_stbl(const Rows& layout, const std::vector<uint32_t>& offsets, uint32_t n) {
  // stsc rows are first chunk, samples per chunk and description index. With constant 10-byte
  // samples, each sample in a chunk sits 10 bytes after the one before.
  return cat({table("stts", {{n, 1}}), stsz_constant(10, n), table("stsc", layout), stco(offsets)});
}

// Four samples in one chunk at 1000, 10 bytes and duration 100 each; `extra`
// boxes follow the basic tables.
Bytes four_samples(const Bytes& extra = {}) {
  return cat({table("stts", {{4, 100}}), stsz_constant(10, 4), table("stsc", {{1, 4, 1}}),
              stco({1000}), extra});
}

// Each call gets a fresh budget, so tests that do not check sharing never run short.
std::vector<Mp4Sample> parse(const Bytes& stbl, uint64_t budget = SampleBudget::kPerMovie) {
  SampleBudget b(budget);
  return parse_stbl(stbl, b);
}

template <class T>
std::vector<T> column(const std::vector<Mp4Sample>& samples, T Mp4Sample::*member) {
  std::vector<T> out;
  for (const Mp4Sample& s : samples) out.push_back(s.*member);
  return out;
}

TEST(SampleTable, ExpandsEveryTableIntoSampleRecords) {
  const Bytes stbl = cat({
      box("stsd", Bytes(16, 0)),  // passed over
      table("stts", {{2, 1000}, {10, 500}}), table("ctts", {{1, 0}, {3, 2000}}),
      stsz_list({5, 6, 7, 8}), table("stsc", {{1, 2, 1}}), stco({100, 200}),
      table("stss", {{3}, {1}}), box("zzzz", Bytes(3, 0xFF)),  // unknown: passed over
  });
  // Traced: stts gives durations 1000, 1000, 500, 500, and dts is their running sum. ctts gives 0,
  // then 2000 for the next three. With two samples per chunk, the second sample sits at 100 + 5
  // and the fourth at 200 + 7. stss lists the 1-based sample numbers 3 and 1, so indexes 0 and 2
  // are sync whatever the listed order. The stts runs past the fourth sample are ignored.
  const std::vector<Mp4Sample> expected = {
      {.offset = 100, .dts = 0, .size = 5, .duration = 1000, .index = 0, .sync = true},
      {.offset = 105,
       .dts = 1000,
       .size = 6,
       .duration = 1000,
       .composition_offset = 2000,
       .index = 1},
      {.offset = 200,
       .dts = 2000,
       .size = 7,
       .duration = 500,
       .composition_offset = 2000,
       .index = 2,
       .sync = true},
      {.offset = 207,
       .dts = 2500,
       .size = 8,
       .duration = 500,
       .composition_offset = 2000,
       .index = 3},
  };
  EXPECT_EQ(parse(stbl), expected);
}

TEST(SampleTable, ChunkLayoutPlacesSamples) {
  struct Case {
    std::string name;
    Rows layout;
    std::vector<uint32_t> chunks;
    uint32_t n;
    std::vector<uint64_t> offsets;
  };
  // An stsc entry applies from its first chunk up to the next entry's first chunk. A first chunk
  // of 0 is read as 1. An entry whose first chunk is not below the next one's, or lies past the
  // last chunk, adds nothing. A next first chunk of 0xFFFFFFFF keeps the earlier run going to the
  // last chunk. In the second case, chunks 1 and 2 hold three samples each and chunks 3 and 4 hold
  // one each.
  const std::vector<Case> cases = {
      {"two per chunk, last chunk partly used",
       {{1, 2, 1}},
       {100, 200, 300},
       5,
       {100, 110, 200, 210, 300}},
      {"run changes at chunk 3",
       {{1, 3, 1}, {3, 1, 1}},
       {1000, 2000, 3000, 4000},
       8,
       {1000, 1010, 1020, 2000, 2010, 2020, 3000, 4000}},
      {"first chunk 0 counts as 1", {{0, 2, 1}}, {100, 200}, 4, {100, 110, 200, 210}},
      {"next first chunk 0 counts as 1",
       {{1, 2, 1}, {0, 3, 1}},
       {100, 200},
       6,
       {100, 110, 120, 200, 210, 220}},
      {"entry not below the next contributes nothing",
       {{2, 1, 1}, {1, 2, 1}},
       {100, 200, 300},
       6,
       {100, 110, 200, 210, 300, 310}},
      {"chunks beyond the last sample are unused",
       {{1, 2, 1}},
       {100, 200, 300},
       3,
       {100, 110, 200}},
      {"entry past the last chunk contributes nothing",
       {{1, 1, 1}, {5, 2, 1}},
       {100, 200},
       2,
       {100, 200}},
      {"zero per chunk in an entry never reached",
       {{1, 2, 1}, {3, 0, 1}},
       {100, 200, 300},
       4,
       {100, 110, 200, 210}},
      {"first chunk 0xFFFFFFFF leaves the run open",
       {{1, 1, 1}, {0xFFFFFFFF, 5, 1}},
       {100, 200, 300},
       3,
       {100, 200, 300}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Mp4Sample> samples = parse(layout_stbl(c.layout, c.chunks, c.n));
    EXPECT_EQ(column(samples, &Mp4Sample::offset), c.offsets);
  }
}

TEST(SampleTable, TablesThatCannotDescribeEverySampleGiveNone) {
  const Bytes stts4 = table("stts", {{4, 100}});
  const Bytes sizes4 = stsz_constant(10, 4);
  const Bytes stsc = table("stsc", {{1, 4, 1}});
  const Bytes chunk = stco({1000});
  // In each case a table is missing or cannot account for every sample, so the track gives no
  // samples at all rather than a partial list, and the budget is not charged. Zero samples per
  // chunk is rejected here because it is reached before the samples run out. A ctts covering too
  // few samples is rejected, while an empty ctts, tested below, is not.
  const std::vector<std::pair<std::string, Bytes>> cases = {
      {"more samples than the chunks hold", cat({table("stts", {{5, 1}}), stsz_constant(10, 5),
                                                 table("stsc", {{1, 2, 1}}), stco({100, 200})})},
      {"zero samples per chunk", cat({stts4, sizes4, table("stsc", {{1, 0, 1}}), chunk})},
      {"zero samples per chunk before usable runs",
       cat({stts4, sizes4, table("stsc", {{1, 0, 1}, {2, 2, 1}}), stco({100, 200, 300})})},
      {"durations cover too few", cat({table("stts", {{3, 100}}), sizes4, stsc, chunk})},
      {"composition offsets cover too few",
       cat({stts4, table("ctts", {{1, 5}, {2, 6}}), sizes4, stsc, chunk})},
      {"size list shorter than its count", cat({stts4, stsz_list({1, 2}, 3), stsc, chunk})},
      {"stsz too short for its count field", cat({stts4, full_box("stsz", {10}), stsc, chunk})},
      {"no stsz", cat({stts4, stsc, chunk})},
      {"no stts", cat({sizes4, stsc, chunk})},
      {"no stsc", cat({stts4, sizes4, chunk})},
      {"no chunk offsets", cat({stts4, sizes4, stsc})},
      {"no samples", cat({stts4, stsz_constant(10, 0), stsc, chunk})},
      {"stts with no entries", cat({table("stts", {}), sizes4, stsc, chunk})},
      {"stsc shorter than a table header", cat({stts4, sizes4, box("stsc", {0, 0, 0}), chunk})},
      {"entry count 0 hides the entries",
       cat({stts4, sizes4, table("stsc", {{1, 4, 1}}, 0, 0), chunk})},
  };
  for (const auto& [name, stbl] : cases) {
    SCOPED_TRACE(name);
    SampleBudget budget(100);
    EXPECT_TRUE(parse_stbl(stbl, budget).empty());
    EXPECT_EQ(budget.remaining(), 100u) << "nothing is taken for a track without samples";
  }
  SampleBudget budget(100);
  // An empty stbl likewise gives no samples.
  EXPECT_TRUE(parse_stbl({}, budget).empty());
}

TEST(SampleTable, DurationRunsStopAtTheSampleCount) {
  // The zero-length first run is skipped, and the last run is never reached because the stsz count
  // of 4 ends the expansion.
  const Bytes stbl = cat({table("stts", {{0, 7}, {2, 1000}, {10, 500}, {3, 9}}),
                          stsz_constant(10, 4), table("stsc", {{1, 4, 1}}), stco({0})});
  const std::vector<Mp4Sample> samples = parse(stbl);
  EXPECT_EQ(column(samples, &Mp4Sample::duration), (std::vector<uint32_t>{1000, 1000, 500, 500}));
  EXPECT_EQ(column(samples, &Mp4Sample::dts), (std::vector<int64_t>{0, 1000, 2000, 2500}));
  EXPECT_EQ(column(samples, &Mp4Sample::index), (std::vector<uint32_t>{0, 1, 2, 3}));
}

TEST(SampleTable, CompositionOffsetsFollowTheVersion) {
  struct Case {
    uint8_t version;
    uint32_t stored;
    int32_t expected;
  };
  // Version 0 offsets are unsigned and clamp to 0x7FFFFFFF above it. Version 1 offsets are signed,
  // so 0xFFFFFFFF is -1 and 0x80000000 is the int32 minimum. Version 2 is read like version 0.
  const std::vector<Case> cases = {
      {0, 5, 5},
      {0, 0x7FFFFFFE, 0x7FFFFFFE},
      {0, 0x7FFFFFFF, 0x7FFFFFFF},
      {0, 0x80000000, 0x7FFFFFFF},
      {0, 0xFFFFFFFF, 0x7FFFFFFF},
      {1, 0xFFFFFFFF, -1},
      {1, 0x80000000, std::numeric_limits<int32_t>::min()},
      {1, 0x7FFFFFFF, 0x7FFFFFFF},
      {2, 0xFFFFFFFF, 0x7FFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "version " << int(c.version) << " stored " << c.stored);
    const auto samples = parse(four_samples(table("ctts", {{4, c.stored}}, c.version)));
    EXPECT_EQ(column(samples, &Mp4Sample::composition_offset), std::vector<int32_t>(4, c.expected));
  }
  // With no ctts, or one with no entries, every offset is 0.
  EXPECT_EQ(column(parse(four_samples()), &Mp4Sample::composition_offset),
            std::vector<int32_t>(4, 0));
  EXPECT_EQ(column(parse(four_samples(table("ctts", {}))), &Mp4Sample::composition_offset),
            std::vector<int32_t>(4, 0))
      << "an empty ctts means no offsets";
}

TEST(SampleTable, SyncSamplesComeFromStss) {
  const std::vector<std::pair<std::string, std::optional<Bytes>>> cases = {
      {"absent: all sync", std::nullopt},
      {"listed", table("stss", {{3}, {1}, {3}})},
      {"present but empty", table("stss", {})},
      {"shorter than a table header", box("stss", {0, 0, 0, 0})},
      {"numbers outside the track", table("stss", {{0}, {5}, {0xFFFFFFFF}})},
      {"count beyond the payload", table("stss", {{2}, {4}}, 0, 1000)},
  };
  // Duplicates do no harm, and 0, 5 and 0xFFFFFFFF, which lie outside samples 1 to 4, are dropped.
  // An stss that is present, even empty or shorter than a table header, marks every unlisted
  // sample as not sync. A count past the payload reads only the whole entries 2 and 4, so indexes
  // 1 and 3 are sync.
  const std::vector<std::vector<bool>> expected = {
      {true, true, true, true},     {true, false, true, false},   {false, false, false, false},
      {false, false, false, false}, {false, false, false, false}, {false, true, false, true},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].first);
    const auto samples = parse(four_samples(cases[i].second.value_or(Bytes{})));
    EXPECT_EQ(column(samples, &Mp4Sample::sync), expected[i]);
  }
}

TEST(SampleTable, LaterBoxOfAKindReplacesTheEarlier) {
  const Bytes base =
      cat({table("stts", {{2, 100}}), stsz_constant(10, 2), table("stsc", {{1, 1, 1}})});
  // The chunk offset box that comes last wins, whatever its width. The same holds for stts, stsz
  // and stss, where a later empty stss leaves no sync samples.
  EXPECT_EQ(
      column(parse(cat({base, co64({1ull << 40, 1ull << 41}), stco({7, 9})})), &Mp4Sample::offset),
      (std::vector<uint64_t>{7, 9}));
  EXPECT_EQ(
      column(parse(cat({base, stco({7, 9}), co64({1ull << 40, 1ull << 41})})), &Mp4Sample::offset),
      (std::vector<uint64_t>{1ull << 40, 1ull << 41}));
  EXPECT_EQ(
      column(parse(cat({base, stco({7, 9}), table("stts", {{2, 33}})})), &Mp4Sample::duration),
      (std::vector<uint32_t>{33, 33}));
  EXPECT_EQ(column(parse(cat({base, stco({7, 9}), stsz_list({3, 4})})), &Mp4Sample::size),
            (std::vector<uint32_t>{3, 4}));
  EXPECT_EQ(column(parse(cat({base, stco({7, 9}), table("stss", {{1}}), table("stss", {})})),
                   &Mp4Sample::sync),
            (std::vector<bool>{false, false}));
  // A size box that cannot be used counts as absent: the earlier one stays.
  EXPECT_EQ(column(parse(cat({base, stco({7, 9}), stsz_list({1}, 2), full_box("stsz", {1})})),
                   &Mp4Sample::size),
            (std::vector<uint32_t>{10, 10}));
}

TEST(SampleTable, EntryCountsBeyondThePayloadReadOnlyWholeEntries) {
  // Each table claims 0xFFFFFFFF entries, holds one, and ends in a partial one.
  const Bytes partial = {0xAA, 0xBB, 0xCC};
  const auto claim_all = [&](const char(&type)[5], const Rows& rows) {
    Bytes b = table(type, rows, 0, 0xFFFFFFFF);
    b.insert(b.end(), partial.begin(), partial.end());
    // Setting only byte 3 is enough because these boxes stay under 256 bytes, so their higher size
    // bytes are zero; the size must now include the three partial bytes.
    b[3] = uint8_t(b.size());  // the box size's low byte: these boxes are small
    return b;
  };
  const Bytes stbl =
      cat({claim_all("stts", {{3, 40}}), stsz_constant(10, 3), claim_all("stsc", {{1, 3, 1}}),
           claim_all("stco", {{500}}), claim_all("ctts", {{3, 6}})});
  const std::vector<Mp4Sample> samples = parse(stbl);
  // Only the one whole entry of each table is read, and that is enough: stts gives 3 samples of
  // 40, stsc puts all 3 in the chunk at 500, and ctts gives each an offset of 6.
  EXPECT_EQ(column(samples, &Mp4Sample::offset), (std::vector<uint64_t>{500, 510, 520}));
  EXPECT_EQ(column(samples, &Mp4Sample::dts), (std::vector<int64_t>{0, 40, 80}));
  EXPECT_EQ(column(samples, &Mp4Sample::composition_offset), (std::vector<int32_t>{6, 6, 6}));
}

TEST(SampleTable, OffsetsSaturateAtTheTopOfTheFile) {
  constexpr uint64_t kTop = std::numeric_limits<uint64_t>::max();
  const Bytes stbl = cat({table("stts", {{4, 1}}), stsz_list({10, 10, 0xFFFFFFFF, 1}),
                          table("stsc", {{1, 4, 1}}), co64({kTop - 14})});
  // kTop - 14 plus 10 is kTop - 4. Adding another 10 would pass the maximum, so the offset stays
  // at kTop, and so does every later one.
  EXPECT_EQ(column(parse(stbl), &Mp4Sample::offset),
            (std::vector<uint64_t>{kTop - 14, kTop - 4, kTop, kTop}));
}

TEST(SampleTable, BudgetBoundsTheSampleCount) {
  // A few dozen bytes claiming 2^32-1 samples in one chunk: refused before
  // anything per sample is allocated.
  const Bytes huge = cat({table("stts", {{0xFFFFFFFF, 1}}), stsz_constant(1, 0xFFFFFFFF),
                          table("stsc", {{1, 0xFFFFFFFF, 1}}), stco({0})});
  SampleBudget budget(SampleBudget::kPerMovie);
  EXPECT_TRUE(parse_stbl(huge, budget).empty());
  // The budget is unchanged because the refusal comes before anything is charged.
  EXPECT_EQ(budget.remaining(), SampleBudget::kPerMovie);

  // Tracks of one movie share the budget.
  SampleBudget shared(6);
  // A track is charged only if all its samples fit. The second track needs 4 but only 2 remain, so
  // it gets none and nothing is taken, while a budget of exactly 4 is used up completely.
  EXPECT_EQ(parse_stbl(four_samples(), shared).size(), 4u);
  EXPECT_EQ(shared.remaining(), 2u);
  EXPECT_TRUE(parse_stbl(four_samples(), shared).empty());
  EXPECT_EQ(shared.remaining(), 2u);
  SampleBudget exact(4);
  EXPECT_EQ(parse_stbl(four_samples(), exact).size(), 4u);
  EXPECT_EQ(exact.remaining(), 0u);
}

TEST(SampleTable, ChildSmallerThanItsHeaderIsAFault) {
  // Sizes of 4 and 7 are below the 8-byte header, whether or not the type is known.
  const Bytes too_small = {0, 0, 0, 4, 's', 't', 't', 's'};
  const Bytes small_unknown = {0, 0, 0, 7, 'a', 'b', 'c', 'd'};
  // A size of 1 means a 64-bit size follows, and its value 12 is below the 16 bytes this longer
  // header itself takes.
  const Bytes small_largesize = {0, 0, 0, 1, 's', 't', 's', 'z', 0, 0, 0, 0, 0, 0, 0, 12};
  for (const Bytes& bad : {too_small, small_unknown, small_largesize}) {
    EXPECT_THROW(parse(cat({four_samples(), bad})), Fault);
  }
}

}  // namespace
}  // namespace vantorel
