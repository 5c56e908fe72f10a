/*
 * Checks write_fragment, which writes one moof and then an mdat holding the payload into a
 * MallocBuffer. Columns holds the four per-sample arrays that the trun records are copied from.
 * The tests read the output back at fixed byte offsets: mfhd's sequence number at 20, traf at 24,
 * tfhd at 32, a version-1 tfdt at 48, and trun at 68 with its records from 88. Because of this, a
 * change to the size of any earlier box moves every check that follows it.
 */
#include "container/mp4/fragment_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "common/byte_reader.h"
#include "common/fault.h"
#include "container/mp4/box.h"

namespace vantorel {
namespace {

// Parallel per-sample columns, one entry per sample in each; write_fragment faults when their
// lengths differ.
struct Columns {
  std::vector<uint32_t> durations, sizes, flags;
  std::vector<int32_t> offsets;

  FragmentSamples view() const { return {durations, sizes, flags, offsets}; }
};

// n samples, each with duration 1024, the given size, non-sync flags and the same composition
// offset.
Columns columns(std::size_t n, uint32_t size, int32_t offset = 0) {
  return Columns{std::vector<uint32_t>(n, 1024), std::vector<uint32_t>(n, size),
                 std::vector<uint32_t>(n, kNonSyncSampleFlags), std::vector<int32_t>(n, offset)};
}

uint32_t be32_at(const MallocBuffer& out, std::size_t offset) {
  return load_be32(out.data() + offset);
}

TEST(FragmentWriter, SizesAndOffsetsFollowTheSampleCount) {
  struct Case {
    std::size_t samples;
    uint32_t sample_size;
    uint32_t moof, traf, trun, data_offset;
  };
  // An empty trun is 20 bytes and each record adds 16; traf is trun plus 44, moof is traf plus 24,
  // and the data offset is moof plus the 8-byte mdat header. For one sample: 20+16=36, 80, 104,
  // 112.
  const Case cases[] = {
      {1, 1000, 104, 80, 36, 112},
      {30, 10, 568, 544, 500, 576},
      {0, 0, 88, 64, 20, 96},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.samples);
    const Columns col = columns(c.samples, c.sample_size);
    const std::vector<uint8_t> payload(c.samples * c.sample_size, 0xAB);
    MallocBuffer out;
    // A base decode time above 32 bits, so the upper word of tfdt's 64-bit field is checked too.
    write_fragment(out, 7, 3, 0x1'0000'0002, col.view(), payload);

    ASSERT_EQ(out.size(), c.moof + 8 + payload.size());
    EXPECT_EQ(be32_at(out, 0), c.moof);
    EXPECT_EQ(be32_at(out, 4), fourcc("moof"));
    EXPECT_EQ(be32_at(out, 20), 7u);  // sequence_number
    EXPECT_EQ(be32_at(out, 24), c.traf);
    EXPECT_EQ(be32_at(out, 40), 0x020000u);  // default-base-is-moof
    EXPECT_EQ(be32_at(out, 44), 3u);         // track_ID
    EXPECT_EQ(be32_at(out, 56), 0x01000000u);
    EXPECT_EQ(load_be64(out.data() + 60), 0x1'0000'0002u);
    EXPECT_EQ(be32_at(out, 68), c.trun);
    EXPECT_EQ(be32_at(out, 76), 0x000F01u);
    EXPECT_EQ(be32_at(out, 80), c.samples);
    EXPECT_EQ(be32_at(out, 84), c.data_offset);
    // The mdat size counts its own 8-byte header.
    EXPECT_EQ(be32_at(out, c.moof), payload.size() + 8);
    EXPECT_EQ(be32_at(out, c.moof + 4), fourcc("mdat"));
    if (!payload.empty()) {
      EXPECT_EQ(out.data()[c.data_offset], 0xAB);
    }
  }
}

TEST(FragmentWriter, SampleRecordsComeStraightFromTheColumns) {
  Columns col{{10, 20}, {1, 2}, {kSyncSampleFlags, kNonSyncSampleFlags}, {0, 5}};
  const std::vector<uint8_t> payload = {1, 2, 3};
  MallocBuffer out;
  write_fragment(out, 1, 1, 0, col.view(), payload);
  // Each record holds duration, size, flags and composition offset, in that order, straight from
  // the columns.
  const uint32_t expected[] = {10, 1, kSyncSampleFlags, 0, 20, 2, kNonSyncSampleFlags, 5};
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(be32_at(out, 88 + 4 * i), expected[i]) << i;
  EXPECT_EQ(be32_at(out, 76) >> 24, 0u);  // version 0: no negative offsets
}

TEST(FragmentWriter, NegativeCompositionOffsetsSelectVersionOne) {
  const Columns col = columns(2, 1, -1);
  const std::vector<uint8_t> payload = {9, 9};
  MallocBuffer out;
  write_fragment(out, 1, 1, 0, col.view(), payload);
  // One negative offset raises the trun version byte to 1; the -1 in the first record's fourth
  // word is stored as its two's complement.
  EXPECT_EQ(be32_at(out, 76), 0x01000F01u);
  EXPECT_EQ(be32_at(out, 88 + 12), 0xFFFFFFFFu);
}

TEST(FragmentWriter, InconsistentColumnsAreAFault) {
  Columns col = columns(2, 4);
  col.flags.pop_back();
  const std::vector<uint8_t> payload(8);
  MallocBuffer out;
  // The flags column is one entry short of the others, so trap_faults returns false.
  EXPECT_FALSE(trap_faults("test", [&] { write_fragment(out, 1, 1, 0, col.view(), payload); }));
  const Columns sizes_off = columns(2, 4);
  EXPECT_FALSE(trap_faults("test", [&] {
    // Here the columns are consistent, but the sizes add up to 8 while the payload holds only 7
    // bytes.
    write_fragment(out, 1, 1, 0, sizes_off.view(), std::span(payload).first(7));
  }));
}

}  // namespace
}  // namespace vantorel
