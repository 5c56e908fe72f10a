/*
 * Checks WebmDemuxer against streams built with the EBML test helpers. Bytes go in through
 * push_bytes, either whole or in chunks, and frames come out through pop_frame, which drain copies
 * into Frame values that can be compared. Most tests compare the frames, tracks and timecode scale
 * with a hand-traced expectation. Others probe the stop state entered on malformed or oversized
 * input, and how much input is retained or held while the demuxer waits or skips. The same stream
 * must give the same result however it is split, so many cases are pushed both whole and in
 * pieces.
 */
#include "container/webm/webm_demuxer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <vector>

#include "container/webm/ebml_test_files.h"

namespace vantorel::test {
namespace {

namespace id = ebml_id;

// Lacing values for the block flags byte. laced_block ORs them with 0x80, the keyframe bit of a
// SimpleBlock, so every laced frame below is expected as a keyframe.
constexpr uint8_t kXiph = 0x02;
constexpr uint8_t kFixed = 0x04;
constexpr uint8_t kEbml = 0x06;

// A WebmFrame with its payload copied into owned bytes, so expectations can be compared with ==.
// duration stays absent when neither BlockDuration nor a usable DefaultDuration applies.
struct Frame {
  uint64_t track = 0;
  int64_t timestamp = 0;
  std::optional<uint64_t> duration;
  bool keyframe = false;
  Bytes payload;

  bool operator==(const Frame&) const = default;
};

// Lets gtest print a Frame readably in failure messages.
void PrintTo(const Frame& f, std::ostream* os) {
  *os << "{track " << f.track << " ts " << f.timestamp << " duration "
      << (f.duration ? std::to_string(*f.duration) : "none") << " key " << f.keyframe << " "
      << ::testing::PrintToString(f.payload) << "}";
}

std::vector<Frame> drain(WebmDemuxer& demuxer) {
  std::vector<Frame> out;
  // pop_frame returns empty once the queue is exhausted. Each payload is copied out of its shared
  // span, so the Frame stays valid after the demuxer is gone.
  while (std::optional<WebmFrame> f = demuxer.pop_frame()) {
    out.push_back({f->track, f->timestamp, f->duration, f->keyframe,
                   Bytes(f->payload.span().begin(), f->payload.span().end())});
  }
  return out;
}

// Pushes `stream` in pieces of `chunk` bytes (0: whole), then takes every
// frame.
std::vector<Frame> demux(WebmDemuxer& demuxer, const Bytes& stream, std::size_t chunk = 0) {
  // With no chunk size, the whole stream goes in one push.
  if (chunk == 0) chunk = stream.size() + 1;
  for (std::size_t at = 0; at < stream.size(); at += chunk) {
    // The last piece is shorter when the size is not a multiple of chunk. For example, 10 bytes in
    // chunks of 3 are pushed as 3, 3, 3 and 1.
    demuxer.push_bytes(std::span(stream).subspan(at, std::min(chunk, stream.size() - at)));
  }
  return drain(demuxer);
}

std::vector<Frame> demux(const Bytes& stream, std::size_t chunk = 0) {
  WebmDemuxer demuxer;
  return demux(demuxer, stream, chunk);
}

Bytes segment(const Bytes& body) { return element(id::kSegment, body); }

// A stream headed like a real file, with the two tracks.
Bytes stream_of(const Bytes& clusters) {
  // The Segment has unknown size, so its end is never reached and clusters can be appended freely.
  return cat({ebml_header(),
              unknown_size_element(id::kSegment, cat({two_tracks(), clusters}))});
}

Bytes block_group(const Bytes& children) { return element(id::kBlockGroup, children); }

// A plain Block, which the demuxer only reads inside a BlockGroup.
Bytes block(uint64_t track, int16_t timecode, const Bytes& payload, uint8_t flags = 0) {
  return element(id::kBlock, block_data(track, timecode, flags, payload));
}

Bytes laced_block(uint64_t track, int16_t timecode, uint8_t lacing, const Bytes& rest) {
  return element(id::kSimpleBlock, block_data(track, timecode, 0x80 | lacing, rest));
}

Bytes void_element(std::size_t n) { return element(id::kVoid, Bytes(n, 0)); }

// Everything the reader handles in one stream: skipped header leaves, a
// SeekHead, Void elements, clusters of unknown and known size, Cues in
// between, every lacing, BlockGroups, bad blocks.
Bytes rich_stream() {
  const Bytes seek_head = element(id::kSeekHead, element(0x4DBB, uint_element(0x53AC, 4242)));
  // timecode_scale reports the scale of 500000, but it does not change frame timestamps, which
  // stay in Timecode units.
  const Bytes info = element(id::kInfo, uint_element(id::kTimecodeScale, 500000));
  // The Timecode is 10. The SimpleBlock at offset 0 gives a frame at 10. The Xiph block at 5 gives
  // three frames at 15: its header says three frames with sizes 2 and 1, and the last takes the
  // remaining 2 bytes. The first group's ReferenceBlock makes its frame non-key, at 17 with
  // duration 40. The second group gives a frame at 18 with duration 20, even though BlockDuration
  // precedes the Block.
  const Bytes first_cluster = unknown_size_element(
      id::kCluster,
      cat({uint_element(id::kTimecode, 10), simple_block(1, 0, true, {0xA1, 0xA2, 0xA3}),
           laced_block(2, 5, kXiph, {2, 2, 1, 'a', 'b', 'c', 'd', 'e'}), void_element(3),
           block_group(cat({block(1, 7, {0xB1}), uint_element(id::kBlockDuration, 40),
                            uint_element(id::kReferenceBlock, 0xFF)})),
           block_group(cat({uint_element(id::kBlockDuration, 20), block(2, 8, {0xB2, 0xB3})}))}));
  // No Timecode: its blocks count from 0.
  const Bytes second_cluster =
      unknown_size_element(id::kCluster, simple_block(1, -3, false, {0xC1}));
  // Cues between clusters end the second Cluster of unknown size and are skipped.
  const Bytes cues = element(id::kCues, element(0xBB, uint_element(0xB3, 0)));
  // At Timecode 1000, the EBML-laced block gives frames of 2, 3 and 2 bytes, as the expected list
  // shows. Fixed lacing splits the rest evenly among header count plus one frames, so 'pqrs' gives
  // two frames at 1002, while 3 bytes cannot be split in two.
  const Bytes third_cluster = cluster(
      1000,
      cat({laced_block(2, 0, kEbml, {2, 0x82, 0xC0, 'f', 'g', 'h', 'i', 'j', 'k', 'l'}),
           laced_block(2, 1, kFixed, {1, 'm', 'n', 'o'}),  // odd length: dropped
           laced_block(2, 2, kFixed, {1, 'p', 'q', 'r', 's'}), simple_block(1, 3, true, {})}));
  return cat({ebml_header(),
              unknown_size_element(id::kSegment,
                                   cat({seek_head, void_element(20), info, two_tracks(),
                                        first_cluster, second_cluster, cues, third_cluster}))});
}

// The frames of rich_stream in stream order, traced by hand. The frame at -3 shows that a relative
// time is added to a Cluster Timecode of 0 when none is given.
std::vector<Frame> rich_stream_frames() {
  const std::optional<uint64_t> none;
  return {
      {1, 10, none, true, {0xA1, 0xA2, 0xA3}},
      {2, 15, none, true, {'a', 'b'}},
      {2, 15, none, true, {'c'}},
      {2, 15, none, true, {'d', 'e'}},
      {1, 17, 40, false, {0xB1}},
      {2, 18, 20, true, {0xB2, 0xB3}},
      {1, -3, none, false, {0xC1}},
      {2, 1000, none, true, {'f', 'g'}},
      {2, 1000, none, true, {'h', 'i', 'j'}},
      {2, 1000, none, true, {'k', 'l'}},
      {2, 1002, none, true, {'p', 'q'}},
      {2, 1002, none, true, {'r', 's'}},
      {1, 1003, none, true, {}},
  };
}

// Chunk sizes 1, 2 and 3 split IDs, sizes and lace headers at every position, while 0 pushes the
// whole stream at once.
TEST(WebmDemuxer, ReadsARichStreamInPiecesOfAnySize) {
  const Bytes stream = rich_stream();
  for (std::size_t chunk : {0, 1, 2, 3, 5, 7, 11, 64, 1000}) {
    WebmDemuxer demuxer;
    EXPECT_EQ(demux(demuxer, stream, chunk), rich_stream_frames()) << "chunk " << chunk;
    EXPECT_FALSE(demuxer.stopped());
    EXPECT_EQ(demuxer.timecode_scale(), 500000u);
    ASSERT_EQ(demuxer.tracks().size(), 2u) << "chunk " << chunk;
    // Tracks come in the order their TrackEntries appear in the stream.
    const WebmTrack& video = demuxer.tracks()[0];
    EXPECT_EQ(video.codec_id, "V_VP9");
    EXPECT_EQ(video.number, 1u);
    EXPECT_EQ(video.type, 1);
    EXPECT_EQ(video.pixel_width, 320u);
    EXPECT_EQ(video.pixel_height, 240u);
    EXPECT_TRUE(video.codec_private.empty());
    const WebmTrack& audio = demuxer.tracks()[1];
    EXPECT_EQ(audio.codec_id, "A_OPUS");
    EXPECT_EQ(audio.sampling_frequency, 48000.0);
    EXPECT_EQ(audio.channels, 2u);
    EXPECT_EQ(audio.codec_private, SharedBytes::copy_of(Bytes{'O', 'p', 'u', 's'}));
    // Everything consumed is released.
    EXPECT_EQ(demuxer.retained_input(), 0u);
  }
}

TEST(WebmDemuxer, FramesAreSlicesOfThePushedBytes) {
  const Bytes stream = stream_of(cluster(
      0, cat({simple_block(1, 0, true, {1, 2, 3}), laced_block(2, 0, kXiph, {1, 2, 4, 5, 6, 7})})));
  WebmDemuxer demuxer;
  demuxer.push_bytes(stream);
  // The result of pop_frame is dereferenced unchecked, so the stream must yield at least three
  // frames.
  const WebmFrame a = *demuxer.pop_frame();
  const WebmFrame b = *demuxer.pop_frame();
  const WebmFrame c = *demuxer.pop_frame();
  // One stored chunk holds them all, at their distances in the stream: no
  // frame was copied on its own.
  EXPECT_EQ(b.payload.data() - a.payload.data(), 3 + 2 + 4 + 2);
  // Between a and b lie a's 3 payload bytes, the next element's ID and size, its track, timecode
  // and flags, and its two lace bytes. b is the first of two Xiph frames, 2 bytes long, so c
  // starts 2 bytes after it.
  EXPECT_EQ(c.payload.data() - b.payload.data(), 2);
  EXPECT_EQ(c.payload, SharedBytes::copy_of(Bytes{6, 7}));
}

TEST(WebmDemuxer, ClusterOfUnknownSizeEndsWhenATopLevelElementStarts) {
  // A live stream: every Cluster of unknown size ends where the next one
  // starts, so they never pile up on the open-element stack.
  Bytes clusters;
  std::vector<Frame> expected;
  // For even i, the Timecode is 1000*i and the frame lands at 1000*i + i, so i = 4 gives 4004. For
  // odd i there is no Timecode, so i = 5 gives 5.
  for (int i = 0; i < 40; ++i) {
    // Every other Cluster has no Timecode: its blocks count from 0.
    Bytes body = simple_block(2, int16_t(i), true, {uint8_t(i)});
    if (i % 2 == 0) body = cat({uint_element(id::kTimecode, uint64_t(1000 * i)), body});
    clusters = cat({clusters, unknown_size_element(id::kCluster, body)});
    expected.push_back({2, (i % 2 == 0 ? 1000 * i : 0) + i, std::nullopt, true, {uint8_t(i)}});
  }
  WebmDemuxer demuxer;
  EXPECT_EQ(demux(demuxer, stream_of(clusters)), expected);
  EXPECT_FALSE(demuxer.stopped());

  // Which IDs end it: a TrackEntry holding an open Cluster ends (and gives
  // its track) only if the Cluster was ended first.
  const struct {
    uint32_t next;
    bool ends_cluster;
  } cases[] = {
      {id::kCluster, true},  {id::kTracks, true},      {id::kInfo, true},
      {id::kCues, true},     {id::kSeekHead, true},    {id::kVideo, false},
      {id::kSegment, false}, {id::kBlockGroup, false}, {id::kVoid, false},
  };
  // A TrackEntry's track is only committed when the entry ends. That requires the Cluster of
  // unknown size inside it to end first, and the trailing empty element decides whether it does.
  for (const auto& c : cases) {
    const Bytes entry =
        element(id::kTrackEntry,
                cat({uint_element(id::kTrackNumber, 1), text_element(id::kCodecId, "V_VP9"),
                     unknown_size_element(id::kCluster, {}), element(c.next, {})}));
    WebmDemuxer d;
    demux(d, segment(element(id::kTracks, entry)));
    // The element ID is printed in hex to identify the failing case.
    EXPECT_EQ(d.tracks().size(), c.ends_cluster ? 1u : 0u) << std::hex << c.next;
  }

  // A BlockGroup of unknown size never ends and never gives its frames.
  const Bytes group = unknown_size_element(id::kBlockGroup, block(1, 0, {0x11}));
  // The next Cluster ends the unknown-size Cluster holding the group, yet the group's 0x11 frame
  // is never emitted. Only 0x22 at Timecode 100 appears.
  EXPECT_EQ(demux(stream_of(cat({unknown_size_element(id::kCluster, group),
                                 cluster(100, simple_block(1, 0, true, {0x22}))}))),
            (std::vector<Frame>{{1, 100, std::nullopt, true, {0x22}}}));
}

TEST(WebmDemuxer, EndingAClusterDoesNotDependOnHowTheBytesArrive) {
  // A TrackEntry of known size whose last child is a Cluster of unknown
  // size. The next Cluster ends that one and opens inside the TrackEntry,
  // even though the TrackEntry's bytes are over, so the CodecID in it still
  // counts; split anywhere (between the Cluster's ID and size, say), the
  // bytes must give the same.
  const Bytes entry_body =
      cat({uint_element(id::kTrackNumber, 5), unknown_size_element(id::kCluster, {})});
  const Bytes stream = cat({unknown_size_element(id::kSegment, {}),
                            element_declaring(id::kTrackEntry, entry_body.size(), entry_body),
                            element(id::kCluster, text_element(id::kCodecId, "A_OPUS"))});
  WebmDemuxer whole;
  whole.push_bytes(stream);
  ASSERT_EQ(whole.tracks().size(), 1u);
  EXPECT_EQ(whole.tracks()[0].codec_id, "A_OPUS");
  // Every cut position, including both ends where one push is empty, must give the same single
  // track as the whole push.
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    WebmDemuxer split;
    split.push_bytes(std::span(stream).first(cut));
    split.push_bytes(std::span(stream).subspan(cut));
    EXPECT_EQ(split.tracks().size(), 1u) << "cut at " << cut;
  }
}

TEST(WebmDemuxer, BlockGroups) {
  const std::optional<uint64_t> none;
  // In these cases, a frame without a ReferenceBlock is a keyframe whatever the Block's own flags
  // say. A later good Block replaces an earlier one, an unreadable Block does not. A 9-byte
  // BlockDuration read after a valid 40 leaves the duration absent.
  const struct {
    const char* name;
    Bytes children;
    std::vector<Frame> frames;
  } cases[] = {
      {"duration and reference",
       cat({block(1, 2, {9}), uint_element(id::kBlockDuration, 40),
            uint_element(id::kReferenceBlock, 1)}),
       {{1, 2, 40, false, {9}}}},
      {"no reference: a keyframe",
       cat({block(1, 2, {9}), uint_element(id::kBlockDuration, 40)}),
       {{1, 2, 40, true, {9}}}},
      {"the block's own key flag is not used", block(1, 2, {9}, 0x00), {{1, 2, none, true, {9}}}},
      {"no block", uint_element(id::kBlockDuration, 40), {}},
      {"a later block replaces the first",
       cat({block(1, 2, {9}), block(1, 3, {8})}),
       {{1, 3, none, true, {8}}}},
      {"a bad block leaves the good one",
       cat({block(1, 2, {9}), block(1, 3, {1}, kXiph)}),
       {{1, 2, none, true, {9}}}},
      {"laced",
       block(2, 0, {1, 'x', 'y'}, kFixed),
       {{2, 0, none, true, {'x'}}, {2, 0, none, true, {'y'}}}},
      {"a duration too long to read is absent",
       cat({block(1, 2, {9}), uint_element(id::kBlockDuration, 40),
            element(id::kBlockDuration, Bytes(9, 1))}),
       {{1, 2, none, true, {9}}}},
  };
  // Each group sits in a Cluster at Timecode 0, so timestamps equal the Block's relative time.
  for (const auto& c : cases) {
    EXPECT_EQ(demux(stream_of(cluster(0, block_group(c.children)))), c.frames) << c.name;
  }
  // Outside a BlockGroup, Block, BlockDuration and ReferenceBlock are skipped.
  EXPECT_TRUE(
      demux(stream_of(cluster(0, cat({block(1, 2, {9}), uint_element(id::kReferenceBlock, 1)}))))
          .empty());
}

TEST(WebmDemuxer, GroupEndingWithThePushedBytesGivesItsFramesAtOnce) {
  // Segment and Cluster have known sizes larger than anything pushed, so nothing after the group
  // ends them. The frame must come out as soon as the group's last byte arrives, not when a
  // following element starts.
  const Bytes head = cat({ebml_header(), element_declaring(id::kSegment, 1000),
                          two_tracks(), element_declaring(id::kCluster, 500)});
  const Bytes group = block_group(cat({block(1, 4, {7, 7}), uint_element(id::kBlockDuration, 3)}));
  WebmDemuxer demuxer;
  demuxer.push_bytes(head);
  // All but the last byte of the group: it is incomplete, so nothing is queued yet.
  demuxer.push_bytes(std::span(group).first(group.size() - 1));
  EXPECT_EQ(demuxer.queued_frames(), 0u);
  demuxer.push_bytes(std::span(group).last(1));
  EXPECT_EQ(demuxer.queued_frames(), 1u);
}

TEST(WebmDemuxer, Timestamps) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // A timestamp is the Cluster Timecode read as int64 plus the signed 16-bit offset. All ones
  // reads as -1, so adding 3 gives 2. 2^63 reads as INT64_MIN, so subtracting 1 saturates there.
  // kMax - 10 + 100 saturates at kMax.
  const struct {
    uint64_t cluster_timecode;
    int16_t relative;
    int64_t timestamp;
  } cases[] = {
      {0, -32768, -32768},
      {0, 32767, 32767},
      {1000, -5, 995},
      {uint64_t(kMax) - 10, 100, kMax},  // saturates instead of wrapping
      {~uint64_t{0}, 3, 2},              // a Timecode is held as signed
      {uint64_t{1} << 63, -1, std::numeric_limits<int64_t>::min()},
  };
  for (const auto& c : cases) {
    const auto frames =
        demux(stream_of(cluster(c.cluster_timecode, simple_block(1, c.relative, true, {1}))));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].timestamp, c.timestamp) << c.cluster_timecode << " " << c.relative;
  }
}

TEST(WebmDemuxer, TimecodeScale) {
  // No Info leaves the default of 1000000. A stored scale of 0 is reported as 1. A 9-byte value
  // cannot be read and leaves the default.
  const struct {
    Bytes info;
    uint64_t scale;
  } cases[] = {
      {{}, 1000000},
      {element(id::kInfo, uint_element(id::kTimecodeScale, 0)), 1},
      {element(id::kInfo, uint_element(id::kTimecodeScale, 1000)), 1000},
      {element(id::kInfo, element(id::kTimecodeScale, Bytes(9, 1))), 1000000},  // too long
  };
  for (const auto& c : cases) {
    WebmDemuxer demuxer;
    demux(demuxer, cat({ebml_header(), segment(c.info)}));
    EXPECT_EQ(demuxer.timecode_scale(), c.scale);
  }
}

// A frame without a BlockDuration lasts its track's DefaultDuration (in
// nanoseconds), converted to timestamp units and rounded to the nearest.
TEST(WebmDemuxer, DefaultDurationLastsFramesWithoutTheirOwn) {
  // With the default scale of 1000000 ns: 33333333 ns is 33.33 units, rounded to 33. 33500000 ns
  // is 33.5, rounded to 34. At scale 1000 the first value gives 33333. 400000 ns is 0.4, rounds to
  // 0, and is reported as no duration. An explicit BlockDuration of 40 wins every time.
  const struct {
    const char* name;
    Bytes info;
    Bytes track_children;
    std::optional<uint64_t> simple, grouped, grouped_with_40;
  } cases[] = {
      {"30 fps", {}, uint_element(id::kDefaultDuration, 33333333), 33, 33, 40},
      {"rounds up", {}, uint_element(id::kDefaultDuration, 33500000), 34, 34, 40},
      {"microsecond scale",
       element(id::kInfo, uint_element(id::kTimecodeScale, 1000)),
       uint_element(id::kDefaultDuration, 33333333),
       33333,
       33333,
       40},
      {"rounds to nothing", {}, uint_element(id::kDefaultDuration, 400000), {}, {}, 40},
      {"no DefaultDuration", {}, {}, {}, {}, 40},
      {"too long to read", {}, element(id::kDefaultDuration, Bytes(9, 1)), {}, {}, 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case uses the same three frames: a SimpleBlock, a group without BlockDuration, and a
    // group with 40.
    const Bytes tracks = element(id::kTracks, track_entry(1, "V_VP9", 1, c.track_children));
    const Bytes clusters = cluster(
        0, cat({simple_block(1, 0, true, {1}), block_group(block(1, 10, {2})),
                block_group(cat({block(1, 20, {3}), uint_element(id::kBlockDuration, 40)}))}));
    const auto frames = demux(cat({ebml_header(), segment(cat({c.info, tracks, clusters}))}));
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].duration, c.simple);
    EXPECT_EQ(frames[1].duration, c.grouped);
    EXPECT_EQ(frames[2].duration, c.grouped_with_40);
  }
}

TEST(WebmDemuxer, TrackEntries) {
  const Bytes bad_utf8 = cat({uint_element(id::kTrackNumber, 3), element(id::kCodecId, {0xC3})});
  // An entry is dropped without a readable TrackNumber or a CodecID in valid UTF-8. Trailing zero
  // bytes are cut from the CodecID. SamplingFrequency is 8000 unless a 4-byte one is read. The
  // expected values show 0x100000005 read as pixel width 5 and 0x102 as 2, while the number keeps
  // all its bits. Duplicate numbers are both kept, and an inner TrackEntry replaces the outer one.
  const struct {
    const char* name;
    Bytes entries;
    std::vector<WebmTrack> tracks;  // codec_private left out of the comparison
  } cases[] = {
      {"defaults", track_entry(7, "V_VP9", 0), {{"V_VP9", 7, {}, 8000.0, 0, 0, 1, 0}}},
      {"a 4-byte SamplingFrequency",
       track_entry(1, "A_OPUS", 2,
                   element(id::kAudio, float4_element(id::kSamplingFrequency, 44100.0f))),
       {{"A_OPUS", 1, {}, 44100.0, 0, 0, 1, 2}}},
      {"a SamplingFrequency of another size is ignored",
       track_entry(1, "A_OPUS", 2,
                   element(id::kAudio, element(id::kSamplingFrequency, Bytes(5, 0x40)))),
       {{"A_OPUS", 1, {}, 8000.0, 0, 0, 1, 2}}},
      {"Video and Audio children only count inside them",
       track_entry(1, "V_VP8", 1,
                   cat({uint_element(id::kPixelWidth, 9), uint_element(id::kChannels, 6),
                        element(id::kVideo, uint_element(id::kChannels, 6)),
                        element(id::kAudio, uint_element(id::kPixelHeight, 9))})),
       {{"V_VP8", 1, {}, 8000.0, 0, 0, 1, 1}}},
      {"low bits of wide numbers",
       track_entry(0x1FFFFFFFFull, "A_AAC", 0x102,
                   element(id::kVideo, uint_element(id::kPixelWidth, 0x100000005ull))),
       {{"A_AAC", 0x1FFFFFFFFull, {}, 8000.0, 5, 0, 1, 2}}},
      {"a TrackNumber over 8 bytes is ignored",
       element(id::kTrackEntry, cat({element(id::kTrackNumber, Bytes(9, 0)),
                                     text_element(id::kCodecId, "V_VP9")})),
       {}},
      {"no number", element(id::kTrackEntry, text_element(id::kCodecId, "V_VP9")), {}},
      {"no CodecID", element(id::kTrackEntry, uint_element(id::kTrackNumber, 1)), {}},
      {"a CodecID not in UTF-8", element(id::kTrackEntry, bad_utf8), {}},
      {"a CodecID padded with zeros",
       element(id::kTrackEntry, cat({uint_element(id::kTrackNumber, 3),
                                     element(id::kCodecId, {'V', '_', 'V', 'P', '9', 0, 0})})),
       {{"V_VP9", 3, {}, 8000.0, 0, 0, 1, 0}}},
      {"an unknown codec is kept",
       track_entry(4, "S_TEXT/UTF8", 17),
       {{"S_TEXT/UTF8", 4, {}, 8000.0, 0, 0, 1, 17}}},
      {"same number twice",
       cat({track_entry(1, "V_VP9", 1), track_entry(1, "A_OPUS", 2)}),
       {{"V_VP9", 1, {}, 8000.0, 0, 0, 1, 1}, {"A_OPUS", 1, {}, 8000.0, 0, 0, 1, 2}}},
      {"a TrackEntry inside another drops the outer one",
       element(id::kTrackEntry, cat({uint_element(id::kTrackNumber, 1), track_entry(2, "V_VP8", 1),
                                     text_element(id::kCodecId, "V_VP9")})),
       {{"V_VP8", 2, {}, 8000.0, 0, 0, 1, 1}}},
  };
  // Only the listed fields are compared, not codec_private.
  for (const auto& c : cases) {
    WebmDemuxer demuxer;
    demux(demuxer, cat({ebml_header(), segment(element(id::kTracks, c.entries))}));
    ASSERT_EQ(demuxer.tracks().size(), c.tracks.size()) << c.name;
    for (std::size_t i = 0; i < c.tracks.size(); ++i) {
      const WebmTrack& got = demuxer.tracks()[i];
      const WebmTrack& want = c.tracks[i];
      EXPECT_EQ(got.codec_id, want.codec_id) << c.name;
      EXPECT_EQ(got.number, want.number) << c.name;
      EXPECT_EQ(got.sampling_frequency, want.sampling_frequency) << c.name;
      EXPECT_EQ(got.pixel_width, want.pixel_width) << c.name;
      EXPECT_EQ(got.pixel_height, want.pixel_height) << c.name;
      EXPECT_EQ(got.channels, want.channels) << c.name;
      EXPECT_EQ(got.type, want.type) << c.name;
    }
  }
  // Track leaves outside a TrackEntry change nothing.
  WebmDemuxer demuxer;
  demux(demuxer,
        cat({segment(element(id::kTracks, cat({uint_element(id::kTrackNumber, 1),
                                               text_element(id::kCodecId, "V_VP9")})))}));
  EXPECT_TRUE(demuxer.tracks().empty());
}

TEST(WebmDemuxer, EmptyFramesAndBadBlocks) {
  const std::optional<uint64_t> none;
  // An unlaced SimpleBlock may be empty; laced empty frames drop the block
  // and reading goes on with the next element.
  const Bytes stream = stream_of(
      cluster(0, cat({simple_block(1, 0, true, {}), laced_block(2, 1, kXiph, {1, 0, 'a'}),
                      laced_block(2, 2, kEbml, {0}), laced_block(2, 3, kFixed, {254, 1, 2}),
                      element(id::kSimpleBlock, {0x00, 0x00, 0x00, 0x80}),
                      element(id::kSimpleBlock, {}), simple_block(2, 4, false, {'z'})})));
  // Only the empty unlaced SimpleBlock and the last block give frames. Each laced block has an
  // empty or unsplittable frame, and the two raw SimpleBlocks cannot be read as a block header.
  // None of them stops the reader.
  EXPECT_EQ(demux(stream),
            (std::vector<Frame>{{1, 0, none, true, {}}, {2, 4, none, false, {'z'}}}));
}

// A small stream that ends with one frame, to be pushed after a stop.
Bytes one_more_cluster() { return cluster(9, simple_block(1, 0, true, {0x99})); }

TEST(WebmDemuxer, MalformedOrOversizedElementsStopForGood) {
  Bytes deep;
  // Seventeen nested Info masters of unknown size inside the open Segment, more than the sixteen
  // open masters that deep16 below shows are allowed.
  for (int i = 0; i < 17; ++i) deep = unknown_size_element(id::kInfo, deep);
  // Each tail breaks one rule. An ID's first byte must mark a length of at most four bytes. A
  // size's first byte must not be zero. Leaves, including unknown ones, may not have unknown size.
  // Blocks, CodecPrivate and CodecID have ceilings of 256 MiB, 16 MiB and 4 KiB, enforced from the
  // declared size before any data arrives.
  const struct {
    const char* name;
    Bytes tail;
  } cases[] = {
      {"an ID byte below 0x10", {0x05, 0x81, 0x00}},
      {"a size byte 0x00", {0xEC, 0x00, 0x00}},
      {"a leaf of unknown size", unknown_size_element(id::kVoid, {})},
      {"a skipped leaf of unknown size", unknown_size_element(0x4321, {})},
      {"masters 17 deep", deep},
      {"a SimpleBlock over 256 MiB", element_declaring(id::kSimpleBlock, (256ull << 20) + 1)},
      {"a Block over 256 MiB",
       element(id::kBlockGroup, element_declaring(id::kBlock, (256ull << 20) + 1))},
      {"a CodecPrivate over 16 MiB",
       element_declaring(
           id::kTracks, 100,
           element_declaring(id::kTrackEntry, 90,
                             element_declaring(id::kCodecPrivate, (16ull << 20) + 1)))},
      {"a CodecID over 4 KiB",
       element(id::kTracks, element(id::kTrackEntry, element(id::kCodecId, Bytes(4097, 'A'))))},
  };
  for (const auto& c : cases) {
    // A complete Cluster comes first, so one frame is queued before the stop.
    const Bytes before = stream_of(cluster(3, simple_block(1, 0, true, {0x33})));
    WebmDemuxer demuxer;
    demuxer.push_bytes(before);
    demuxer.push_bytes(c.tail);
    EXPECT_TRUE(demuxer.stopped()) << c.name;
    // What was queued still comes out; nothing after the stop is parsed or
    // even stored.
    demuxer.push_bytes(one_more_cluster());
    // 100000 more bytes after the stop must not be retained either.
    demuxer.push_bytes(Bytes(100000, 0));
    EXPECT_EQ(demuxer.retained_input(), 0u) << c.name;
    EXPECT_EQ(demuxer.held_storage(), 0u) << c.name;
    const std::vector<Frame> frames = drain(demuxer);
    ASSERT_EQ(frames.size(), 1u) << c.name;
    EXPECT_EQ(frames[0].payload, Bytes{0x33}) << c.name;
    // Tracks read before the stop remain available.
    EXPECT_EQ(demuxer.tracks().size(), 2u) << c.name;
  }

  // Sixteen open masters are allowed.
  Bytes deep16;
  // The Segment plus fifteen Info masters makes sixteen open at once, the most allowed.
  for (int i = 0; i < 15; ++i) deep16 = unknown_size_element(id::kInfo, deep16);
  WebmDemuxer demuxer;
  demuxer.push_bytes(segment(deep16));
  EXPECT_FALSE(demuxer.stopped());
}

TEST(WebmDemuxer, LeavesAtTheirLimitsAreTaken) {
  const Bytes codec_id(4096, 'A');
  WebmDemuxer demuxer;
  // A CodecID of exactly 4096 bytes is accepted; the 4097-byte case above stops the reader.
  demux(demuxer,
        segment(element(id::kTracks,
                        track_entry(1, std::string(codec_id.begin(), codec_id.end()), 1))));
  EXPECT_FALSE(demuxer.stopped());
  ASSERT_EQ(demuxer.tracks().size(), 1u);
  EXPECT_EQ(demuxer.tracks()[0].codec_id.size(), 4096u);

  // With lower limits the same reader stops at a block one byte longer.
  WebmDemuxer small({.max_block = 10});
  small.push_bytes(stream_of(cluster(
      0, cat({simple_block(1, 0, true, Bytes(6, 1)), simple_block(1, 1, true, Bytes(7, 2))}))));
  EXPECT_TRUE(small.stopped());
  EXPECT_EQ(small.queued_frames(), 1u);
}

// Pushes `count` zero bytes in 64 KiB pieces and returns the most storage
// the demuxer held meanwhile.
std::size_t push_zeros(WebmDemuxer& demuxer, uint64_t count) {
  const Bytes zeros(64 * 1024, 0);
  std::size_t most = 0;
  while (count > 0) {
    const std::size_t n = std::size_t(std::min<uint64_t>(count, zeros.size()));
    demuxer.push_bytes(std::span(zeros).first(n));
    // held_storage is sampled after every push, so the peak is returned rather than the final
    // value.
    most = std::max(most, demuxer.held_storage());
    count -= n;
  }
  return most;
}

TEST(WebmDemuxer, SkippedLeavesAreNeverStored) {
  constexpr uint64_t kHuge = 64ull << 20;
  const Bytes skipped_in_entry = element_declaring(0x4444, kHuge);
  const Bytes entry_tail = text_element(id::kCodecId, "V_VP9");
  // The TrackEntry's declared size covers the TrackNumber, the huge leaf's header and data, and
  // the CodecID. So the entry ends right after the CodecID in the tail, and its track counts once
  // the data has been skipped.
  const uint64_t entry_size = uint_element(id::kTrackNumber, 1).size() + skipped_in_entry.size() +
                              kHuge + entry_tail.size();
  const struct {
    const char* name;
    Bytes head;  // ends with the header of a huge skipped leaf
    Bytes tail;  // follows its data
    std::size_t tracks = 2;
  } cases[] = {
      {"a Void in a Cluster",
       cat({ebml_header(), unknown_size_element(id::kSegment, two_tracks()),
            unknown_size_element(id::kCluster, uint_element(id::kTimecode, 1)),
            element_declaring(id::kVoid, kHuge)}),
       simple_block(1, 0, true, {5})},
      {"an unknown element inside a TrackEntry",
       cat({unknown_size_element(id::kSegment, {}),
            element_declaring(id::kTrackEntry, entry_size, uint_element(id::kTrackNumber, 1)),
            skipped_in_entry}),
       cat({entry_tail, cluster(0, simple_block(1, 1, true, {5}))}), 1},
      {"a leaf of a CuePoint",
       cat({unknown_size_element(id::kSegment, two_tracks()),
            unknown_size_element(id::kCues, unknown_size_element(0xBB, {})),
            element_declaring(0xB3, kHuge)}),
       // The Cues never end (unknown size), but a Cluster still starts.
       cluster(0, simple_block(1, 0, true, {5}))},
      {"an EBML header", cat({element_declaring(id::kEbml, kHuge)}),
       stream_of(cluster(0, simple_block(1, 0, true, {5})))},
      {"a CodecPrivate outside a TrackEntry",
       cat({ebml_header(), unknown_size_element(id::kSegment, two_tracks()),
            element_declaring(id::kCodecPrivate, kHuge)}),
       cluster(0, simple_block(1, 0, true, {5}))},
  };
  // While 64 MiB stream through, held storage must stay at or below 128 KiB, about two 64 KiB
  // pieces. The tail must then still parse to one frame with payload 5. In the EBML header case,
  // the tracks come from the tail's own stream.
  for (const auto& c : cases) {
    WebmDemuxer demuxer;
    demuxer.push_bytes(c.head);
    const std::size_t most = push_zeros(demuxer, kHuge);
    EXPECT_LE(most, 128u * 1024) << c.name;
    demuxer.push_bytes(c.tail);
    EXPECT_FALSE(demuxer.stopped()) << c.name;
    const std::vector<Frame> frames = drain(demuxer);
    ASSERT_EQ(frames.size(), 1u) << c.name;
    EXPECT_EQ(frames[0].payload, Bytes{5}) << c.name;
    EXPECT_EQ(demuxer.tracks().size(), c.tracks) << c.name;
  }
}

TEST(WebmDemuxer, WaitingForABlockHoldsAboutTheBlock) {
  const Bytes payload(1 << 20, 0x5A);
  const Bytes stream = stream_of(cluster(0, simple_block(1, 0, true, payload)));
  WebmDemuxer demuxer;
  std::size_t most = 0;
  // A 1 MiB block arrives in 4 KiB pushes. Storage may never exceed the payload plus 256 KiB while
  // the block is awaited.
  for (std::size_t at = 0; at < stream.size(); at += 4096) {
    demuxer.push_bytes(
        std::span(stream).subspan(at, std::min<std::size_t>(4096, stream.size() - at)));
    most = std::max(most, demuxer.held_storage());
  }
  EXPECT_LE(most, payload.size() + 256 * 1024);
  std::optional<WebmFrame> frame = demuxer.pop_frame();
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->payload, SharedBytes::copy_of(payload));
  // Once the frame is popped, no input stays retained.
  EXPECT_EQ(demuxer.retained_input(), 0u);
}

}  // namespace
}  // namespace vantorel::test
