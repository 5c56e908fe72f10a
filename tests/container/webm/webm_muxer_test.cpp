/*
 * Checks WebmMuxer's output byte for byte or through the readback helpers. A muxer starts out
 * configuring, where add_track validates track numbers; write_header moves it to writing. While
 * writing, push_packet gathers blocks into an open Cluster, which poll_bytes hands out only after
 * a size, time or block-count limit or flush closes it. Calls in the wrong state throw Fault. The
 * standalone block writers with their length functions, and webm_timecode's conversion of
 * time-base ticks to rounded milliseconds, are covered too.
 */
#include "container/webm/webm_muxer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "common/fault.h"
#include "container/webm/webm_readback.h"

namespace vantorel {
namespace {

using test::Block;
using test::Bytes;
using test::Cluster;
using test::kEbmlHeader;
using test::kInfo;
using test::kSegmentStart;
using test::read_clusters;
using test::read_elements;
using test::read_uint;
using test::read_written;
using test::Written;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// ---- Reading back what the muxer wrote ------------------------------------

Bytes polled(WebmMuxer& muxer) {
  // The destination starts empty, so the returned count must equal its final size.
  MallocBuffer out;
  const std::size_t count = muxer.poll_bytes(out);
  EXPECT_EQ(count, out.size());
  return Bytes(out.span().begin(), out.span().end());
}

WebmTrack opus_track(uint64_t number) {
  WebmTrack t;
  t.codec_id = "A_OPUS";
  t.number = number;
  t.sampling_frequency = 48000.0;
  t.channels = 2;
  t.type = 2;
  return t;
}

WebmTrack vp9_track(uint64_t number) {
  WebmTrack t;
  t.codec_id = "V_VP9";
  t.number = number;
  t.pixel_width = 640;
  t.pixel_height = 360;
  t.type = 1;
  return t;
}

// A writing muxer with one Opus track numbered 1, its header polled away.
WebmMuxer writing_muxer(WebmMuxerLimits limits = {}) {
  WebmMuxer muxer(limits);
  EXPECT_TRUE(muxer.add_track(opus_track(1)));
  // The header is polled into a discarded buffer, so later polls return only Cluster bytes.
  muxer.write_header();
  MallocBuffer header;
  muxer.poll_bytes(header);
  return muxer;
}

// The Clusters written for blocks at `times`, all flushed.
std::vector<Cluster> clusters_for(const std::vector<int64_t>& times) {
  // Every packet goes to track 1 as a non-key 1-byte payload; only the Cluster timing matters.
  WebmMuxer muxer = writing_muxer();
  for (int64_t t : times) EXPECT_TRUE(muxer.push_packet(1, t, false, Bytes{0x42}));
  muxer.flush();
  return read_clusters(polled(muxer));
}

// ---- Header -----------------------------------------------------------------

TEST(WebmMuxer, HeaderWithoutTracksIsEbmlSegmentAndInfo) {
  WebmMuxer muxer;
  EXPECT_TRUE(polled(muxer).empty()) << "nothing is written before the header";
  muxer.write_header();
  Bytes expected = kEbmlHeader;
  expected.insert(expected.end(), kSegmentStart.begin(), kSegmentStart.end());
  expected.insert(expected.end(), kInfo.begin(), kInfo.end());
  EXPECT_EQ(polled(muxer), expected);
  EXPECT_TRUE(polled(muxer).empty()) << "bytes are handed out once";
}

TEST(WebmMuxer, OpusTrackEntryBytes) {
  WebmMuxer muxer;
  ASSERT_TRUE(muxer.add_track(opus_track(1)));
  muxer.write_header();
  const Bytes entry = {0xAE, 0x9D, 0xD7, 0x81, 0x01, 0x83, 0x81, 0x02, 0x86, 0x86, 0x41,
                       0x5F, 0x4F, 0x50, 0x55, 0x53, 0xE1, 0x8D, 0xB5, 0x88, 0x40, 0xE7,
                       0x70, 0x00, 0x00, 0x00, 0x00, 0x00, 0x9F, 0x81, 0x02};
  Bytes expected = kEbmlHeader;
  expected.insert(expected.end(), kSegmentStart.begin(), kSegmentStart.end());
  expected.insert(expected.end(), kInfo.begin(), kInfo.end());
  // The Tracks element's ID and size, ahead of the single entry.
  expected.insert(expected.end(), {0x16, 0x54, 0xAE, 0x6B, 0x9F});
  expected.insert(expected.end(), entry.begin(), entry.end());
  EXPECT_EQ(polled(muxer), expected);
}

// Tracks in the order added; video with its pixel size, CodecPrivate only
// when there is one (a long one with a two-byte size).
TEST(WebmMuxer, TrackEntriesFollowTheOrderAdded) {
  WebmMuxer muxer;
  WebmTrack video = vp9_track(7);
  // At 300 bytes, the CodecPrivate needs a two-byte size, unlike the other elements here.
  Bytes config(300, 0xAB);
  video.codec_private = SharedBytes::copy_of(config);
  ASSERT_TRUE(muxer.add_track(video));
  ASSERT_TRUE(muxer.add_track(opus_track(3)));
  muxer.write_header();
  const Bytes bytes = polled(muxer);
  const Written w = read_written(bytes);
  ASSERT_EQ(w.segment.size(), 2u);
  EXPECT_EQ(w.segment[1].id, 0x1654AE6Bu);
  const auto entries = read_elements(w.segment[1].body);
  ASSERT_EQ(entries.size(), 2u);
  const auto first = read_elements(entries[0].body);
  // The video entry has five children: number, type, CodecID, CodecPrivate, and a Video master
  // holding 640 by 360. The audio entry has four, since it has no CodecPrivate, and ends with its
  // audio master.
  ASSERT_EQ(first.size(), 5u);
  EXPECT_EQ(read_uint(first[0].body), 7u);
  EXPECT_EQ(read_uint(first[1].body), 1u);
  EXPECT_EQ(Bytes(first[2].body.begin(), first[2].body.end()), (Bytes{'V', '_', 'V', 'P', '9'}));
  EXPECT_EQ(first[3].id, 0x63A2u);
  EXPECT_EQ(Bytes(first[3].body.begin(), first[3].body.end()), config);
  EXPECT_EQ(first[4].id, 0xE0u);
  const auto pixels = read_elements(first[4].body);
  ASSERT_EQ(pixels.size(), 2u);
  EXPECT_EQ(pixels[0].id, 0xB0u);
  EXPECT_EQ(read_uint(pixels[0].body), 640u);
  EXPECT_EQ(pixels[1].id, 0xBAu);
  EXPECT_EQ(read_uint(pixels[1].body), 360u);
  const auto second = read_elements(entries[1].body);
  ASSERT_EQ(second.size(), 4u);
  EXPECT_EQ(read_uint(second[0].body), 3u);
  EXPECT_EQ(second[3].id, 0xE1u);
}

TEST(WebmMuxer, TrackNumbersMustBeNonzeroWritableAndUnique) {
  WebmMuxer muxer;
  using K = WebmMuxErrorKind;
  // Zero and anything above kEbmlMaxSize are refused with the offending number, while kEbmlMaxSize
  // itself is accepted. A duplicate number is refused even with another codec and is not stored,
  // so tracks() keeps two.
  EXPECT_EQ(muxer.add_track(opus_track(0)).error(), (WebmMuxError{K::InvalidTrackNumber, 0}));
  EXPECT_EQ(muxer.add_track(opus_track(kEbmlMaxSize + 1)).error(),
            (WebmMuxError{K::InvalidTrackNumber, kEbmlMaxSize + 1}));
  EXPECT_TRUE(muxer.add_track(opus_track(kEbmlMaxSize)));
  EXPECT_TRUE(muxer.add_track(opus_track(2)));
  EXPECT_EQ(muxer.add_track(vp9_track(2)).error(), (WebmMuxError{K::DuplicateTrack, 2}));
  ASSERT_EQ(muxer.tracks().size(), 2u);
  EXPECT_EQ(muxer.tracks()[1].codec_id, "A_OPUS");
}

TEST(WebmMuxer, MisuseOfTheTwoStatesIsAFault) {
  WebmMuxer configuring;
  // push_packet before write_header, and write_header or add_track after it, throw Fault instead
  // of returning an error.
  EXPECT_THROW((void)configuring.push_packet(1, 0, true, {}), Fault);
  WebmMuxer writing = writing_muxer();
  EXPECT_THROW(writing.write_header(), Fault);
  EXPECT_THROW((void)writing.add_track(opus_track(2)), Fault);
}

// ---- Blocks and Clusters ------------------------------------------------------

TEST(WebmMuxer, SimpleBlockLayout) {
  MallocBuffer out;
  // Offsets -50 and 258 exercise the signed 16-bit relative time. Track 200 does not fit a
  // one-byte EBML number, so the second block is only one byte shorter than the first despite
  // having no payload.
  write_simple_block(out, 1, -50, true, Bytes{0xAA, 0xBB});
  write_simple_block(out, 200, 258, false, Bytes{});
  EXPECT_EQ(Bytes(out.span().begin(), out.span().end()),
            (Bytes{0xA3, 0x86, 0x81, 0xFF, 0xCE, 0x80, 0xAA, 0xBB,  //
                   0xA3, 0x85, 0x40, 0xC8, 0x01, 0x02, 0x00}));
  // simple_block_length is the whole element length, 8 for track 1 with 2 payload bytes. It is
  // empty once the element size would pass kEbmlMaxSize.
  EXPECT_EQ(simple_block_length(1, 2), 8u);
  EXPECT_EQ(simple_block_length(1, kEbmlMaxSize), std::nullopt);
}

TEST(WebmMuxer, BlockGroupLayout) {
  MallocBuffer out;
  // The pair is duration and optional reference. A ReferenceBlock adds 3 bytes, so an empty
  // payload with one gives 14 where a 1-byte payload without one gives 12.
  write_block_group(out, 1, 5, {33, std::nullopt}, Bytes{0xAA});
  write_block_group(out, 2, -3, {34, -33}, Bytes{});
  EXPECT_EQ(
      Bytes(out.span().begin(), out.span().end()),
      (Bytes{0xA0, 0x8A, 0xA1, 0x85, 0x81, 0x00, 0x05, 0x00, 0xAA, 0x9B, 0x81, 0x21,  //
             0xA0, 0x8C, 0xA1, 0x84, 0x82, 0xFF, 0xFD, 0x00, 0x9B, 0x81, 0x22, 0xFB, 0x81, 0xDF}));
  EXPECT_EQ(block_group_length(1, 1, {33, std::nullopt}), 12u);
  EXPECT_EQ(block_group_length(2, 0, {34, -33}), 14u);
  EXPECT_EQ(block_group_length(1, kEbmlMaxSize - 10, {33, std::nullopt}), std::nullopt);
}

// Video frames with a duration keep it in a BlockGroup, whose keyframes
// reference nothing and whose other frames reference the track's previous
// block; video without a duration and all audio stay SimpleBlocks.
TEST(WebmMuxer, VideoDurationsAreWrittenInBlockGroups) {
  WebmMuxer muxer;
  ASSERT_TRUE(muxer.add_track(vp9_track(1)));
  ASSERT_TRUE(muxer.add_track(opus_track(2)));
  muxer.write_header();
  polled(muxer);
  // Track 1 is video and track 2 audio. The video frame at 67 has duration 0 and stays a
  // SimpleBlock, yet the grouped frame at 100 still references it, since -33 is 67 - 100. The
  // frame at 33 references 0 the same way. The audio frame's duration of 20 is not written.
  const struct {
    uint64_t track;
    int64_t time;
    bool key;
    uint64_t duration;
  } kFrames[] = {{1, 0, true, 33},  {2, 0, true, 20},    {1, 33, false, 34},
                 {1, 67, false, 0}, {1, 100, false, 33}, {1, 133, true, 33}};
  for (const auto& f : kFrames) {
    ASSERT_TRUE(muxer.push_packet(f.track, f.time, f.key, Bytes{7}, f.duration));
  }
  muxer.flush();
  const auto clusters = read_clusters(polled(muxer));
  ASSERT_EQ(clusters.size(), 1u);
  const auto& b = clusters[0].blocks;
  ASSERT_EQ(b.size(), 6u);
  const struct {
    bool grouped;
    std::optional<uint64_t> duration;
    std::optional<int64_t> reference;
    bool key;
  } kWritten[] = {{true, 33, std::nullopt, true}, {false, std::nullopt, std::nullopt, true},
                  {true, 34, -33, false},         {false, std::nullopt, std::nullopt, false},
                  {true, 33, -33, false},         {true, 33, std::nullopt, true}};
  for (std::size_t i = 0; i < b.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(b[i].grouped, kWritten[i].grouped);
    EXPECT_EQ(b[i].duration, kWritten[i].duration);
    EXPECT_EQ(b[i].reference, kWritten[i].reference);
    EXPECT_EQ(b[i].keyframe(), kWritten[i].key);
    EXPECT_EQ(b[i].payload, Bytes{7});
  }
  // All six blocks fit one Cluster, since no relative time leaves 16 bits.
  EXPECT_EQ(clusters[0].times(), (std::vector<int64_t>{0, 0, 33, 67, 100, 133}));
}

TEST(WebmMuxer, EmptyPayloadGivesABlockOfFourBytes) {
  const auto clusters = clusters_for({5});
  ASSERT_EQ(clusters.size(), 1u);
  ASSERT_EQ(clusters[0].blocks.size(), 1u);
  // clusters_for writes one payload byte, giving a body of 5; the empty payload below gives the
  // 4-byte block that ends the Cluster.
  EXPECT_EQ(clusters[0].blocks[0].body_size, 5u);  // one payload byte
  WebmMuxer muxer = writing_muxer();
  ASSERT_TRUE(muxer.push_packet(1, 5, true, {}));
  muxer.flush();
  const Bytes cluster = polled(muxer);
  const Bytes block = {0xA3, 0x84, 0x81, 0x00, 0x00, 0x80};
  ASSERT_GE(cluster.size(), block.size());
  EXPECT_EQ(Bytes(cluster.end() - static_cast<std::ptrdiff_t>(block.size()), cluster.end()), block);
}

// The 33rd block of equal time closes the full Cluster, which is then
// written; the second Cluster waits for flush.
TEST(WebmMuxer, AClusterHoldsThirtyTwoBlocks) {
  WebmMuxer muxer = writing_muxer();
  // 32 blocks, all at time 7 and only the first one key: the Cluster is full but still open.
  for (int i = 0; i < 32; ++i) ASSERT_TRUE(muxer.push_packet(1, 7, i == 0, Bytes{uint8_t(i)}));
  EXPECT_TRUE(polled(muxer).empty()) << "an open Cluster is not handed out";
  // The 33rd block closes and emits the first Cluster, then opens the second.
  ASSERT_TRUE(muxer.push_packet(1, 7, false, Bytes{32}));
  Bytes written = polled(muxer);
  auto clusters = read_clusters(written);
  ASSERT_EQ(clusters.size(), 1u);
  EXPECT_EQ(clusters[0].timecode, 7u);
  ASSERT_EQ(clusters[0].blocks.size(), 32u);
  EXPECT_EQ(clusters[0].blocks[0].flags, 0x80);
  EXPECT_EQ(clusters[0].blocks[31].payload, Bytes{31});
  muxer.flush();
  const Bytes second = polled(muxer);
  written.insert(written.end(), second.begin(), second.end());
  clusters = read_clusters(written);
  ASSERT_EQ(clusters.size(), 2u);
  ASSERT_EQ(clusters[1].blocks.size(), 1u);
  EXPECT_EQ(clusters[1].blocks[0].payload, Bytes{32});
}

// Where Clusters are cut by time: the relative time is 16-bit and signed;
// keyframes cut nothing. A Cluster starting below 0 is written at 0 with
// its blocks at their negative offsets, down to -32768; a subtraction that
// would overflow starts a new Cluster rather than wrapping.
TEST(WebmMuxer, ClustersAreCutWhereTheRelativeTimeLeavesSixteenBits) {
  // 7232 - 40000 = -32768 still fits, while 7231 gives -32769 and cuts. Negative times open a
  // Cluster at Timecode 0, and offsets below -32768 are clamped to it. Going from kMax to kMin
  // would overflow, so a new Cluster at 0 holds kMin clamped to -32768. kMax - 32768 is exactly
  // -32768 from kMax, so it stays.
  const struct {
    const char* name;
    std::vector<int64_t> times;
    std::vector<uint64_t> timecodes;
    std::vector<std::vector<int64_t>> written;  // block times per Cluster
  } kCases[] = {
      {"32767 later stays", {0, 32767}, {0}, {{0, 32767}}},
      {"32768 later cuts", {0, 32768}, {0, 32768}, {{0}, {32768}}},
      {"earlier stays", {100, 50}, {100}, {{100, 50}}},
      {"32768 earlier stays", {40000, 7232}, {40000}, {{40000, 7232}}},
      {"32769 earlier cuts", {40000, 7231}, {40000, 7231}, {{40000}, {7231}}},
      {"negative start", {-7, 14, 34}, {0}, {{-7, 14, 34}}},
      {"negative after positive", {10, -20}, {10}, {{10, -20}}},
      {"earliest kept", {-32768, 0}, {0}, {{-32768, 0}}},
      {"earlier clamped", {-40000, -32769, 5}, {0}, {{-32768, -32768, 5}}},
      {"max then min", {kMax, kMin}, {uint64_t(kMax), 0}, {{kMax}, {-32768}}},
      {"min then max", {kMin, kMax}, {0, uint64_t(kMax)}, {{-32768}, {kMax}}},
      {"max then near max", {kMax, kMax - 32768}, {uint64_t(kMax)}, {{kMax, kMax - 32768}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto clusters = clusters_for(c.times);
    std::vector<uint64_t> timecodes;
    std::vector<std::vector<int64_t>> written;
    for (const Cluster& cluster : clusters) {
      timecodes.push_back(cluster.timecode);
      written.push_back(cluster.times());
    }
    EXPECT_EQ(timecodes, c.timecodes);
    EXPECT_EQ(written, c.written);
  }
}

TEST(WebmMuxer, KeyframesDoNotStartClusters) {
  WebmMuxer muxer = writing_muxer();
  // Keyframes fall at i = 0 and 3. All six blocks, at most 100 apart, stay in one Cluster.
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(muxer.push_packet(1, i * 20, i % 3 == 0, Bytes{1}));
  muxer.flush();
  const auto read = read_clusters(polled(muxer));
  ASSERT_EQ(read.size(), 1u);
  std::vector<uint8_t> flags;
  for (const Block& b : read[0].blocks) flags.push_back(b.flags);
  EXPECT_EQ(flags, (std::vector<uint8_t>{0x80, 0, 0, 0x80, 0, 0}));
}

TEST(WebmMuxer, FlushWritesTheOpenClusterOnce) {
  WebmMuxer muxer = writing_muxer();
  // With no open Cluster, flush writes nothing.
  muxer.flush();
  EXPECT_TRUE(polled(muxer).empty()) << "no Cluster is open";
  ASSERT_TRUE(muxer.push_packet(1, 0, true, Bytes{1, 2}));
  muxer.flush();
  // The second flush finds no open Cluster, so the bytes appear only once.
  muxer.flush();
  const Bytes once = polled(muxer);
  EXPECT_EQ(once, (Bytes{0x1F, 0x43, 0xB6, 0x75, 0x8B, 0xE7, 0x81, 0x00,  //
                         0xA3, 0x86, 0x81, 0x00, 0x00, 0x80, 1, 2}));
  // Packets after a flush go to a new Cluster.
  ASSERT_TRUE(muxer.push_packet(1, 1, false, Bytes{3}));
  muxer.flush();
  EXPECT_EQ(polled(muxer), (Bytes{0x1F, 0x43, 0xB6, 0x75, 0x8A, 0xE7, 0x81, 0x01,  //
                                  0xA3, 0x85, 0x81, 0x00, 0x00, 0x00, 3}));
}

TEST(WebmMuxer, UnknownTrackChangesNothing) {
  WebmMuxer muxer = writing_muxer();
  // The error names track 9, and nothing is buffered, so the following flush writes nothing.
  EXPECT_EQ(muxer.push_packet(9, 0, true, Bytes{1}).error(),
            (WebmMuxError{WebmMuxErrorKind::UnknownTrack, 9}));
  muxer.flush();
  EXPECT_TRUE(polled(muxer).empty());
}

// A block that cannot fit even a Cluster of its own is refused and changes
// nothing; blocks that together would outgrow a Cluster start a new one.
TEST(WebmMuxer, ClusterSizeLimit) {
  // The Timecode element (3 bytes) and two 12-byte blocks fill 27 bytes.
  WebmMuxer muxer = writing_muxer({.cluster_body = 27});
  // Six-byte payloads make 12-byte blocks, since simple_block_length(1, 2) is 8.
  const Bytes six(6, 0x11);
  // A 20-byte payload makes a 26-byte block, which with the 3-byte Timecode exceeds 27 even on its
  // own.
  EXPECT_EQ(muxer.push_packet(1, 0, true, Bytes(20, 0)).error(),
            (WebmMuxError{WebmMuxErrorKind::BlockTooLarge, 1}));
  ASSERT_TRUE(muxer.push_packet(1, 0, true, six));
  ASSERT_TRUE(muxer.push_packet(1, 1, false, six));
  // A third block would bring the body to 39 bytes, so it opens a second Cluster.
  ASSERT_TRUE(muxer.push_packet(1, 2, false, six));
  muxer.flush();
  const auto read = read_clusters(polled(muxer));
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].times(), (std::vector<int64_t>{0, 1}));
  EXPECT_EQ(read[1].times(), (std::vector<int64_t>{2}));
}

// An empty destination takes the muxer's buffer itself (the 4096 bytes
// reserved for the header come with it); a non-empty one gets the bytes
// appended.
TEST(WebmMuxer, PollingMovesOrAppends) {
  WebmMuxer muxer;
  ASSERT_TRUE(muxer.add_track(opus_track(1)));
  muxer.write_header();
  MallocBuffer out;
  const std::size_t header = muxer.poll_bytes(out);
  EXPECT_EQ(header, out.size());
  EXPECT_GE(out.capacity(), 4096u);
  // Nothing new is pending, so 0 comes back and out is unchanged.
  EXPECT_EQ(muxer.poll_bytes(out), 0u);
  ASSERT_TRUE(muxer.push_packet(1, 0, true, Bytes{1, 2}));
  muxer.flush();
  // out is no longer empty, so the 16 Cluster bytes are appended after the header.
  EXPECT_EQ(muxer.poll_bytes(out), 16u);
  ASSERT_EQ(out.size(), header + 16);
  EXPECT_EQ(out.data()[header], 0x1F) << "the Cluster follows the header";
}

// ---- Timestamps -------------------------------------------------------------

TEST(WebmTimecode, ConvertsExactlyAndRoundsToTheNearestMillisecond) {
  // Milliseconds are ticks * num * 1000 / den, with no overflow in between. Three ticks of
  // 1001/30000 are 100.1 ms, giving 100. -312/48000 s is -6.5 ms, rounding away from zero to -7.
  // Results beyond int64 saturate, as with kMax ticks of one second. kMax ticks of 1/4294967295 s
  // stay exact.
  const struct {
    int64_t ticks;
    TimeBase time_base;
    int64_t ms;
  } kCases[] = {
      {0, {1, 1000}, 0},
      {123, {1, 1000}, 123},
      {-7, {1, 1000}, -7},
      {48000, {1, 48000}, 1000},
      {960, {1, 48000}, 20},
      {23, {1, 48000}, 0},     // 0.479 ms
      {24, {1, 48000}, 1},     // 0.5 ms: halves round away from zero
      {-23, {1, 48000}, 0},    // -0.479 ms
      {-24, {1, 48000}, -1},   // -0.5 ms
      {-312, {1, 48000}, -7},  // -6.5 ms
      {3, {1001, 30000}, 100},
      {90000, {1, 90000}, 1000},
      {1, {1, 1}, 1000},
      {kMax, {1, 1000}, kMax},
      {kMin, {1, 1000}, kMin},
      {kMax, {1, 1}, kMax},
      {kMin, {1, 1}, kMin},
      {kMax, {std::numeric_limits<uint64_t>::max(), 1}, kMax},
      {kMin, {std::numeric_limits<uint64_t>::max(), 1}, kMin},
      {kMax, {1, std::numeric_limits<uint32_t>::max()}, 2147483648500},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(webm_timecode(c.ticks, c.time_base), c.ms)
        << c.ticks << " in " << c.time_base.num << "/" << c.time_base.den;
  }
  // A zero numerator or denominator throws Fault.
  EXPECT_THROW((void)webm_timecode(1, {0, 1000}), Fault);
  EXPECT_THROW((void)webm_timecode(1, {1, 0}), Fault);
}

TEST(WebmTimecode, RisingTicksNeverGoBack) {
  for (TimeBase tb : {TimeBase{1, 48000}, TimeBase{1001, 30000}, TimeBase{1, 7}, TimeBase{3, 1}}) {
    // Over 10000 consecutive ticks in each time base, the rounded result never decreases, across
    // zero too. This includes 3/1, where one tick spans thousands of milliseconds.
    int64_t last = webm_timecode(-5000, tb);
    for (int64_t t = -4999; t < 5000; ++t) {
      const int64_t now = webm_timecode(t, tb);
      ASSERT_GE(now, last) << t << " in " << tb.num << "/" << tb.den;
      last = now;
    }
  }
}

}  // namespace
}  // namespace vantorel
