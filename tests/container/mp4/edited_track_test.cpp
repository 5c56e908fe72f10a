// A track read from its sample table and laid out through its edit list
// sample by sample (SampleTable, SampleCursor, EditedTrack) must present
// exactly what the plain rules give when every sample is expanded first and
// every edit looks its samples up one by one. Random tables and edit lists,
// with repeated and reordered samples, compare the two.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/checked_math.h"
#include "container/mp4/edit_list.h"
#include "container/mp4/sample_table.h"
#include "support/mp4_boxes.h"

namespace vantorel {
namespace {

using test::box;
using test::Bytes;
using test::cat;
using test::full_box;
using test::put32;

// ---- The plain rules, one sample record per presented sample ------------

std::vector<Mp4Sample> plain_edit_list(const std::vector<Mp4Sample>& samples,
                                       const std::vector<EditListEntry>& edits,
                                       uint32_t media_timescale, uint32_t movie_timescale,
                                       uint64_t& budget) {
  if (samples.empty() || media_timescale == 0 || movie_timescale == 0 || edits.empty()) {
    return samples;
  }
  std::vector<Mp4Sample> out;
  int64_t laid_out = 0;
  bool exhausted = false;
  for (const EditListEntry& edit : edits) {
    const int64_t duration = int64_t(uint64_t(
        static_cast<unsigned __int128>(edit.segment_duration) * media_timescale / movie_timescale));
    if (edit.media_time >= 0) {
      const int64_t media_time = edit.media_time;
      const int64_t end = saturating_add<int64_t>(media_time, duration);
      std::size_t from = 0;
      if (!out.empty()) {
        std::size_t k = 0;
        for (std::size_t i = 0; i < samples.size(); ++i) {
          if (presentation_time(samples[i]) >= media_time) {
            k = i;
            break;
          }
        }
        from = k;
        while (from > 0 && !samples[from].sync) --from;
      }
      for (std::size_t i = from; i < samples.size(); ++i) {
        if (budget == 0) {
          exhausted = true;
          break;
        }
        --budget;
        const int64_t pts = presentation_time(samples[i]);
        Mp4Sample copy = samples[i];
        copy.dts = saturating_add<int64_t>(saturating_sub<int64_t>(copy.dts, media_time), laid_out);
        const int64_t sample_end = saturating_add<int64_t>(pts, int64_t(samples[i].duration));
        const bool before = samples[i].duration == 0 ? pts < media_time : sample_end <= media_time;
        copy.outside_edit = before || pts >= end;
        out.push_back(copy);
        if (copy.sync && pts > end) break;
      }
      if (exhausted) break;
    }
    laid_out = saturating_add<int64_t>(laid_out, duration);
  }
  return out.empty() ? samples : out;
}

// ---- Random sample tables --------------------------------------------------

Bytes table_box(std::string_view type, const std::vector<std::vector<uint32_t>>& rows,
                uint8_t version = 0) {
  Bytes body;
  put32(body, uint32_t(rows.size()));
  for (const auto& row : rows) {
    for (uint32_t v : row) put32(body, v);
  }
  return full_box(type, version, 0, body);
}

struct RandomTrack {
  Bytes stbl;
  std::vector<EditListEntry> edits;
  uint32_t media_timescale = 0;
  uint32_t movie_timescale = 0;
};

RandomTrack random_track(std::mt19937& rng) {
  auto below = [&rng](uint32_t n) { return uint32_t(rng() % n); };
  RandomTrack t;
  // Enough samples that saved cursors and the searches between them matter.
  const uint32_t n = 1 + below(3000);
  uint64_t total_duration = 0;

  std::vector<std::vector<uint32_t>> runs;
  for (uint32_t covered = 0; covered < n;) {
    const uint32_t count = below(8) == 0 ? 0 : 1 + below(60);
    const uint32_t delta = below(10) == 0 ? 0 : (below(2) == 0 ? 1000 : 1 + below(3000));
    runs.push_back({count, delta});
    covered += count;
    total_duration += uint64_t(count) * delta;
  }
  Bytes tables = table_box("stts", runs);

  if (below(2) == 0) {
    const uint8_t version = uint8_t(below(2));
    runs.clear();
    for (uint32_t covered = 0; covered < n;) {
      const uint32_t count = 1 + below(40);
      uint32_t offset = below(6000);
      if (version == 1 && below(3) == 0) offset = uint32_t(-int32_t(below(3000)));
      if (below(50) == 0) offset = 0xFFFFFFFF;
      runs.push_back({count, offset});
      covered += count;
    }
    tables = cat({tables, table_box("ctts", runs, version)});
  }

  Bytes sizes;
  if (below(3) == 0) {
    put32(sizes, 1 + below(500));
    put32(sizes, n);
  } else {
    put32(sizes, 0);
    put32(sizes, n);
    for (uint32_t i = 0; i < n; ++i) put32(sizes, 1 + below(500));
  }
  tables = cat({tables, full_box("stsz", 0, 0, sizes)});

  std::vector<std::vector<uint32_t>> layout;
  uint32_t chunks = 0;
  for (uint64_t placed = 0; placed < n;) {
    const uint32_t span = 1 + below(5);
    const uint32_t per_chunk = 1 + below(20);
    layout.push_back({chunks + 1, per_chunk, 1});
    chunks += span;
    placed += uint64_t(span) * per_chunk;
  }
  tables = cat({tables, table_box("stsc", layout)});
  std::vector<std::vector<uint32_t>> offsets;
  uint32_t at = 4096;
  for (uint32_t c = 0; c < chunks; ++c) {
    offsets.push_back({at});
    at += 20 * 500;
  }
  if (below(4) == 0) std::shuffle(offsets.begin(), offsets.end(), rng);  // chunks out of order
  tables = cat({tables, table_box("stco", offsets)});

  if (below(4) != 0) {
    std::vector<std::vector<uint32_t>> sync;
    const uint32_t every = 1 + below(40);
    for (uint32_t number = 1 + below(3); number <= n; number += 1 + below(every)) {
      sync.push_back({number});
    }
    if (below(10) == 0) sync.clear();
    tables = cat({tables, table_box("stss", sync)});
  }
  t.stbl = tables;

  t.media_timescale = below(2) == 0 ? 1000 : 90000;
  t.movie_timescale = below(2) == 0 ? 1000 : 600;
  const uint32_t edits = 1 + below(6);
  const uint64_t span = std::max<uint64_t>(total_duration, 1);
  for (uint32_t i = 0; i < edits; ++i) {
    EditListEntry e;
    e.segment_duration = below(3) == 0 ? 0 : 1 + rng() % span;
    e.media_time = below(5) == 0 ? -1 : int64_t(rng() % (span + span / 4 + 1));
    t.edits.push_back(e);
  }
  return t;
}

TEST(EditedTrack, PresentsWhatThePlainRulesGive) {
  std::mt19937 rng(20261215);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const RandomTrack t = random_track(rng);
    const uint64_t room = rng() % 3 == 0 ? rng() % 4000 : SampleBudget::kPerMovie;
    // The table is read twice from its own budget; only what the edit list
    // takes is compared.
    SampleBudget read_budget(SampleBudget::kPerMovie);
    const std::vector<Mp4Sample> expanded = parse_stbl(t.stbl, read_budget);
    ASSERT_FALSE(expanded.empty());
    uint64_t plain_room = room;
    const std::vector<Mp4Sample> expected =
        plain_edit_list(expanded, t.edits, t.media_timescale, t.movie_timescale, plain_room);

    SampleBudget budget(SampleBudget::kPerMovie);
    SampleTable table = SampleTable::read(t.stbl, budget);
    SampleBudget edit_budget(room);
    const EditedTrack track(std::move(table), t.edits, t.media_timescale, t.movie_timescale,
                            edit_budget);
    ASSERT_EQ(track.size(), expected.size());
    EXPECT_EQ(edit_budget.remaining(), plain_room);

    // Sample by sample; the offset the reader names as the lowest still
    // needed is exactly that of the samples still to come: never above it
    // (bytes would be let go too early) and never below it (the input
    // behind would be held for nothing, as after an edit that steps back).
    std::vector<uint64_t> lowest_from(expected.size() + 1, UINT64_MAX);
    for (std::size_t i = expected.size(); i-- > 0;) {
      lowest_from[i] = std::min(lowest_from[i + 1], expected[i].offset);
    }
    std::size_t i = 0;
    EditedTrack::Reader r(track);
    for (; !r.done(); r.next(), ++i) {
      ASSERT_LT(i, expected.size());
      ASSERT_EQ(r.sample(), expected[i]) << "sample " << i;
      ASSERT_EQ(r.lowest_offset_ahead(), lowest_from[i]) << "sample " << i;
    }
    EXPECT_EQ(i, expected.size());
    EXPECT_EQ(r.lowest_offset_ahead(), UINT64_MAX);
    // A rewound reader presents the same samples again.
    if (!expected.empty()) {
      EditedTrack::Reader again = r.rewound();
      ASSERT_FALSE(again.done());
      EXPECT_EQ(again.sample(), expected[0]);
      EXPECT_EQ(again.lowest_offset_ahead(), lowest_from[0]);
    }
    // The same rules over listed samples.
    SampleBudget listed_budget(room);
    EXPECT_EQ(
        apply_edit_list(expanded, t.edits, t.media_timescale, t.movie_timescale, listed_budget),
        expected);
  }
}

TEST(EditedTrack, ManyEditsOverOneTrackHoldNothingPerPresentedSample) {
  // 2000 edits each presenting the whole 1000-sample track: two million
  // samples from a table of a few dozen bytes and an edit list of 24 KB.
  const uint32_t n = 1000;
  const Bytes stbl =
      cat({table_box("stts", {{n, 10}}), full_box("stsz", 0, 0, {0, 0, 0, 7, 0, 0, 0x03, 0xE8}),
           table_box("stsc", {{1, n, 1}}), table_box("stco", {{64}})});
  SampleBudget budget(SampleBudget::kPerMovie);
  SampleTable table = SampleTable::read(stbl, budget);
  ASSERT_EQ(table.size(), n);
  const std::vector<EditListEntry> edits(2000, EditListEntry{uint64_t(n) * 10, 0});
  const EditedTrack track(std::move(table), edits, 1000, 1000, budget);
  EXPECT_EQ(track.size(), uint64_t(n) * 2000);
  EXPECT_EQ(budget.remaining(), SampleBudget::kPerMovie - n - uint64_t(n) * 2000);

  uint64_t count = 0;
  int64_t last_dts = -1;
  for (EditedTrack::Reader r(track); !r.done(); r.next(), ++count) {
    const Mp4Sample& s = r.sample();
    ASSERT_EQ(s.index, count % n);
    ASSERT_EQ(s.offset, 64 + 7 * (count % n));
    ASSERT_EQ(s.dts, int64_t(count) * 10);  // each edit follows the last on the timeline
    ASSERT_GT(s.dts, last_dts);
    last_dts = s.dts;
  }
  EXPECT_EQ(count, track.size());
}

}  // namespace
}  // namespace vantorel
