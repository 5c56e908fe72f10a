/*
 * Tests a fragmented MP4 muxer. Tracks are registered with add_track, packets go in through
 * push_packet, and written bytes are taken with poll_bytes after an optional flush. read_written
 * walks the output's top-level boxes strictly and uses read_moof to decode each fragment's mfhd,
 * tfhd, tfdt and trun, pairing each moof with the mdat after it. Tests then compare fragment cuts,
 * sequence numbers, decode times, sample durations, composition offsets, sample-entry contents and
 * payloads. The written track_ID is the added id plus one: track 0 is read back as 1, and tracks 2
 * and 7 as 3 and 8.
 */
#include "container/mp4/mp4_muxer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/byte_reader.h"
#include "container/mp4/box.h"
#include "container/mp4/payload_conversion.h"
#include "support/h264_syntax.h"
#include "support/hevc_syntax.h"

namespace vantorel {
namespace {

using Bytes = std::vector<uint8_t>;

// ---- Reading back what the muxer wrote ------------------------------------

struct WrittenSample {
  // Per-sample trun fields in their stored order. The offset is signed because a version-1 trun
  // allows negative composition offsets.
  uint32_t duration = 0, size = 0, flags = 0;
  int32_t offset = 0;
};

// One moof's track fragment plus the payload of the mdat that follows it.
struct WrittenFragment {
  uint32_t sequence = 0, track_ID = 0;
  uint64_t tfdt = 0;
  uint8_t trun_version = 0;
  std::vector<WrittenSample> samples;
  Bytes payload;

  // Decode time just past the last sample: tfdt plus every duration. Samples of 20 and 20 from
  // tfdt 0 end at 40.
  uint64_t end() const {
    uint64_t t = tfdt;
    for (const WrittenSample& s : samples) t += s.duration;
    return t;
  }
};

struct WrittenFile {
  std::vector<FourCC> top_level;
  Bytes moov;
  std::vector<WrittenFragment> fragments;

  // Sample counts of each fragment of one written track_ID, in file order. Callers pass the
  // written id, so track 0 is counts(1).
  std::vector<std::size_t> counts(uint32_t track_ID) const {
    std::vector<std::size_t> out;
    for (const WrittenFragment& f : fragments) {
      if (f.track_ID == track_ID) out.push_back(f.samples.size());
    }
    return out;
  }
};

// Reads only the first box of each type, so it expects one traf per moof. The fixed offsets assume
// a 64-bit tfdt, a trun with a data offset, and all four 4-byte fields for every sample. The
// muxer's output must match that layout for this reader to work.
WrittenFragment read_moof(std::span<const uint8_t> moof) {
  WrittenFragment f;
  const auto mfhd = find_box(moof, fourcc("mfhd"));
  const auto tfhd = find_box(moof, fourcc("tfhd"));
  const auto tfdt = find_box(moof, fourcc("tfdt"));
  const auto trun = find_box(moof, fourcc("trun"));
  if (!mfhd || !tfhd || !tfdt || !trun) {
    ADD_FAILURE() << "fragment without mfhd, tfhd, tfdt or trun";
    return f;
  }
  // Each +4 skips the version and flags of a full box to reach its first field.
  f.sequence = load_be32(mfhd->data() + 4);
  f.track_ID = load_be32(tfhd->data() + 4);
  f.tfdt = load_be64(tfdt->data() + 4);
  f.trun_version = (*trun)[0];
  const uint32_t count = load_be32(trun->data() + 4);
  for (uint32_t i = 0; i < count; ++i) {
    // Entries begin after the version and flags, the sample count and the data offset (12 bytes)
    // and take 16 bytes each.
    const uint8_t* p = trun->data() + 12 + 16 * i;
    f.samples.push_back({load_be32(p), load_be32(p + 4), load_be32(p + 8),
                         static_cast<int32_t>(load_be32(p + 12))});
  }
  return f;
}

WrittenFile read_written(std::span<const uint8_t> bytes) {
  WrittenFile file;
  // Strict mode, and the Exhausted check below, also fail the test on a truncated or trailing
  // partial box.
  BoxWalker walker(bytes, BoxWalker::Mode::Strict);
  while (auto box = walker.next()) {
    file.top_level.push_back(box->type);
    if (box->type == fourcc("moov")) file.moov.assign(box->payload.begin(), box->payload.end());
    if (box->type == fourcc("moof")) file.fragments.push_back(read_moof(box->payload));
    if (box->type == fourcc("mdat")) {
      if (file.fragments.empty()) {
        ADD_FAILURE() << "mdat before any moof";
      } else {
        file.fragments.back().payload.assign(box->payload.begin(), box->payload.end());
      }
    }
  }
  EXPECT_EQ(walker.end(), BoxWalker::End::Exhausted);
  return file;
}

// ---- Driving the muxer ------------------------------------------------------

Mp4TrackInfo track(uint32_t id, Mp4CodecKind kind, Bytes config = {1, 0x42, 0, 0x1E}) {
  Mp4TrackInfo info;
  info.track_id = id;
  info.codec = kind;
  info.time_base_den = 1000;
  info.codec_config = SharedBytes::copy_of(config);
  return info;
}

// pts defaults to dts, and a duration of 0 means none was given.
Packet packet(uint32_t track_id, int64_t dts, bool key, Bytes payload = {1, 2, 3, 4},
              int64_t duration = 0, std::optional<int64_t> pts = std::nullopt) {
  Packet p;
  p.track_id = track_id;
  p.dts = dts;
  p.pts = pts.value_or(dts);
  p.duration = duration;
  p.keyframe = key;
  p.payload = SharedBytes::copy_of(payload);
  return p;
}

// The payload of the configuration box inside the sample entry, found by its
// type (sample entries are not walked as containers).
std::optional<Bytes> config_box(const Bytes& moov, const char (&type)[5]) {
  // A raw byte search, since sample entries are not walked as containers. The four bytes before
  // the type are read as the box size. A match in the first four bytes has no room for a size and
  // is rejected.
  const auto at = std::search(moov.begin(), moov.end(), type, type + 4);
  if (at == moov.end() || at - moov.begin() < 4) return std::nullopt;
  const std::size_t start = static_cast<std::size_t>(at - moov.begin()) - 4;
  const uint32_t size = load_be32(moov.data() + start);
  // The size must cover its own 8-byte header and stay within moov. start is below moov.size(), so
  // the subtraction cannot wrap.
  if (size < 8 || size > moov.size() - start) return std::nullopt;
  return Bytes(moov.begin() + start + 8, moov.begin() + start + size);
}

// poll_bytes appends to the buffer, so a fresh one holds exactly the bytes released since the last
// poll.
Bytes take(Mp4Muxer& muxer) {
  MallocBuffer out;
  muxer.poll_bytes(out);
  return Bytes(out.data(), out.data() + out.size());
}

Bytes finish(Mp4Muxer& muxer) {
  muxer.flush();
  return take(muxer);
}

// ---- Fragmenting ----------------------------------------------------------

TEST(Mp4Muxer, FragmentsAreCutByKeyframesAndTheBatch) {
  struct Case {
    const char* name;
    Mp4CodecKind kind;
    uint64_t batch;
    int key_every;
    int packets;
    std::vector<std::size_t> counts;
  };
  const Case cases[] = {
      {"key every 10, batch 30", Mp4CodecKind::H264, 30, 10, 30, {10, 10, 10}},
      {"key every 60, batch 30", Mp4CodecKind::H264, 30, 60, 120, {30, 30, 30, 30}},
      {"batch 0 means 1", Mp4CodecKind::H264, 0, 60, 3, {1, 1, 1}},
      {"AAC ignores keyframes", Mp4CodecKind::Aac, 4, 1, 10, {4, 4, 2}},
      {"Opus ignores keyframes", Mp4CodecKind::Opus, 4, 1, 10, {4, 4, 2}},
      {"VP9 cuts at keyframes", Mp4CodecKind::Vp9, 30, 3, 7, {3, 3, 1}},
      {"AV1 cuts at keyframes", Mp4CodecKind::Av1, 2, 3, 7, {2, 1, 2, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mp4Muxer muxer(c.batch);
    ASSERT_TRUE(muxer.add_track(track(0, c.kind, {0x12, 0x10})));
    for (int i = 0; i < c.packets; ++i) {
      ASSERT_TRUE(muxer.push_packet(packet(0, i * 10, i % c.key_every == 0)));
    }
    const WrittenFile file = read_written(finish(muxer));
    EXPECT_EQ(file.counts(1), c.counts);
    for (const WrittenFragment& f : file.fragments) {
      if (!is_audio_kind(c.kind)) {
        // A video fragment starts with sync flags exactly when its tfdt is a keyframe's time. With
        // keys every 60 and batch 30, fragments start at 0, 300, 600 and 900, but only 0 and 600
        // are keyframe times.
        EXPECT_EQ(f.samples[0].flags == kSyncSampleFlags, f.tfdt % (c.key_every * 10) == 0);
      }
    }
  }
}

TEST(Mp4Muxer, HeaderThenNumberedFragmentsThatContinueAfterFlush) {
  Mp4Muxer muxer;
  ASSERT_TRUE(muxer.add_track(track(0, Mp4CodecKind::Vp9)));
  ASSERT_TRUE(muxer.push_packet(packet(0, 0, true)));
  // Flush in the middle of the stream closes the open fragment but does not restart the header or
  // the sequence numbers, which run 1, 2, 3 across it.
  muxer.flush();
  ASSERT_TRUE(muxer.push_packet(packet(0, 10, true)));
  ASSERT_TRUE(muxer.push_packet(packet(0, 20, true)));
  const WrittenFile file = read_written(finish(muxer));
  ASSERT_GE(file.top_level.size(), 2u);
  EXPECT_EQ(file.top_level[0], fourcc("ftyp"));
  EXPECT_EQ(file.top_level[1], fourcc("moov"));
  ASSERT_EQ(file.fragments.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(file.fragments[i].sequence, i + 1);
}

TEST(Mp4Muxer, FlushWritesOpenTracksInAscendingTrackOrder) {
  Mp4Muxer muxer;
  ASSERT_TRUE(muxer.add_track(track(7, Mp4CodecKind::Vp9)));
  ASSERT_TRUE(muxer.add_track(track(2, Mp4CodecKind::Vp9)));
  ASSERT_TRUE(muxer.push_packet(packet(7, 0, true)));
  ASSERT_TRUE(muxer.push_packet(packet(2, 0, true)));
  // Track 7's packet was pushed first, yet flush writes track 2 (written as 3) before track 7
  // (written as 8).
  const WrittenFile file = read_written(finish(muxer));
  ASSERT_EQ(file.fragments.size(), 2u);
  EXPECT_EQ(file.fragments[0].track_ID, 3u);
  EXPECT_EQ(file.fragments[1].track_ID, 8u);
}

// ---- When fragments come out ------------------------------------------------

std::size_t moof_count(const Bytes& bytes) {
  std::size_t n = 0;
  BoxWalker walker(bytes, BoxWalker::Mode::Strict);
  while (auto box = walker.next()) n += box->type == fourcc("moof");
  return n;
}

// A finished fragment waits for the next packet of its own track, whose
// decode time ends its last sample; packets of other tracks do not release
// it, flush does.
TEST(Mp4Muxer, AFragmentIsWrittenWhenTheNextPacketOfItsTrackArrives) {
  Mp4Muxer muxer(2);
  ASSERT_TRUE(muxer.add_track(track(0, Mp4CodecKind::Opus, {0x12, 0x10})));
  ASSERT_TRUE(muxer.add_track(track(1, Mp4CodecKind::Vp9)));
  Bytes out;
  // Accumulates every poll's output, so the count returned is of all moofs written so far.
  auto poll = [&] {
    const Bytes more = take(muxer);
    out.insert(out.end(), more.begin(), more.end());
    return moof_count(out);
  };
  ASSERT_TRUE(muxer.push_packet(packet(0, 0, true)));
  ASSERT_TRUE(muxer.push_packet(packet(0, 20, true)));
  EXPECT_EQ(poll(), 0u) << "a full fragment went out before its end was known";
  ASSERT_TRUE(muxer.push_packet(packet(1, 0, true)));
  ASSERT_TRUE(muxer.push_packet(packet(1, 33, false)));
  EXPECT_EQ(poll(), 0u) << "another track's packets released the fragment";
  ASSERT_TRUE(muxer.push_packet(packet(0, 40, true)));
  // Opus batch 2 filled at 0 and 20. The packet at 40 supplies the last sample's end and releases
  // a fragment ending at 40.
  EXPECT_EQ(poll(), 1u);
  ASSERT_TRUE(muxer.push_packet(packet(1, 67, true)));  // the keyframe cuts the video
  EXPECT_EQ(poll(), 2u);
  muxer.flush();
  EXPECT_EQ(poll(), 4u);

  const WrittenFile file = read_written(out);
  ASSERT_EQ(file.fragments.size(), 4u);
  EXPECT_EQ(file.fragments[0].track_ID, 1u);
  EXPECT_EQ(file.fragments[0].end(), 40u);
  EXPECT_EQ(file.fragments[1].track_ID, 2u);
  EXPECT_EQ(file.fragments[1].end(), 67u);
}

// ---- Timing ---------------------------------------------------------------

// Each fragment's last sample lasts until the next fragment of its track
// begins, whatever the packet says; only the fragment closed by flush has no
// next decode time and falls back on durations.
TEST(Mp4Muxer, FragmentsOfATrackFollowEachOtherWithoutGapOrOverlap) {
  struct Case {
    const char* name;
    Mp4CodecKind kind;
    uint64_t batch;
    std::vector<int64_t> dts;
    std::vector<int64_t> durations;
    std::vector<bool> keys;  // empty: every packet a keyframe
    std::vector<std::vector<uint32_t>> written;
  };
  const Case cases[] = {
      // AAC at 44.1 kHz with millisecond timestamps, as FLV gives it: the
      // packets say 23 where the clock says 23 or 24.
      {"millisecond AAC",
       Mp4CodecKind::Aac,
       3,
       {0, 23, 46, 70, 93, 116, 139},
       {23, 23, 23, 23, 23, 23, 23},
       {},
       {{23, 23, 24}, {23, 23, 23}, {23}}},
      // Opus from WebM: no packet durations at all.
      {"Opus without durations",
       Mp4CodecKind::Opus,
       2,
       {0, 20, 40, 60, 80},
       {0, 0, 0, 0, 0},
       {},
       {{20, 20}, {20, 20}, {20}}},
      {"video cut by keyframes",
       Mp4CodecKind::Vp9,
       30,
       {0, 33, 67, 100, 133},
       {0, 0, 0, 0, 0},
       {true, false, false, true, false},
       {{33, 34, 33}, {33, 33}}},
      {"flush falls back on the packet's duration",
       Mp4CodecKind::Vp9,
       30,
       {0, 33, 67, 100},
       {0, 0, 0, 40},
       {true, false, true, false},
       {{33, 34}, {33, 40}}},
      {"next fragment starting at the same time",
       Mp4CodecKind::Aac,
       1,
       {0, 0, 10},
       {5, 5, 0},
       {},
       {{1}, {10}, {10}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mp4Muxer muxer(c.batch);
    ASSERT_TRUE(muxer.add_track(track(0, c.kind, {0x12, 0x10})));
    for (std::size_t i = 0; i < c.dts.size(); ++i) {
      const bool key = c.keys.empty() || c.keys[i];
      ASSERT_TRUE(muxer.push_packet(packet(0, c.dts[i], key, {1}, c.durations[i])));
    }
    const WrittenFile file = read_written(finish(muxer));
    std::vector<std::vector<uint32_t>> written;
    for (const WrittenFragment& f : file.fragments) {
      written.emplace_back();
      for (const WrittenSample& s : f.samples) written.back().push_back(s.duration);
    }
    EXPECT_EQ(written, c.written);
    // (A repeated decode time cannot be continuous.)
    const bool repeats = std::adjacent_find(c.dts.begin(), c.dts.end()) != c.dts.end();
    for (std::size_t i = 0; i + 1 < file.fragments.size() && !repeats; ++i) {
      EXPECT_EQ(file.fragments[i].end(), file.fragments[i + 1].tfdt) << "after fragment " << i;
    }
  }
}

TEST(Mp4Muxer, DurationsComeFromDecodeTimes) {
  struct Case {
    const char* name;
    std::vector<int64_t> dts;
    std::vector<int64_t> durations;
    std::vector<uint32_t> written;
  };
  const Case cases[] = {
      {"regular, no packet durations", {0, 3000, 6000}, {0, 0, 0}, {3000, 3000, 3000}},
      {"last keeps its own", {0, 3000, 6000}, {0, 0, 500}, {3000, 3000, 500}},
      {"single sample without duration", {0}, {0}, {1}},
      {"repeated decode time", {5, 5}, {0, 0}, {1, 1}},
      {"backwards decode time", {10, 4, 8}, {0, 0, 0}, {1, 4, 4}},
      {"negative duration is none", {0, 10}, {0, -5}, {10, 10}},
      {"duration beyond 32 bits", {0}, {int64_t{1} << 40}, {0xFFFFFFFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mp4Muxer muxer;
    ASSERT_TRUE(muxer.add_track(track(0, Mp4CodecKind::Aac, {0x12, 0x10})));
    for (std::size_t i = 0; i < c.dts.size(); ++i) {
      ASSERT_TRUE(muxer.push_packet(packet(0, c.dts[i], true, {1}, c.durations[i])));
    }
    const WrittenFile file = read_written(finish(muxer));
    ASSERT_EQ(file.fragments.size(), 1u);
    std::vector<uint32_t> written;
    for (const WrittenSample& s : file.fragments[0].samples) written.push_back(s.duration);
    EXPECT_EQ(written, c.written);
  }
}

TEST(Mp4Muxer, ALoneSampleWithoutDurationRepeatsTheTracksLastDuration) {
  Mp4Muxer muxer;
  ASSERT_TRUE(muxer.add_track(track(0, Mp4CodecKind::Vp9)));
  ASSERT_TRUE(muxer.push_packet(packet(0, 0, true)));
  ASSERT_TRUE(muxer.push_packet(packet(0, 40, false)));
  ASSERT_TRUE(muxer.push_packet(packet(0, 80, true)));
  const WrittenFile file = read_written(finish(muxer));
  ASSERT_EQ(file.fragments.size(), 2u);
  // The second fragment's only sample has neither a next decode time nor a duration, so it repeats
  // the 40 of the sample before.
  EXPECT_EQ(file.fragments[1].samples[0].duration, 40u);
  EXPECT_EQ(file.fragments[0].end(), file.fragments[1].tfdt);
}

TEST(Mp4Muxer, NegativeStartShiftsTheWholeTrackOnce) {
  // B-frames: the first decode time lies 2 frames before 0.
  Mp4Muxer muxer(3);
  ASSERT_TRUE(muxer.add_track(track(0, Mp4CodecKind::H264)));
  // Adding 80 makes the decode times 0 to 200 in steps of 40. With batch 3, the second fragment
  // starts at 120.
  const int64_t dts[] = {-80, -40, 0, 40, 80, 120};
  const int64_t pts[] = {0, 120, 40, 80, 240, 160};
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(muxer.push_packet(packet(0, dts[i], i == 0, {1, 2, 3, 4}, 0, pts[i])));
  }
  const WrittenFile file = read_written(finish(muxer));
  ASSERT_EQ(file.fragments.size(), 2u);
  EXPECT_EQ(file.fragments[0].tfdt, 0u);
  EXPECT_EQ(file.fragments[1].tfdt, 120u);
  EXPECT_EQ(file.fragments[0].end(), file.fragments[1].tfdt);
  // The first offset is 0 - (-80). All six offsets are non-negative, so trun version 0 is kept.
  EXPECT_EQ(file.fragments[0].samples[0].offset, 80);  // pts - dts kept
  EXPECT_EQ(file.fragments[0].trun_version, 0);
}

TEST(Mp4Muxer, CompositionOffsetsSaturateAndNegativeOnesUseVersionOne) {
  Mp4Muxer muxer;
  ASSERT_TRUE(muxer.add_track(track(0, Mp4CodecKind::Aac, {0x12, 0x10})));
  // far is 2^31 + 1. pts 0 gives an offset of -(2^31 + 1), and pts at the int64 maximum gives a
  // huge positive one. Both saturate to the int32 limits, and the negative one forces trun version
  // 1.
  const int64_t far = (int64_t{1} << 31) + 1;
  ASSERT_TRUE(muxer.push_packet(packet(0, far, true, {1}, 0, 0)));
  ASSERT_TRUE(muxer.push_packet(packet(0, far + 1, true, {1}, 0, std::numeric_limits<int64_t>::max())));
  const WrittenFile file = read_written(finish(muxer));
  ASSERT_EQ(file.fragments.size(), 1u);
  EXPECT_EQ(file.fragments[0].trun_version, 1);
  EXPECT_EQ(file.fragments[0].samples[0].offset, std::numeric_limits<int32_t>::min());
  EXPECT_EQ(file.fragments[0].samples[1].offset, std::numeric_limits<int32_t>::max());
}

TEST(Mp4Muxer, TimeBasesThatAreNotWholeTicksAreRescaled) {
  Mp4Muxer muxer;
  Mp4TrackInfo info = track(0, Mp4CodecKind::Vp9);
  // A tick of 1001/30000 s is written as 1001 units, so decode time 2 becomes 2002.
  info.time_base_num = 1001;
  info.time_base_den = 30000;
  ASSERT_TRUE(muxer.add_track(info));
  ASSERT_TRUE(muxer.push_packet(packet(0, 0, true)));
  ASSERT_TRUE(muxer.push_packet(packet(0, 1, false)));
  ASSERT_TRUE(muxer.push_packet(packet(0, 2, true)));
  const WrittenFile file = read_written(finish(muxer));
  ASSERT_EQ(file.fragments.size(), 2u);
  EXPECT_EQ(file.fragments[0].samples[0].duration, 1001u);
  EXPECT_EQ(file.fragments[1].tfdt, 2002u);
}

// ---- Tracks and the header ------------------------------------------------

TEST(Mp4Muxer, AddTrackRefusals) {
  struct Case {
    const char* name;
    Mp4TrackInfo info;
    Mp4MuxError error;
  };
  // Each refused add returns its error and leaves only the first track, id 5. Cases: an id of
  // 0xFFFFFFFF, a zero numerator or denominator, a configuration of 2^20 + 1 bytes, and kinds 6
  // and 7.
  Mp4TrackInfo max_id = track(0xFFFFFFFF, Mp4CodecKind::Vp9);
  Mp4TrackInfo zero_num = track(1, Mp4CodecKind::Vp9);
  zero_num.time_base_num = 0;
  Mp4TrackInfo zero_den = track(1, Mp4CodecKind::Vp9);
  zero_den.time_base_den = 0;
  Mp4TrackInfo huge_config = track(1, Mp4CodecKind::Vp9, Bytes((1 << 20) + 1, 1));
  const Case cases[] = {
      {"duplicate id", track(5, Mp4CodecKind::Aac), Mp4MuxError::DuplicateTrack},
      {"kind 6", track(1, Mp4CodecKind::Audio6), Mp4MuxError::UnsupportedCodec},
      {"kind 7", track(1, Mp4CodecKind::Audio7), Mp4MuxError::UnsupportedCodec},
      {"id 0xFFFFFFFF", max_id, Mp4MuxError::InvalidTrack},
      {"zero numerator", zero_num, Mp4MuxError::InvalidTrack},
      {"zero denominator", zero_den, Mp4MuxError::InvalidTrack},
      {"oversized configuration", huge_config, Mp4MuxError::InvalidTrack},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mp4Muxer muxer;
    ASSERT_TRUE(muxer.add_track(track(5, Mp4CodecKind::H264)));
    const auto added = muxer.add_track(c.info);
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error(), c.error);
    EXPECT_EQ(muxer.track_count(), 1u);
  }
}

TEST(Mp4Muxer, UnknownTrackWritesNothing) {
  Mp4Muxer muxer;
  ASSERT_TRUE(muxer.add_track(track(0, Mp4CodecKind::Vp9)));
  // A packet for an unknown track is refused. Because no packet was accepted, not even the header
  // is written.
  const auto pushed = muxer.push_packet(packet(9, 0, true));
  ASSERT_FALSE(pushed);
  EXPECT_EQ(pushed.error(), Mp4MuxError::UnknownTrack);
  EXPECT_TRUE(finish(muxer).empty());
}

TEST(Mp4Muxer, NoPacketsNoBytes) {
  Mp4Muxer muxer;
  ASSERT_TRUE(muxer.add_track(track(0, Mp4CodecKind::Vp9)));
  // A track with no packets produces no bytes, even after flush.
  EXPECT_TRUE(finish(muxer).empty());
}

TEST(Mp4Muxer, PollHandsOutEachByteOnce) {
  Mp4Muxer muxer(1);
  ASSERT_TRUE(muxer.add_track(track(0, Mp4CodecKind::Vp9)));
  ASSERT_TRUE(muxer.push_packet(packet(0, 0, true)));
  MallocBuffer out;
  // With batch 1, the single packet's fragment waits for its end time, so this first poll hands
  // out only the header.
  EXPECT_GT(muxer.poll_bytes(out), 0u);
  MallocBuffer again;
  EXPECT_EQ(muxer.poll_bytes(again), 0u);
  // A second poll into a buffer that holds bytes appends: the first
  // fragment, which the second packet ended.
  ASSERT_TRUE(muxer.push_packet(packet(0, 10, true)));
  const std::size_t before = out.size();
  const std::size_t added = muxer.poll_bytes(out);
  EXPECT_GT(added, 0u);
  EXPECT_EQ(out.size(), before + added);
  EXPECT_EQ(read_written(out.span()).fragments.size(), 1u);
}

// A known track whose configuration has to come from its first packet holds
// the header (and every fragment) back until that packet arrives.
TEST(Mp4Muxer, HeaderWaitsForEveryTracksConfiguration) {
  Mp4Muxer muxer(1);
  ASSERT_TRUE(muxer.add_track(track(0, Mp4CodecKind::Aac, {0x12, 0x10})));
  // The H.264 track has an empty configuration, so header and fragments wait for its first access
  // unit. The audio fragments are held meanwhile.
  ASSERT_TRUE(muxer.add_track(track(1, Mp4CodecKind::H264, {})));
  ASSERT_TRUE(muxer.push_packet(packet(0, 0, true)));
  ASSERT_TRUE(muxer.push_packet(packet(0, 1024, true)));
  EXPECT_TRUE(take(muxer).empty());

  const Bytes access_unit = {0, 0, 0, 1, 0x67, 0x64, 0, 0x28, 0xAC, 0, 0, 0, 1,
                             0x68, 0xEE, 0x3C, 0x80, 0, 0, 1, 0x65, 0x88};
  ASSERT_TRUE(muxer.push_packet(packet(1, 0, true, access_unit)));
  const WrittenFile file = read_written(finish(muxer));
  ASSERT_GE(file.top_level.size(), 2u);
  EXPECT_EQ(file.top_level[0], fourcc("ftyp"));
  EXPECT_EQ(file.top_level[1], fourcc("moov"));
  const Bytes expected_avcc = {1, 0x64, 0, 0x28, 0xFF, 0xE1, 0, 5, 0x67, 0x64, 0, 0x28,
                               0xAC, 1, 0, 4, 0x68, 0xEE, 0x3C, 0x80};
  // The avcC is built from the parameter sets inside the start-code access unit.
  EXPECT_EQ(config_box(file.moov, "avcC"), expected_avcc);
  ASSERT_EQ(file.fragments.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(file.fragments[i].sequence, i + 1);
  // The held fragments keep their order, and the access unit is converted.
  EXPECT_EQ(file.fragments[2].track_ID, 2u);
  // The payload length differs from the input's, showing it was rewritten into length-prefixed
  // form.
  EXPECT_EQ(file.fragments[2].payload.size(), access_unit.size() + 1);
}

TEST(Mp4Muxer, HeldFragmentsAreBounded) {
  Mp4MuxerLimits limits;
  // Once the held output passes 1000 bytes, the header is written without waiting any longer,
  // using a default avcC for the silent track.
  limits.held_output = 1000;
  Mp4Muxer muxer(1, limits);
  ASSERT_TRUE(muxer.add_track(track(0, Mp4CodecKind::Vp9)));
  ASSERT_TRUE(muxer.add_track(track(1, Mp4CodecKind::H264, {})));  // never sends anything
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(muxer.push_packet(packet(0, i, true, Bytes(100, 7))));
  const WrittenFile file = read_written(take(muxer));
  ASSERT_FALSE(file.top_level.empty());
  EXPECT_EQ(file.top_level[0], fourcc("ftyp"));
  const Bytes default_avcc = {1, 0x42, 0, 0x1E, 0xFF, 0xE1, 0, 0, 1, 0, 0};
  EXPECT_EQ(config_box(file.moov, "avcC"), default_avcc);
}

TEST(Mp4Muxer, ConfigurationOfferedAfterTheHeaderIsIgnored) {
  Mp4Muxer muxer;
  ASSERT_TRUE(muxer.add_track(track(0, Mp4CodecKind::Vp9, {})));
  // A configuration set before the first packet is used. The one set after the header was written
  // is ignored, as byte 5 of the vpcC shows.
  muxer.set_track_config(0, SharedBytes::copy_of(Bytes{1, 0, 0, 0, 0, 0x1F, 0x80, 2, 2, 2, 0, 0}));
  ASSERT_TRUE(muxer.push_packet(packet(0, 0, true)));
  muxer.set_track_config(0, SharedBytes::copy_of(Bytes{9, 9, 9}));
  const WrittenFile file = read_written(finish(muxer));
  const auto vpcc = config_box(file.moov, "vpcC");
  ASSERT_TRUE(vpcc);
  EXPECT_EQ(vpcc->at(5), 0x1F);
}

// ---- Picture size -----------------------------------------------------------

struct WrittenSize {
  // tkhd width and height in 16.16 fixed point, and the visual sample entry's integer size.
  uint32_t tkhd_width = 0, tkhd_height = 0;  // 16.16
  uint16_t entry_width = 0, entry_height = 0;

  bool operator==(const WrittenSize&) const = default;
};

std::ostream& operator<<(std::ostream& os, const WrittenSize& s) {
  return os << "tkhd " << (s.tkhd_width >> 16) << "x" << (s.tkhd_height >> 16) << ", entry "
            << s.entry_width << "x" << s.entry_height;
}

// The sizes in the moov of a file with one video track.
WrittenSize written_size(const Bytes& moov) {
  WrittenSize size;
  const auto tkhd = find_box(moov, fourcc("tkhd"));
  const auto stsd = find_box(moov, fourcc("stsd"));
  if (!tkhd || tkhd->size() < 84 || !stsd || stsd->size() < 8 + 8 + 28) {
    ADD_FAILURE() << "no tkhd or visual sample entry";
    return size;
  }
  size.tkhd_width = load_be32(tkhd->data() + 76);
  size.tkhd_height = load_be32(tkhd->data() + 80);
  const uint8_t* entry_body = stsd->data() + 8 + 8;  // version, flags, count; entry header
  size.entry_width = load_be16(entry_body + 24);
  size.entry_height = load_be16(entry_body + 26);
  return size;
}

WrittenSize sized(uint32_t width, uint32_t height) {
  // sized(318, 236) gives 318 << 16 and 236 << 16 for tkhd, and plain 318 and 236 for the entry.
  return {width << 16, height << 16, uint16_t(width), uint16_t(height)};
}

// A track added without a size (as FLV and MPEG-TS streams come) takes the
// one its SPS states, from a record it was given or one built from its first
// access unit; a track with a size keeps it.
TEST(Mp4Muxer, AVideoTrackWithoutASizeTakesTheOneItsSpsStates) {
  // 320x240 coded, cropped to 318x236.
  const test::SpsFields cropped{.frame_cropping_flag = true, .crop_right = 1, .crop_bottom = 2};
  const Bytes h264_sps = test::h264_nal(3, 7, test::sps_rbsp(cropped));
  const Bytes h264_pps = {0x68, 0xEE, 0x3C, 0x80};
  const Bytes idr = {0x65, 0x88};
  const Bytes h264_access_unit = test::annex_b({h264_sps, h264_pps, idr});
  const SharedBytes built = annexb_to_avcc(SharedBytes::copy_of(h264_access_unit)).config;
  const Bytes h264_record(built.span().begin(), built.span().end());
  test::HevcSpsFields hevc;
  hevc.width = 136;
  hevc.height = 80;
  hevc.conformance_window = true;
  // The expected 130x74 is 136 and 80 each reduced by 6.
  hevc.window = {0, 3, 0, 3};
  const Bytes vps = {0x40, 0x01, 0x0C, 0x01, 0xFF, 0xFF};
  const Bytes hevc_pps = {0x44, 0x01, 0xC1, 0x73};
  const Bytes hevc_idr = {0x26, 0x01, 0xAF, 0x09};
  const Bytes hevc_access_unit = test::annex_b({vps, test::hevc_sps(hevc), hevc_pps, hevc_idr});
  const Bytes unparsable_sps = {0x67, 0x64, 0, 0x28, 0xAC};
  struct Case {
    std::string name;
    Mp4CodecKind kind;
    Bytes config;
    uint32_t width, height;
    Bytes first_packet;
    WrittenSize expected;
  };
  // A 4-byte length of 2 followed by the 2-byte unit, the form used when the track has a record.
  const Bytes prefixed_idr = {0, 0, 0, 2, 0x65, 0x88};
  const Bytes h264_in_band = test::annex_b({h264_sps, h264_pps});
  const Bytes no_sps = test::annex_b({idr});
  const Bytes bad_sps = test::annex_b({unparsable_sps, h264_pps});
  const auto h264 = Mp4CodecKind::H264;
  // A width of 640 alone is not enough: the SPS size replaces both values. Only a full width and
  // height are kept. With no SPS or an unparsable one, the size stays 0x0.
  const Case cases[] = {
      {"H.264 in-band", h264, {}, 0, 0, h264_access_unit, sized(318, 236)},
      {"H.264 record", h264, h264_record, 0, 0, prefixed_idr, sized(318, 236)},
      {"H.264 record as start codes", h264, h264_in_band, 0, 0, prefixed_idr, sized(318, 236)},
      {"H.264 height only missing", h264, {}, 640, 0, h264_access_unit, sized(318, 236)},
      {"HEVC in-band", Mp4CodecKind::Hevc, {}, 0, 0, hevc_access_unit, sized(130, 74)},
      {"a given size wins", h264, {}, 640, 480, h264_access_unit, sized(640, 480)},
      {"no SPS to read", h264, {}, 0, 0, no_sps, sized(0, 0)},
      {"an SPS that does not parse", h264, {}, 0, 0, bad_sps, sized(0, 0)},
  };
  for (const Case& c : cases) {
    Mp4Muxer muxer;
    Mp4TrackInfo info = track(0, c.kind, c.config);
    info.width = c.width;
    info.height = c.height;
    ASSERT_TRUE(muxer.add_track(std::move(info))) << c.name;
    ASSERT_TRUE(muxer.push_packet(packet(0, 0, true, c.first_packet))) << c.name;
    EXPECT_EQ(written_size(read_written(finish(muxer)).moov), c.expected) << c.name;
  }
}

// ---- Payload forms --------------------------------------------------------

TEST(Mp4Muxer, TrackConfiguredWithARecordKeepsLengthPrefixedSamples) {
  // Lengths that read like start codes: 00 00 00 01 (a 1-byte unit) and
  // 00 00 01 xx (a unit of 256 + xx bytes).
  Bytes tiny = {0, 0, 0, 1, 0x65, 0, 0, 0, 2, 0x41, 0x9A};
  // A length of 0x104 (260) followed by 260 bytes of 0x5A.
  Bytes big = {0, 0, 1, 4};
  big.resize(4 + 0x104, 0x5A);
  for (const Bytes& sample : {tiny, big}) {
    Mp4Muxer muxer;
    ASSERT_TRUE(muxer.add_track(track(0, Mp4CodecKind::H264, {1, 0x64, 0, 0x28, 0xFF, 0xE1, 0, 0,
                                                              1, 0, 0})));
    ASSERT_TRUE(muxer.push_packet(packet(0, 0, true, sample)));
    const WrittenFile file = read_written(finish(muxer));
    ASSERT_EQ(file.fragments.size(), 1u);
    EXPECT_EQ(file.fragments[0].payload, sample);
  }
}

TEST(Mp4Muxer, AnnexBStillConvertedOnARecordTrackWhenLengthsDoNotFit) {
  Mp4Muxer muxer;
  ASSERT_TRUE(muxer.add_track(track(0, Mp4CodecKind::H264, {1, 0x64, 0, 0x28, 0xFF, 0xE1, 0, 0,
                                                            1, 0, 0})));
  // Read as length prefixes, the 1-byte unit would be followed by a 4-byte length with only 2
  // bytes left. The lengths do not fit, so the sample is converted from start codes, giving length
  // 3.
  ASSERT_TRUE(muxer.push_packet(packet(0, 0, true, {0, 0, 0, 1, 0x65, 0x88, 0x84})));
  const WrittenFile file = read_written(finish(muxer));
  ASSERT_EQ(file.fragments.size(), 1u);
  EXPECT_EQ(file.fragments[0].payload, (Bytes{0, 0, 0, 3, 0x65, 0x88, 0x84}));
}

TEST(Mp4Muxer, AdtsFramesLoseTheirHeaders) {
  Mp4Muxer muxer;
  ASSERT_TRUE(muxer.add_track(track(0, Mp4CodecKind::Aac, {})));
  const Bytes frame = {0xFF, 0xF1, 0x50, 0x80, 0x01, 0x7F, 0xFC, 0xAA, 0xBB};
  ASSERT_TRUE(muxer.push_packet(packet(0, 0, true, frame)));
  const WrittenFile file = read_written(finish(muxer));
  ASSERT_EQ(file.fragments.size(), 1u);
  // The first seven bytes are the frame header, and only the two bytes after them remain.
  EXPECT_EQ(file.fragments[0].payload, (Bytes{0xAA, 0xBB}));
}

// ---- Size limits ------------------------------------------------------------

TEST(Mp4Muxer, FragmentsAreCutBeforeTheirSizesOverflow) {
  Mp4MuxerLimits limits;
  limits.fragment_payload = 250;
  limits.fragment_samples = 4;
  // Payload limit 250 and sample limit 4 under batch 100. Two 100-byte samples fit (200), and a
  // third would make 300, so cuts give 2, 2, then 2 large + 2 small = 4 samples (202 bytes). The
  // three small ones left form the last fragment.
  Mp4Muxer muxer(100, limits);
  ASSERT_TRUE(muxer.add_track(track(0, Mp4CodecKind::Aac, {0x12, 0x10})));
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(muxer.push_packet(packet(0, i, false, Bytes(100, 1))));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(muxer.push_packet(packet(0, 6 + i, false, Bytes(1, 1))));
  const WrittenFile file = read_written(finish(muxer));
  EXPECT_EQ(file.counts(1), (std::vector<std::size_t>{2, 2, 4, 3}));

  // A sample of 251 bytes could never fit the 250-byte limit, so it is refused and flush then
  // writes nothing.
  const auto refused = muxer.push_packet(packet(0, 20, false, Bytes(251, 1)));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), Mp4MuxError::SampleTooLarge);
  EXPECT_TRUE(finish(muxer).empty());
}

TEST(Mp4Muxer, AHugeBatchReservesOnlyWhatIsUsed) {
  // A batch of 2^60 must not be reserved up front. Three packets fill one fragment, which is
  // written at flush.
  Mp4Muxer muxer(uint64_t{1} << 60);
  ASSERT_TRUE(muxer.add_track(track(0, Mp4CodecKind::Aac, {0x12, 0x10})));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(muxer.push_packet(packet(0, i, false, Bytes(1000, 1))));
  const WrittenFile file = read_written(finish(muxer));
  EXPECT_EQ(file.counts(1), (std::vector<std::size_t>{3}));
}

}  // namespace
}  // namespace vantorel
