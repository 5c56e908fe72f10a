/*
 * Exercises parse_moof and parse_trex on hand-built moof payloads and checks the samples they
 * produce. Small builders write big-endian boxes (full-box headers, tfhd, tfdt, trun, traf, senc),
 * and a FragmentTrackSetup table carries trex defaults and per-track IV sizes. Each test passes a
 * moof payload through parse, which keeps only the samples, and then checks dts, duration, size,
 * keyframe, composition offset, track id and encryption. Per-sample trun values win over tfhd
 * defaults, and tfhd defaults win over the tracks table. Decode time starts at each traf's tfdt
 * and runs on across that traf's truns. One sample cap spans the whole moof, and undersized known
 * boxes throw Fault.
 */
#include "container/mp4/moof.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <vector>

#include "common/fault.h"
#include "container/mp4/track_defaults.h"

namespace vantorel {
namespace {

// ---- fixture builders -------------------------------------------------------

using Bytes = std::vector<uint8_t>;

// Appends v as four bytes, most significant first, so 90000 (0x00015F90) becomes 00 01 5F 90.
void put32(Bytes& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

// Joins the byte vectors in the order given; it builds both the children of a traf and sequences
// of sibling boxes in a moof.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// A full-box payload: version, 24-bit flags, then big-endian 32-bit words.
Bytes full(uint8_t version, uint32_t flags, std::initializer_list<uint32_t> words) {
  // Packs the version into the top byte and the flags into the low 24 bits of the first word, so
  // flag bits above 0xFFFFFF are dropped; full(1, 0, {}) gives 01 00 00 00.
  Bytes out;
  put32(out, uint32_t(version) << 24 | (flags & 0xFFFFFF));
  for (uint32_t w : words) put32(out, w);
  return out;
}

// The 32-bit size counts the 8-byte header plus the payload. The type array holds four letters and
// a terminator, and only the letters are copied.
Bytes box(const char (&type)[5], const Bytes& payload) {
  Bytes out;
  put32(out, uint32_t(8 + payload.size()));
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// A box header that declares `size` (smaller than the header itself).
Bytes undersized_box(const char (&type)[5], uint32_t size) {
  // Writes only the header, so the declared size can claim fewer than the 8 bytes the header
  // itself takes; the malformed-box tests feed these to the parser.
  Bytes out;
  put32(out, size);
  out.insert(out.end(), type, type + 4);
  return out;
}

// The track_ID follows the version and flags. The optional words are appended in the order given,
// and the tfhd flag bits decide how the parser reads them.
Bytes tfhd(uint32_t flags, uint32_t track_ID, std::initializer_list<uint32_t> optional = {}) {
  Bytes out = full(0, flags, {track_ID});
  for (uint32_t w : optional) put32(out, w);
  return box("tfhd", out);
}
// Version 0 carries a 32-bit decode time.
Bytes tfdt_v0(uint32_t time) { return box("tfdt", full(0, 0, {time})); }
// Version 1 carries a 64-bit decode time written as the high word, then the low word, so 1<<40
// becomes 0x00000100 followed by 0.
Bytes tfdt_v1(uint64_t time) {
  return box("tfdt", full(1, 0, {uint32_t(time >> 32), uint32_t(time)}));
}
// The sample count follows the header. rest holds the optional data offset and first-sample flags,
// then the per-sample records, all as whole words.
Bytes trun(uint32_t flags, uint32_t count, std::initializer_list<uint32_t> rest = {}) {
  Bytes out = full(0, flags, {count});
  for (uint32_t w : rest) put32(out, w);
  return box("trun", out);
}
Bytes traf(std::initializer_list<Bytes> children) { return box("traf", cat(children)); }
Bytes mfhd(uint32_t sequence) { return box("mfhd", full(0, 0, {sequence})); }

// Builds one tracks-table entry: trex-style defaults keyed by track_ID, plus the IV size used to
// read senc records for that track.
FragmentTrackSetup track(uint32_t track_ID, uint32_t duration, uint32_t size, uint32_t flags,
                         uint8_t iv_size = 0) {
  return {.defaults = {.track_ID = track_ID, .duration = duration, .size = size, .flags = flags},
          .per_sample_iv_size = iv_size};
}

// tracks defaults to empty, so every track is unknown and gets zero defaults.
std::vector<FragmentSample> parse(const Bytes& moof_payload,
                                  std::span<const FragmentTrackSetup> tracks = {}) {
  return parse_moof(moof_payload, tracks).samples;
}

// trun flags used below
constexpr uint32_t kDataOffset = 0x000001;
// These are the ISO BMFF trun flag bits. Data offset and first-sample flags each add one word to
// the trun header. Duration, size, flags and composition offset each add one word to every sample
// record.
constexpr uint32_t kFirstFlags = 0x000004;
constexpr uint32_t kDuration = 0x000100;
constexpr uint32_t kSize = 0x000200;
constexpr uint32_t kFlags = 0x000400;
constexpr uint32_t kCto = 0x000800;

// sample flags
constexpr uint32_t kSync = 0x02000000;
// kNonSync sets bit 0x00010000, which the keyframe test shows is the bit that makes a sample
// non-key; kSync leaves that bit clear.
constexpr uint32_t kNonSync = 0x01010000;

// ---- trex ---------------------------------------------------------------------

TEST(MoofTrex, ReadsEveryField) {
  // After the full-box header the words are track_ID, sample description index, duration, size and
  // flags, 24 bytes in all.
  const Bytes payload = full(0, 0, {7, 2, 1024, 333, kNonSync});
  const std::optional<TrackFragmentDefaults> d = parse_trex(payload);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->track_ID, 7u);
  EXPECT_EQ(d->sample_description_index, 2u);
  EXPECT_EQ(d->duration, 1024u);
  EXPECT_EQ(d->size, 333u);
  EXPECT_EQ(d->flags, kNonSync);
}

TEST(MoofTrex, ShortPayloadGivesNothing) {
  Bytes payload = full(0, 0, {7, 2, 1024, 333, kNonSync});
  // Dropping the last byte leaves 23 bytes, one short of the five words, and parse_trex then
  // returns no value; an empty span also returns none.
  payload.pop_back();
  EXPECT_FALSE(parse_trex(payload));
  EXPECT_FALSE(parse_trex({}));
}

// ---- tfdt -----------------------------------------------------------------------

TEST(MoofTfdt, BaseDecodeTimeByVersionAndLength) {
  struct Case {
    const char* name;
    Bytes tfdt;
    uint64_t expected;
  };
  // A version-0 payload of 8 bytes reads a 32-bit time, and a version-1 payload of 12 bytes reads
  // a 64-bit time. A payload too short for its version yields 0. Extra bytes after a version-0
  // time are ignored, so {5, 6} reads 5.
  const Case cases[] = {
      {"v0 payload 8", tfdt_v0(90000), 90000},
      {"v1 payload 12", tfdt_v1(uint64_t(1) << 40), uint64_t(1) << 40},
      {"v1 payload 8", box("tfdt", full(1, 0, {0x12345678})), 0},
      {"v0 payload 4", box("tfdt", full(0, 0, {})), 0},
      {"v0 payload 12 reads u32", box("tfdt", full(0, 0, {5, 6})), 5},
      {"empty payload", box("tfdt", {}), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The trun durations 10 and 20 make the second sample's dts the base plus 10.
    const auto samples = parse(traf({tfhd(0, 1), c.tfdt, trun(kDuration, 2, {10, 20})}));
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0].dts, c.expected);
    EXPECT_EQ(samples[1].dts, c.expected + 10);
  }
}

TEST(MoofTfdt, NoTfdtStartsAtZero) {
  // Without a tfdt the first dts is 0, and each later dts adds the previous sample's duration: 0,
  // 10, then 30.
  const auto samples = parse(traf({tfhd(0, 1), trun(kDuration, 3, {10, 20, 30})}));
  ASSERT_EQ(samples.size(), 3u);
  EXPECT_EQ(samples[0].dts, 0u);
  EXPECT_EQ(samples[1].dts, 10u);
  EXPECT_EQ(samples[2].dts, 30u);
}

TEST(MoofTfdt, DecodeTimeSaturates) {
  const uint64_t max = std::numeric_limits<uint64_t>::max();
  // Starting 5 below the maximum, adding 10 saturates at the maximum instead of wrapping, and the
  // third sample stays there.
  const auto samples =
      parse(traf({tfhd(0, 1), tfdt_v1(max - 5), trun(kDuration, 3, {10, 10, 10})}));
  ASSERT_EQ(samples.size(), 3u);
  EXPECT_EQ(samples[0].dts, max - 5);
  EXPECT_EQ(samples[1].dts, max);
  EXPECT_EQ(samples[2].dts, max);
}

TEST(MoofTfdt, DecodeTimeRunsOnAcrossTheTrunsOfOneTraf) {
  // The second trun continues where the first ended: 1000, 1010, then 1010 + 20 = 1030 for the
  // first sample of the next trun.
  const auto samples = parse(
      traf({tfhd(0, 1), tfdt_v0(1000), trun(kDuration, 2, {10, 20}), trun(kDuration, 1, {40})}));
  ASSERT_EQ(samples.size(), 3u);
  EXPECT_EQ(samples[0].dts, 1000u);
  EXPECT_EQ(samples[1].dts, 1010u);
  EXPECT_EQ(samples[2].dts, 1030u);
}

// ---- trun fields ------------------------------------------------------------------

TEST(MoofTrun, AllPerSampleFieldsWithDataOffset) {
  const uint32_t flags = kDataOffset | kDuration | kSize | kFlags | kCto;  // 0x000F01
  ASSERT_EQ(flags, 0x000F01u);
  // The data offset word is read past and shows in no checked field. Each record is duration,
  // size, flags, composition offset, and 0xFFFFFFFE reads as -2.
  const auto samples = parse(traf({tfhd(0, 1), tfdt_v0(500),
                                   trun(flags, 2,
                                        {/*data_offset*/ 0xDEADBEEF,  //
                                         100, 1111, kSync, 7,         //
                                         200, 2222, kNonSync, 0xFFFFFFFE})}));
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[0].dts, 500u);
  EXPECT_EQ(samples[0].duration, 100u);
  EXPECT_EQ(samples[0].size, 1111u);
  EXPECT_TRUE(samples[0].keyframe);
  EXPECT_EQ(samples[0].composition_offset, 7);
  // 600 is 500 plus the first sample's duration of 100.
  EXPECT_EQ(samples[1].dts, 600u);
  EXPECT_EQ(samples[1].duration, 200u);
  EXPECT_EQ(samples[1].size, 2222u);
  EXPECT_FALSE(samples[1].keyframe);
  EXPECT_EQ(samples[1].composition_offset, -2);
  EXPECT_FALSE(samples[0].encryption);
}

TEST(MoofTrun, CompositionOffsetIsAlwaysSigned) {
  struct Case {
    uint8_t version;
    uint32_t raw;
    int32_t expected;
  };
  // The raw word is read as a signed 32-bit value in both versions, so 0xFFFFFFFF is -1 even in
  // version 0, and 0x80000000 is the most negative int32.
  const Case cases[] = {
      {0, 0xFFFFFFFF, -1},
      {1, 0xFFFFFFFF, -1},
      {0, 0x80000000, std::numeric_limits<int32_t>::min()},
      {0, 0x7FFFFFFF, std::numeric_limits<int32_t>::max()},
      {1, 3000, 3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    // The trun is built directly so its version can be set; the words are count 1, then the
    // composition offset.
    const auto samples = parse(traf({tfhd(0, 1), box("trun", full(c.version, kCto, {1, c.raw}))}));
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0].composition_offset, c.expected);
  }
}

TEST(MoofTrun, KeyframeFromSampleFlags) {
  struct Case {
    uint32_t flags;
    bool key;
  };
  // Only bit 0x00010000 decides. 0x01010000 and 0x00010000 have it set and are not key.
  // 0xFFFEFFFF, with every other bit set, is key, and so is 0.
  const Case cases[] = {
      {0x02000000, true},  {0x01010000, false}, {0x03000000, true},
      {0x00010000, false}, {0x00000000, true},  {0xFFFEFFFF, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    // Per-sample flags win over defaults that say the opposite.
    const uint32_t opposite = c.key ? kNonSync : kSync;
    const FragmentTrackSetup tracks[] = {track(1, 0, 0, opposite)};
    const auto samples = parse(traf({tfhd(0, 1), trun(kFlags, 1, {c.flags})}), tracks);
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0].keyframe, c.key);
  }
}

TEST(MoofTrun, KeyframeFollowsDefaultFlagsWhenTrunHasNone) {
  struct Case {
    const char* name;
    Bytes tfhd;
    uint32_t trex_flags;
    bool key;
  };
  // tfhd flag 0x20 means a default-sample-flags word follows track_ID. The tracks-table flags are
  // set to the opposite value, so each case shows which source won.
  const Case cases[] = {
      {"tfhd non-sync", tfhd(0x20, 1, {kNonSync}), kSync, false},
      {"tfhd sync", tfhd(0x20, 1, {kSync}), kNonSync, true},
      {"trex non-sync", tfhd(0, 1), kNonSync, false},
      {"trex sync", tfhd(0, 1), kSync, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FragmentTrackSetup tracks[] = {track(1, 0, 0, c.trex_flags)};
    // The trun gives duration and size per sample but no flags, so keyframe must come from the
    // tfhd or the tracks defaults.
    const auto samples = parse(traf({c.tfhd, trun(kDuration | kSize, 2, {1, 2, 3, 4})}), tracks);
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0].keyframe, c.key);
    EXPECT_EQ(samples[1].keyframe, c.key);
  }
}

TEST(MoofTrun, FirstSampleFlagsReplaceDefaultsOfFirstSampleOnly) {
  // 0x000305: data offset, first sample flags, duration and size per sample.
  const uint32_t flags = kDataOffset | kFirstFlags | kDuration | kSize;
  ASSERT_EQ(flags, 0x000305u);
  // The words after the header are data offset 64, first-sample flags kSync, then the duration and
  // size pairs (10,100), (11,110) and (12,120). The sync flags make only the first sample key; the
  // others fall back to the tfhd's non-sync default.
  const auto samples = parse(traf(
      {tfhd(0x20, 1, {kNonSync}),
       trun(flags, 3, {/*data_offset*/ 64, /*first flags*/ kSync, 10, 100, 11, 110, 12, 120})}));
  ASSERT_EQ(samples.size(), 3u);
  EXPECT_TRUE(samples[0].keyframe);
  EXPECT_FALSE(samples[1].keyframe);
  EXPECT_FALSE(samples[2].keyframe);
  EXPECT_EQ(samples[0].duration, 10u);
  EXPECT_EQ(samples[0].size, 100u);
  EXPECT_EQ(samples[2].duration, 12u);
  EXPECT_EQ(samples[2].size, 120u);
}

TEST(MoofTrun, FirstSampleFlagsApplyToEachTrun) {
  // Each trun's first-sample flags apply to that trun's first sample, so samples 0 and 2 are key
  // and samples 1 and 3 are not.
  const auto samples =
      parse(traf({tfhd(0x20, 1, {kNonSync}), trun(kFirstFlags | kDuration, 2, {kSync, 1, 1}),
                  trun(kFirstFlags | kDuration, 2, {kSync, 1, 1})}));
  ASSERT_EQ(samples.size(), 4u);
  EXPECT_TRUE(samples[0].keyframe);
  EXPECT_FALSE(samples[1].keyframe);
  EXPECT_TRUE(samples[2].keyframe);
  EXPECT_FALSE(samples[3].keyframe);
}

TEST(MoofTrun, PerSampleFlagsOfFirstSampleWinOverFirstSampleFlags) {
  // The words are first-sample flags kSync, then per-sample flags kNonSync and kSync. The first
  // sample's own record wins, so it is not key although the first-sample flags say sync.
  const auto samples =
      parse(traf({tfhd(0, 1), trun(kFirstFlags | kFlags, 2, {kSync, kNonSync, kSync})}));
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_FALSE(samples[0].keyframe);
  EXPECT_TRUE(samples[1].keyframe);
}

TEST(MoofTrun, TruncatedRunsKeepTheWholeSamples) {
  struct Case {
    const char* name;
    Bytes trun;
    std::size_t expected;
  };
  // Only whole records count. With 8-byte records, the 20 bytes after the count hold two samples,
  // and a trailing extra word is ignored. A missing data offset or first-sample flags word, a zero
  // count, or a payload with no count yields no samples.
  const Case cases[] = {
      {"count 3, third record cut", trun(kDuration | kSize, 3, {1, 10, 2, 20, 3}), 2},
      {"count 3, no third record", trun(kDuration | kSize, 3, {1, 10, 2, 20}), 2},
      {"count 2, trailing bytes", trun(kDuration, 2, {1, 2, 3}), 2},
      {"data offset missing", trun(kDataOffset | kDuration, 1), 0},
      {"first flags missing", trun(kDataOffset | kFirstFlags, 5, {0}), 0},
      {"first flags missing, no record", trun(kFirstFlags, 5), 0},
      {"count 0", trun(kDuration, 0, {1, 2}), 0},
      {"payload 4", box("trun", full(0, kDuration, {})), 0},
      {"empty payload", box("trun", {}), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto samples = parse(traf({tfhd(0, 1), c.trun}));
    ASSERT_EQ(samples.size(), c.expected);
    // Durations must come out as 1, 2, 3 in order, so a kept sample read from a shifted record
    // fails here.
    for (std::size_t i = 0; i < samples.size(); ++i) EXPECT_EQ(samples[i].duration, i + 1);
  }
}

TEST(MoofTrun, NoPerSampleFieldsTakesEverythingFromDefaults) {
  const FragmentTrackSetup tracks[] = {track(1, 1024, 77, kNonSync)};
  // With only a data offset in the trun, each of the three samples takes duration 1024, size 77
  // and non-sync flags from the table. Their dts climb from tfdt's 10 in steps of 1024: 10, 1034,
  // 2058.
  const auto samples = parse(traf({tfhd(0, 1), tfdt_v0(10), trun(kDataOffset, 3, {0})}), tracks);
  ASSERT_EQ(samples.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(samples[i].duration, 1024u);
    EXPECT_EQ(samples[i].size, 77u);
    EXPECT_FALSE(samples[i].keyframe);
    EXPECT_EQ(samples[i].composition_offset, 0);
    EXPECT_EQ(samples[i].dts, 10 + 1024 * i);
  }
}

// ---- tfhd and defaults -------------------------------------------------------------

TEST(MoofTfhd, TrackIdIsTrackIdMinusOne) {
  struct Case {
    uint32_t track_ID;
    uint32_t expected;
  };
  // track_id is the file's track_ID minus one, except that 0 stays 0 rather than wrapping.
  const Case cases[] = {{0, 0}, {1, 0}, {2, 1}, {0xFFFFFFFF, 0xFFFFFFFE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.track_ID);
    const auto samples = parse(traf({tfhd(0, c.track_ID), trun(kDuration, 1, {5})}));
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0].track_id, c.expected);
  }
}

TEST(MoofTfhd, DefaultsPrecedence) {
  struct Case {
    const char* name;
    Bytes tfhd;
    uint32_t duration, size;
    bool key;
  };
  // The tracks table knows track 1 with duration 1000, size 50, non-sync.
  const Case cases[] = {
      {"trex only", tfhd(0, 1), 1000, 50, false},
      {"tfhd overrides all", tfhd(0x38, 1, {20, 30, kSync}), 20, 30, true},
      {"tfhd overrides duration", tfhd(0x08, 1, {20}), 20, 50, false},
      {"tfhd overrides size", tfhd(0x10, 1, {30}), 1000, 30, false},
      {"tfhd overrides flags", tfhd(0x20, 1, {kSync}), 1000, 50, true},
      {"tfhd with all optionals",
       tfhd(0x3B | 0x030000, 1, {/*base offset*/ 0xFFFFFFFF, 0xFFFFFFFF, /*sdi*/ 9, 20, 30, kSync}),
       20, 30, true},
      {"optional duration cut: nothing read", Bytes(box("tfhd", cat({full(0, 0x38, {1}), {0, 0}}))),
       1000, 50, false},
      {"optional size missing: duration counts", tfhd(0x38, 1, {20}), 20, 50, false},
      {"optional flags missing", tfhd(0x38, 1, {20, 30}), 20, 30, false},
      {"base data offset cut", tfhd(0x09, 1, {0xFFFFFFFF}), 1000, 50, false},
      {"unknown track: tfhd only", tfhd(0x08, 5, {20}), 20, 0, true},
      {"unknown track: nothing", tfhd(0, 5), 0, 0, true},
  };
  // Entries are matched by track_ID, not by position: track 1 is the second entry. tfhd flags
  // 0x08, 0x10 and 0x20 add default duration, size and flags words in that order. Flag 0x01 adds
  // an 8-byte base data offset before them, and 0x02 adds a sample description index. When a
  // flagged word is cut off, the fields before it still count and the rest fall back: with 0x38
  // and only {20}, duration 20 is kept and size comes from the table. A cut base offset blocks
  // everything after it. An unknown track gets zeros, and flags 0 mean key.
  const FragmentTrackSetup tracks[] = {track(2, 1, 1, kSync), track(1, 1000, 50, kNonSync)};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The composition-offset words give the trun its records, so every other field comes from
    // defaults. With no tfdt, the second dts equals the first sample's duration.
    const auto samples = parse(traf({c.tfhd, trun(kCto, 2, {0, 0})}), tracks);
    ASSERT_EQ(samples.size(), 2u);
    for (const FragmentSample& s : samples) {
      EXPECT_EQ(s.duration, c.duration);
      EXPECT_EQ(s.size, c.size);
      EXPECT_EQ(s.keyframe, c.key);
    }
    EXPECT_EQ(samples[1].dts, c.duration);
  }
}

TEST(MoofTfhd, TrafWithoutUsableTfhdIsTrackZeroWithZeroDefaults) {
  // A tracks entry for track_ID 0 is present yet unused. A traf whose tfhd is absent, or too short
  // to hold a track_ID, gets track 0 with duration, size and flags all zero, not the table's
  // defaults.
  const FragmentTrackSetup tracks[] = {track(0, 1000, 50, kNonSync), track(1, 1000, 50, kNonSync)};
  struct Case {
    const char* name;
    Bytes traf;
  };
  const Case cases[] = {
      {"no tfhd", traf({trun(kCto, 2, {0, 0})})},
      {"tfhd payload 4", traf({box("tfhd", full(0, 0, {})), trun(kCto, 2, {0, 0})})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto samples = parse(c.traf, tracks);
    ASSERT_EQ(samples.size(), 2u);
    for (const FragmentSample& s : samples) {
      EXPECT_EQ(s.track_id, 0u);
      EXPECT_EQ(s.duration, 0u);
      EXPECT_EQ(s.size, 0u);
      EXPECT_TRUE(s.keyframe);
      EXPECT_EQ(s.dts, 0u);
    }
  }
}

TEST(MoofTfhd, ChildrenOrderDoesNotMatter) {
  const FragmentTrackSetup tracks[] = {track(3, 0, 0, kNonSync)};
  const auto samples =
      parse(traf({trun(kSize, 2, {1, 2}), tfdt_v0(7000), tfhd(0x08, 3, {40})}), tracks);
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[0].track_id, 2u);
  EXPECT_EQ(samples[0].dts, 7000u);
  EXPECT_EQ(samples[1].dts, 7040u);
  EXPECT_EQ(samples[1].duration, 40u);
  EXPECT_FALSE(samples[1].keyframe);
}

// ---- several trafs -------------------------------------------------------------------

TEST(MoofTrafs, EachTrafHasItsOwnTrackAndTime) {
  const FragmentTrackSetup tracks[] = {track(1, 0, 0, 0), track(2, 0, 0, 0)};
  // Each traf resets the decode time to its own tfdt and takes its track from its own tfhd, so the
  // ids are 0, 0, 1, 1 and the dts run 1000, 1010, then 5000, 5030.
  const Bytes moof = cat({mfhd(1),                                                          //
                          traf({tfhd(0, 1), tfdt_v0(1000), trun(kDuration, 2, {10, 20})}),  //
                          traf({tfhd(0, 2), tfdt_v0(5000), trun(kDuration, 2, {30, 40})})});
  const auto samples = parse(moof, tracks);
  ASSERT_EQ(samples.size(), 4u);
  const uint32_t ids[] = {0, 0, 1, 1};
  const uint64_t dts[] = {1000, 1010, 5000, 5030};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(samples[i].track_id, ids[i]);
    EXPECT_EQ(samples[i].dts, dts[i]);
  }
}

TEST(MoofTrafs, NothingCarriesOverToTheNextTraf) {
  const FragmentTrackSetup tracks[] = {track(4, 0, 0, 0)};
  // The first traf sets duration 25, size 99 and non-sync in its tfhd. The second has only a trun,
  // and its samples get track 0, dts 0 and zero defaults that make them key, inheriting nothing
  // from the first.
  const Bytes moof = cat({traf({tfhd(0x38, 4, {25, 99, kNonSync}), tfdt_v0(1000),  //
                                trun(0, 2)}),
                          traf({trun(0, 2)})});
  const auto samples = parse(moof, tracks);
  ASSERT_EQ(samples.size(), 4u);
  EXPECT_EQ(samples[1].track_id, 3u);
  EXPECT_EQ(samples[1].dts, 1025u);
  EXPECT_EQ(samples[1].size, 99u);
  EXPECT_FALSE(samples[1].keyframe);
  // The second traf has no tfhd and no tfdt of its own.
  EXPECT_EQ(samples[2].track_id, 0u);
  EXPECT_EQ(samples[2].dts, 0u);
  EXPECT_EQ(samples[3].dts, 0u);
  EXPECT_EQ(samples[3].size, 0u);
  EXPECT_TRUE(samples[3].keyframe);
}

TEST(MoofTrafs, OtherChildrenAndTinyTrafsArePassedOver) {
  const Bytes moof =
      cat({mfhd(9), box("traf", {1, 2, 3, 4}), box("free", {}), box("traf", {}),
           traf({tfhd(0, 2), trun(kDuration, 1, {5})}), box("trun", full(0, kDuration, {1, 6}))});
  const auto samples = parse(moof);
  ASSERT_EQ(samples.size(), 1u);
  EXPECT_EQ(samples[0].duration, 5u);
  EXPECT_EQ(samples[0].track_id, 1u);
}

TEST(MoofTrafs, EmptyAndTruncatedMoof) {
  EXPECT_TRUE(parse({}).empty());
  Bytes moof = traf({tfhd(0, 1), trun(kDuration, 1, {5})});
  moof.pop_back();  // the traf now runs past the end: the walk ends there
  // The result is empty and no Fault is thrown: a child that runs past the end is not handled like
  // an undersized one.
  EXPECT_TRUE(parse(moof).empty());
}

// ---- bounds -----------------------------------------------------------------------------

TEST(MoofBounds, HugeCountWithoutPerSampleFieldsIsCapped) {
  const FragmentTrackSetup tracks[] = {track(1, 1, 2, 0)};
  // A count of 0xFFFFFFFF with no per-sample fields needs no record bytes, so only
  // kMaxFragmentSamples bounds it. The table's duration of 1 makes the last dts the cap minus one.
  const auto samples = parse(traf({tfhd(0, 1), trun(0, 0xFFFFFFFF)}), tracks);
  ASSERT_EQ(samples.size(), kMaxFragmentSamples);
  EXPECT_EQ(samples.back().dts, kMaxFragmentSamples - 1);
  EXPECT_EQ(samples.back().size, 2u);
}

TEST(MoofBounds, CapCoversTheWholeMoof) {
  // The first traf fills all but one slot. The second adds only its first sample (duration 1,
  // track 2 as id 1), and the third adds none, because the cap counts samples across the whole
  // moof.
  const Bytes moof = cat({traf({tfhd(0, 1), trun(0, kMaxFragmentSamples - 1)}),
                          traf({tfhd(0, 2), trun(kDuration, 3, {1, 2, 3})}),
                          traf({tfhd(0, 3), trun(0, 0xFFFFFFFF)})});
  const auto samples = parse(moof);
  ASSERT_EQ(samples.size(), kMaxFragmentSamples);
  EXPECT_EQ(samples.back().track_id, 1u);
  EXPECT_EQ(samples.back().duration, 1u);
}

TEST(MoofBounds, HugeCountIsCutToTheRecordsPresent) {
  struct Case {
    uint32_t flags;
    std::size_t expected;
  };
  // 24 bytes of records after the header fields in each case.
  const Case cases[] = {
      {kDuration, 6},
      {kDuration | kSize, 3},
      {kDuration | kSize | kFlags, 2},
      {kDuration | kSize | kFlags | kCto, 1},
      {kDataOffset | kFirstFlags | kDuration | kSize | kFlags | kCto, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    // The count 0xFFFFFFFF is far above what fits. Records of 4, 8, 12 and 16 bytes fit 6, 3, 2
    // and 1 times into the 24 bytes. In the last case, the data offset and first-sample flags
    // words come before those 24 bytes and belong to no record.
    Bytes payload = full(0, c.flags, {0xFFFFFFFF});
    if (c.flags & kDataOffset) put32(payload, 0);
    if (c.flags & kFirstFlags) put32(payload, 0);
    for (int i = 0; i < 6; ++i) put32(payload, 1);
    EXPECT_EQ(parse(traf({tfhd(0, 1), box("trun", payload)})).size(), c.expected);
  }
}

// ---- senc ------------------------------------------------------------------------------

// A senc payload with 8-byte IVs: record i has IV bytes all equal to ivs[i].
Bytes senc8(uint32_t count, std::initializer_list<uint8_t> ivs) {
  // After the full-box header and the count, each listed value fills one 8-byte IV. The flags are
  // 0, so no subsample data follows.
  Bytes out = full(0, 0, {count});
  for (uint8_t iv : ivs) out.insert(out.end(), 8, iv);
  return box("senc", out);
}

TEST(MoofSenc, RecordsAttachOnlyToTheirOwnTraf) {
  // Both tracks use 8-byte IVs. The first traf has no senc, so its samples carry no encryption.
  // The second traf's records attach to its own two samples in order, 0xA1 then 0xA2.
  const FragmentTrackSetup tracks[] = {track(1, 10, 0, 0, 8), track(2, 10, 0, 0, 8)};
  const Bytes moof =
      cat({traf({tfhd(0, 1), trun(0, 2)}), traf({tfhd(0, 2), senc8(2, {0xA1, 0xA2}), trun(0, 2)})});
  const auto samples = parse(moof, tracks);
  ASSERT_EQ(samples.size(), 4u);
  EXPECT_FALSE(samples[0].encryption);
  EXPECT_FALSE(samples[1].encryption);
  for (std::size_t i = 2; i < 4; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(samples[i].encryption);
    EXPECT_EQ(samples[i].encryption->iv_size, 8u);
    EXPECT_EQ(samples[i].encryption->iv[0], 0xA1 + (i - 2));
    EXPECT_EQ(samples[i].encryption->iv[7], 0xA1 + (i - 2));
    EXPECT_EQ(samples[i].track_id, 1u);
  }
}

TEST(MoofSenc, RecordsFollowSampleOrderAcrossTruns) {
  const FragmentTrackSetup tracks[] = {track(1, 10, 0, 0, 8)};
  // The senc comes after both truns, yet its three records map onto the three samples in order
  // across the truns, giving IV first bytes 1, 2 and 3.
  const auto samples =
      parse(traf({tfhd(0, 1), trun(0, 1), trun(0, 2), senc8(3, {0x01, 0x02, 0x03})}), tracks);
  ASSERT_EQ(samples.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(samples[i].encryption);
    EXPECT_EQ(samples[i].encryption->iv[0], i + 1);
  }
}

TEST(MoofSenc, FewerRecordsThanSamples) {
  const FragmentTrackSetup tracks[] = {track(1, 10, 0, 0, 8)};
  // Only the first sample gets a record; the other two carry no encryption at all.
  const auto samples = parse(traf({tfhd(0, 1), trun(0, 3), senc8(1, {0x55})}), tracks);
  ASSERT_EQ(samples.size(), 3u);
  ASSERT_TRUE(samples[0].encryption);
  EXPECT_EQ(samples[0].encryption->iv[0], 0x55);
  EXPECT_FALSE(samples[1].encryption);
  EXPECT_FALSE(samples[2].encryption);
}

TEST(MoofSenc, MoreRecordsThanSamples) {
  const FragmentTrackSetup tracks[] = {track(1, 10, 0, 0, 8)};
  // Surplus records are dropped; only as many records as there are samples are used.
  const auto samples = parse(traf({tfhd(0, 1), trun(0, 1), senc8(3, {0x01, 0x02, 0x03})}), tracks);
  ASSERT_EQ(samples.size(), 1u);
  ASSERT_TRUE(samples[0].encryption);
  EXPECT_EQ(samples[0].encryption->iv[0], 0x01);
}

TEST(MoofSenc, IvSizeComesFromTheTrafsTrack) {
  // The same bytes read as two 8-byte IVs for track 1, one 16-byte IV for track 2.
  const FragmentTrackSetup tracks[] = {track(1, 10, 0, 0, 8), track(2, 10, 0, 0, 16)};
  // For track 2 the 16 bytes form a single IV, eight 0x11 then eight 0x22. A second record would
  // need 16 more bytes, so sample 3 has none.
  const Bytes moof = cat({traf({tfhd(0, 1), trun(0, 2), senc8(2, {0x11, 0x22})}),
                          traf({tfhd(0, 2), trun(0, 2), senc8(2, {0x11, 0x22})})});
  const auto samples = parse(moof, tracks);
  ASSERT_EQ(samples.size(), 4u);
  ASSERT_TRUE(samples[1].encryption);
  EXPECT_EQ(samples[1].encryption->iv_size, 8u);
  EXPECT_EQ(samples[1].encryption->iv[0], 0x22);
  ASSERT_TRUE(samples[2].encryption);
  EXPECT_EQ(samples[2].encryption->iv_size, 16u);
  EXPECT_EQ(samples[2].encryption->iv[0], 0x11);
  EXPECT_EQ(samples[2].encryption->iv[15], 0x22);
  EXPECT_FALSE(samples[3].encryption);  // the second 16-byte record is not there
}

TEST(MoofSenc, SubsampleRangesAreCarried) {
  const FragmentTrackSetup tracks[] = {track(1, 10, 0, 0, 8)};
  // senc flag 0x000002 adds subsample data after each IV: a 16-bit entry count, then for each
  // entry a 16-bit clear byte count and a 32-bit protected byte count. Here the count of 2 gives
  // the entries (16, 256) and (5, 32).
  Bytes payload = full(0, 0x000002, {1});
  payload.insert(payload.end(), 8, 0x77);
  payload.insert(payload.end(), {0x00, 0x02, /*clear*/ 0x00, 0x10, /*protected*/ 0, 0, 1, 0,
                                 /*clear*/ 0x00, 0x05, /*protected*/ 0, 0, 0, 0x20});
  const auto samples = parse(traf({tfhd(0, 1), trun(0, 1), box("senc", payload)}), tracks);
  ASSERT_EQ(samples.size(), 1u);
  ASSERT_TRUE(samples[0].encryption);
  ASSERT_EQ(samples[0].encryption->subsamples.size(), 2u);
  EXPECT_EQ(samples[0].encryption->subsamples[0].clear_bytes, 0x10);
  EXPECT_EQ(samples[0].encryption->subsamples[0].protected_bytes, 0x100u);
  EXPECT_EQ(samples[0].encryption->subsamples[1].clear_bytes, 5);
  EXPECT_EQ(samples[0].encryption->subsamples[1].protected_bytes, 0x20u);
}

TEST(MoofSenc, UnknownTrackReadsWithoutIv) {
  // No tracks entry for track 9: IV size 0, so the records carry nothing but
  // still say the samples are encrypted.
  const auto samples = parse(traf({tfhd(0, 9), trun(0, 2), senc8(2, {})}));
  ASSERT_EQ(samples.size(), 2u);
  for (const FragmentSample& s : samples) {
    ASSERT_TRUE(s.encryption);
    EXPECT_EQ(s.encryption->iv_size, 0u);
    EXPECT_TRUE(s.encryption->subsamples.empty());
  }
}

TEST(MoofSenc, SencWithoutSamplesIsHarmless) {
  const FragmentTrackSetup tracks[] = {track(1, 10, 0, 0, 8)};
  // The senc's two records find no samples to attach to, and the result is empty rather than a
  // Fault.
  EXPECT_TRUE(parse(traf({tfhd(0, 1), senc8(2, {0x01, 0x02})}), tracks).empty());
}

// ---- malformed boxes ----------------------------------------------------------------

TEST(MoofMalformed, UndersizedBoxesAreFaults) {
  struct Case {
    const char* name;
    Bytes moof;
  };
  // Each case holds a box whose declared size is below its header size: 4 or 7 against 8 bytes, or
  // a size field of 1 that selects a 64-bit size of 15 against a 16-byte header. Undersized trun,
  // tfhd, tfdt and senc boxes, trafs, and other moof children all throw.
  const Case cases[] = {
      {"trun size 4", traf({tfhd(0, 1), undersized_box("trun", 4)})},
      {"trun size 0 largesize",
       traf({tfhd(0, 1), cat({{0, 0, 0, 1, 't', 'r', 'u', 'n'}, {0, 0, 0, 0, 0, 0, 0, 15}})})},
      {"tfhd size 7", traf({undersized_box("tfhd", 7), trun(kDuration, 1, {1})})},
      {"tfdt size 7", traf({tfhd(0, 1), undersized_box("tfdt", 7), trun(kDuration, 1, {1})})},
      {"senc size 4", traf({tfhd(0, 1), trun(kDuration, 1, {1}), undersized_box("senc", 4)})},
      {"moof child size 4", cat({mfhd(1), undersized_box("free", 4)})},
      {"traf size 4", cat({undersized_box("traf", 4), Bytes(4, 0)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(parse(c.moof), Fault);
  }
}

TEST(MoofMalformed, UndersizedOtherTrafChildIsPassedOver) {
  // An undersized traf child of a type not used for samples (sbgp here) is passed over, unlike the
  // undersized trun, tfhd, tfdt and senc above, and the trun's sample survives.
  const auto samples =
      parse(traf({tfhd(0, 1), trun(kDuration, 1, {1}), undersized_box("sbgp", 4)}));
  ASSERT_EQ(samples.size(), 1u);
  EXPECT_EQ(samples[0].duration, 1u);
}

}  // namespace
}  // namespace vantorel
