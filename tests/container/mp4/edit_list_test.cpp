#include "container/mp4/edit_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "common/byte_writer.h"
#include "common/malloc_buffer.h"

namespace vantorel {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// An elst payload: version, zero flags, `count`, then the entries in the
// version's layout with a rate of 1.0; `trailing` bytes of a partial entry
// may follow.
Bytes elst(uint8_t version, uint32_t count, const std::vector<EditListEntry>& entries,
           std::size_t trailing = 0) {
  MallocBuffer buffer;
  ByteWriter w(buffer);
  w.u8(version);
  w.be24(0);
  w.be32(count);
  for (const EditListEntry& e : entries) {
    if (version == 1) {
      w.be64(e.segment_duration);
      w.be64(uint64_t(e.media_time));
    } else {
      w.be32(uint32_t(e.segment_duration));
      w.be32(uint32_t(e.media_time));
    }
    w.be32(0x00010000);
  }
  w.zeros(trailing);
  return {buffer.span().begin(), buffer.span().end()};
}

TEST(EditList, ParsesEntriesOfBothLayouts) {
  struct Case {
    std::string name;
    Bytes payload;
    std::vector<EditListEntry> expected;
  };
  const std::vector<EditListEntry> narrow = {{1000, 3000}, {500, -1}, {7, -2}};
  const std::vector<EditListEntry> wide = {{1ull << 40, -2}, {5, 1ll << 40}};
  const std::vector<Case> cases = {
      {"32-bit fields, media time sign-extended", elst(0, 3, narrow), narrow},
      {"64-bit fields", elst(1, 2, wide), wide},
      {"unknown version reads the 32-bit layout", elst(2, 3, narrow), narrow},
      {"count beyond the payload", elst(0, 1000, narrow, 11), narrow},
      {"count beyond the payload, 64-bit", elst(1, 0xFFFFFFFF, wide, 19), wide},
      {"count below the entries present", elst(0, 1, narrow), {narrow[0]}},
      {"no entries", elst(0, 0, narrow), {}},
      {"shorter than the header", Bytes{0, 0, 0, 0, 0, 0, 1}, {}},
      {"empty", Bytes{}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_elst(c.payload), c.expected);
  }
}

// `count` samples of `duration` from decode time 0, all sync.
std::vector<Mp4Sample> track(uint32_t count, uint32_t duration) {
  std::vector<Mp4Sample> samples;
  for (uint32_t i = 0; i < count; ++i) {
    samples.push_back({.offset = 1000u + 10 * i,
                       .dts = int64_t(i) * duration,
                       .size = 10,
                       .duration = duration,
                       .index = i,
                       .sync = true});
  }
  return samples;
}

std::vector<Mp4Sample> with_sync_only_at(std::vector<Mp4Sample> samples,
                                         const std::vector<uint32_t>& sync) {
  for (Mp4Sample& s : samples) s.sync = false;
  for (uint32_t i : sync) samples[i].sync = true;
  return samples;
}

std::vector<Mp4Sample> apply(const std::vector<Mp4Sample>& samples,
                             const std::vector<EditListEntry>& edits, uint32_t media_timescale,
                             uint32_t movie_timescale, uint64_t budget = SampleBudget::kPerMovie) {
  SampleBudget b(budget);
  return apply_edit_list(samples, edits, media_timescale, movie_timescale, b);
}

template <class T>
std::vector<T> column(const std::vector<Mp4Sample>& samples, T Mp4Sample::*member) {
  std::vector<T> out;
  for (const Mp4Sample& s : samples) out.push_back(s.*member);
  return out;
}

TEST(EditList, NothingToApplyGivesTheSamplesBack) {
  struct Case {
    std::string name;
    std::vector<Mp4Sample> samples;
    std::vector<EditListEntry> edits;
    uint32_t media_timescale;
    uint32_t movie_timescale;
    uint64_t budget = 100;
  };
  const std::vector<Mp4Sample> samples = with_sync_only_at(track(5, 100), {0});
  const std::vector<Case> cases = {
      {"no samples", {}, {{1000, 0}}, 1000, 1000},
      {"no edits", samples, {}, 1000, 1000},
      {"media timescale 0", samples, {{1000, 100}}, 0, 1000},
      {"movie timescale 0", samples, {{1000, 100}}, 1000, 0},
      {"only empty edits", samples, {{1000, -1}, {20, -5}}, 1000, 1000},
      {"no budget for any sample", samples, {{1000, 100}}, 1000, 1000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SampleBudget budget(c.budget);
    EXPECT_EQ(apply_edit_list(c.samples, c.edits, c.media_timescale, c.movie_timescale, budget),
              c.samples);
    EXPECT_EQ(budget.remaining(), c.budget);
  }
}

TEST(EditList, EditStartingInsideTheTrackMarksWhatItDoesNotPresent) {
  // One second of movie time from media time 3000 over 3000-tick samples at
  // 90 kHz: the edit covers pts [3000, 93000).
  const std::vector<Mp4Sample> samples = with_sync_only_at(track(40, 3000), {0});
  const std::vector<Mp4Sample> out = apply(samples, {{1000, 3000}}, 90000, 1000);
  ASSERT_EQ(out.size(), samples.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    SCOPED_TRACE(i);
    Mp4Sample expected = samples[i];
    expected.dts = samples[i].dts - 3000;
    const int64_t pts = samples[i].dts;
    expected.outside_edit = pts < 3000 || pts >= 93000;
    EXPECT_EQ(out[i], expected);
  }
  EXPECT_TRUE(out[0].outside_edit);
  EXPECT_EQ(out[0].dts, -3000);
  EXPECT_FALSE(out[1].outside_edit);
  EXPECT_EQ(out[1].dts, 0);
  EXPECT_FALSE(out[30].outside_edit);
  EXPECT_TRUE(out[31].outside_edit);
}

TEST(EditList, FirstEditDeliversPrimingSamplesMarked) {
  // AAC priming: the edit skips the first 1024-sample frame. The frame before
  // the edit and the frames from its end on are marked; delivery stops after
  // the first frame presented beyond the end.
  const std::vector<Mp4Sample> samples = track(12, 1024);
  const std::vector<Mp4Sample> out = apply(samples, {{8 * 1024, 1024}}, 44100, 44100);
  ASSERT_EQ(out.size(), 11u);
  EXPECT_EQ(column(out, &Mp4Sample::index),
            (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(out[0].dts, -1024);
  EXPECT_EQ(out[1].dts, 0);
  EXPECT_EQ(out[10].dts, 9 * 1024);
  EXPECT_EQ(column(out, &Mp4Sample::outside_edit),
            (std::vector<bool>{true, false, false, false, false, false, false, false, false, true,
                               true}));
}

TEST(EditList, LaterEditsStartAtTheSyncSampleBeforeTheirMediaTime) {
  const std::vector<Mp4Sample> samples = with_sync_only_at(track(8, 100), {0, 4});
  // Media [0, 200) then media [500, 700), at timescale 1000 for both.
  const std::vector<Mp4Sample> out = apply(samples, {{200, 0}, {200, 500}}, 1000, 1000);
  EXPECT_EQ(column(out, &Mp4Sample::index), (std::vector<uint32_t>{0, 1, 2, 3, 4, 4, 5, 6, 7}));
  EXPECT_EQ(column(out, &Mp4Sample::dts),
            (std::vector<int64_t>{0, 100, 200, 300, 400, 100, 200, 300, 400}));
  EXPECT_EQ(column(out, &Mp4Sample::outside_edit),
            (std::vector<bool>{false, false, true, true, true, true, false, false, true}));
  EXPECT_EQ(column(out, &Mp4Sample::offset)[5], samples[4].offset);
}

TEST(EditList, EditStartsAtTheFirstSampleInDecodeOrderReachingItsMediaTime) {
  // Reordered presentation: pts 0, 700, 100, 200, 300, 400, 500, 600.
  std::vector<Mp4Sample> samples = track(8, 100);
  const int32_t offsets[] = {0, 600, -100, -100, -100, -100, -100, -100};
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i].composition_offset = offsets[i];
  const std::vector<Mp4Sample> out = apply(samples, {{100, 0}, {1000, 250}}, 1000, 1000);
  // The first edit stops after sample 1 (sync, pts 700 past its end 100); the
  // second starts at sample 1, the first in decode order at pts 250 or later,
  // although samples 2 and 3 come after it with earlier times. Sample 3
  // (pts 200, lasting to 300) is still showing when the edit starts at 250.
  EXPECT_EQ(column(out, &Mp4Sample::index), (std::vector<uint32_t>{0, 1, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(column(out, &Mp4Sample::outside_edit),
            (std::vector<bool>{false, true, false, true, false, false, false, false, false}));
  EXPECT_EQ(column(out, &Mp4Sample::dts),
            (std::vector<int64_t>{0, 100, -50, 50, 150, 250, 350, 450, 550}));
}

TEST(EditList, FrameThatTheEditStartsInsideIsKept) {
  // Opus pre-skip: media time 312 inside the first 960-sample frame.
  const std::vector<Mp4Sample> out = apply(track(3, 960), {{3000, 312}}, 48000, 48000);
  EXPECT_EQ(column(out, &Mp4Sample::outside_edit), (std::vector<bool>{false, false, false}));
  EXPECT_EQ(column(out, &Mp4Sample::dts), (std::vector<int64_t>{-312, 648, 1608}));
}

TEST(EditList, EmptyEditsDelayTheTrack) {
  const std::vector<Mp4Sample> samples = track(6, 100);
  const std::vector<Mp4Sample> out = apply(samples, {{500, -1}, {600, 0}}, 1000, 1000);
  ASSERT_EQ(out.size(), samples.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i].dts, samples[i].dts + 500);
    EXPECT_FALSE(out[i].outside_edit);
  }
  // Movie and media timescales differ: 500 movie ticks at 600 are 75000
  // media ticks at 90000.
  const std::vector<Mp4Sample> video = track(2, 3000);
  EXPECT_EQ(column(apply(video, {{500, -1}, {600, 0}}, 90000, 600), &Mp4Sample::dts),
            (std::vector<int64_t>{75000, 78000}));
}

TEST(EditList, MediaTimeBeyondEveryPresentationDeliversAllMarked) {
  const std::vector<Mp4Sample> samples = with_sync_only_at(track(5, 100), {0, 3});
  const std::vector<Mp4Sample> out = apply(samples, {{1000, 10000}}, 1000, 1000);
  EXPECT_EQ(column(out, &Mp4Sample::index), (std::vector<uint32_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(column(out, &Mp4Sample::outside_edit), std::vector<bool>(5, true));
  EXPECT_EQ(column(out, &Mp4Sample::dts),
            (std::vector<int64_t>{-10000, -9900, -9800, -9700, -9600}));
}

TEST(EditList, TimelineArithmeticDoesNotOverflow) {
  const std::vector<Mp4Sample> samples = track(2, 1000);
  // 2^60 movie ticks scaled by 1000/1000: the product needs more than 64 bits.
  constexpr uint64_t kLong = 1ull << 60;
  EXPECT_EQ(column(apply(samples, {{kLong, -1}, {kLong, 0}}, 1000, 1000), &Mp4Sample::dts),
            (std::vector<int64_t>{int64_t(kLong), int64_t(kLong) + 1000}));
  // Empty edits adding up past the largest time saturate, and so do the
  // decode times laid after them.
  const std::vector<EditListEntry> far = {{uint64_t(kMax), -1}, {uint64_t(kMax), -1}, {1000, 0}};
  EXPECT_EQ(column(apply(samples, far, 1, 1), &Mp4Sample::dts), (std::vector<int64_t>{kMax, kMax}));
  // A media time near the top: its end saturates, and the re-timed decode
  // times go far below zero without wrapping.
  const std::vector<Mp4Sample> out = apply(samples, {{uint64_t(kMax), kMax - 5}}, 1, 1);
  EXPECT_EQ(column(out, &Mp4Sample::dts), (std::vector<int64_t>{5 - kMax, 1005 - kMax}));
  EXPECT_EQ(column(out, &Mp4Sample::outside_edit), (std::vector<bool>{true, true}));
}

TEST(EditList, BudgetBoundsRepeatedEdits) {
  // 10000 edits each presenting the whole 10-sample track.
  const std::vector<Mp4Sample> samples = track(10, 100);
  const std::vector<EditListEntry> edits(10000, EditListEntry{1000, 0});
  SampleBudget budget(1000);
  const std::vector<Mp4Sample> out = apply_edit_list(samples, edits, 1000, 1000, budget);
  EXPECT_EQ(out.size(), 1000u);
  EXPECT_EQ(budget.remaining(), 0u);
  EXPECT_EQ(out.back().dts, 99 * 1000 + 900);

  // Running out inside the first edit keeps what was delivered.
  EXPECT_EQ(column(apply(samples, {{1000, 0}}, 1000, 1000, 3), &Mp4Sample::index),
            (std::vector<uint32_t>{0, 1, 2}));
}

}  // namespace
}  // namespace vantorel
