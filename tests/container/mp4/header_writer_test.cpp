/*
 * Tests the header writer. write_ftyp and write_moov turn a list of Mp4TrackInfo into ftyp and
 * moov bytes: every track gets empty sample tables, and mvex gets one trex per track. Expected
 * boxes are built with the test box helpers and compared byte for byte, or the output is walked
 * back through only_box, children, traks_of and sample_entry_of to reach single fields. Tracks are
 * named by a key that is written as key+1. Codec configurations are checked both as given and as
 * the writer builds them, and some tests also hand the output to ffprobe and to the demuxer's
 * parse_moov.
 */
#include "container/mp4/header_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/fault.h"
#include "container/mp4/box.h"
#include "container/mp4/esds.h"
#include "container/mp4/moov.h"
#include "support/ffmpeg.h"
#include "support/mp4_boxes.h"

namespace vantorel {
namespace {

using test::box;
using test::Bytes;
using test::cat;
using test::full_box;
using test::u32s;

// ---------------------------------------------------------------------------
// Building tracks and expected bytes

SharedBytes shared(const Bytes& bytes) { return SharedBytes::copy_of(bytes); }
// Copies the bytes into a vector, so they can be compared with EXPECT_EQ and outlive the buffer
// they came from.
Bytes bytes_of(std::span<const uint8_t> span) { return Bytes(span.begin(), span.end()); }
Bytes bytes_of(const SharedBytes& b) { return bytes_of(b.span()); }

Bytes zeros(std::size_t count) { return Bytes(count, 0); }
Bytes be16s(std::initializer_list<uint16_t> values) {
  Bytes out;
  for (uint16_t v : values) test::put16(out, v);
  return out;
}
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }
// The identity matrix in fixed point: 1.0 is 0x00010000 in the 16.16 entries and 0x40000000 in the
// last entry, which is 2.30.
const Bytes kUnityMatrix = u32s({0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000});

// Video track with a 1/90000 time base; an empty config lets the writer supply its per-codec
// default.
Mp4TrackInfo video_track(Mp4CodecKind kind, uint32_t id, uint32_t width, uint32_t height,
                         Bytes config = {}) {
  return Mp4TrackInfo{.codec_config = shared(config),
                      .time_base_num = 1,
                      .time_base_den = 90000,
                      .track_id = id,
                      .width = width,
                      .height = height,
                      .codec = kind};
}

// Audio track whose time base denominator is the sample rate, or 48000 when the rate is 0; a
// channel count of 0 is passed through as given.
Mp4TrackInfo audio_track(Mp4CodecKind kind, uint32_t id, Bytes config, uint32_t sample_rate = 0,
                         uint16_t channels = 0) {
  return Mp4TrackInfo{.codec_config = shared(config),
                      .time_base_num = 1,
                      .time_base_den = sample_rate == 0 ? 48000 : sample_rate,
                      .track_id = id,
                      .codec = kind,
                      .sample_rate = sample_rate,
                      .channels = channels};
}

// ---------------------------------------------------------------------------
// Reading what was written

Bytes ftyp_bytes(std::span<const Mp4TrackInfo> tracks) {
  MallocBuffer out;
  write_ftyp(out, tracks);
  return bytes_of(out.span());
}

Bytes moov_bytes(std::span<const Mp4TrackInfo> tracks) {
  MallocBuffer out;
  write_moov(out, tracks);
  return bytes_of(out.span());
}

// The payload of the single box that makes up `bytes`, checked to be of
// `type` and to fill `bytes` exactly.
std::span<const uint8_t> only_box(std::span<const uint8_t> bytes, std::string_view type) {
  BoxWalker walker(bytes);
  const auto first = walker.next();
  EXPECT_TRUE(first.has_value());
  // On failure this returns an empty span, so callers' later assertions fail instead of reading
  // past the data.
  if (!first) return {};
  EXPECT_EQ(fourcc_text(first->type), type);
  EXPECT_FALSE(walker.next().has_value()) << "more than one box";
  EXPECT_EQ(walker.end(), BoxWalker::End::Exhausted);
  return first->payload;
}

struct Child {
  std::string type;
  std::span<const uint8_t> payload;
};

// The boxes that make up `range`, which they must fill exactly.
std::vector<Child> children(std::span<const uint8_t> range) {
  std::vector<Child> out;
  BoxWalker walker(range);
  std::size_t used = 0;
  while (auto b = walker.next()) {
    out.push_back({fourcc_text(b->type), b->payload});
    // Each box is counted with an 8-byte header, so the total matches the range only when every
    // box uses the compact size form.
    used += b->payload.size() + 8;
  }
  EXPECT_EQ(walker.end(), BoxWalker::End::Exhausted);
  EXPECT_EQ(used, range.size()) << "boxes do not fill their parent";
  return out;
}

std::vector<std::string> types_of(const std::vector<Child>& boxes) {
  std::vector<std::string> out;
  for (const Child& c : boxes) out.push_back(c.type);
  return out;
}

// The payloads of the moov's "trak" boxes, in order.
std::vector<std::span<const uint8_t>> traks_of(std::span<const uint8_t> moov_payload) {
  std::vector<std::span<const uint8_t>> out;
  for (const Child& c : children(moov_payload)) {
    if (c.type == "trak") out.push_back(c.payload);
  }
  return out;
}

struct SampleEntryBox {
  std::string type;
  std::span<const uint8_t> body;
  std::size_t size = 0;
};

// The single sample entry in a trak's "stsd".
SampleEntryBox sample_entry_of(std::span<const uint8_t> trak) {
  const auto stsd = find_box(trak, fourcc("stsd"));
  EXPECT_TRUE(stsd.has_value());
  if (!stsd || stsd->size() < 8) return {};
  // The stsd payload begins with zero version/flags and an entry count of 1. The size below adds
  // the 8-byte header back, so it can be compared with a whole written entry.
  EXPECT_EQ(bytes_of(stsd->first(8)), u32s({0, 1}));
  const auto entries = children(stsd->subspan(8));
  EXPECT_EQ(entries.size(), 1u);
  if (entries.empty()) return {};
  return {entries[0].type, entries[0].payload, entries[0].payload.size() + 8};
}

// The boxes after the fixed fields of a sample entry: 78 bytes for video, 28
// for audio.
std::vector<Child> entry_children(const SampleEntryBox& entry, std::size_t fixed) {
  EXPECT_GE(entry.body.size(), fixed);
  if (entry.body.size() < fixed) return {};
  // The fixed fields are 78 bytes for video and 28 for audio; everything after them must be whole
  // child boxes.
  return children(entry.body.subspan(fixed));
}

uint16_t be16_at(std::span<const uint8_t> p, std::size_t at) {
  // Big-endian reads inside a span; callers keep at+1 (or at+3) in range.
  return uint16_t(p[at] << 8 | p[at + 1]);
}
uint32_t be32_at(std::span<const uint8_t> p, std::size_t at) {
  return uint32_t(be16_at(p, at)) << 16 | be16_at(p, at + 2);
}

// ---------------------------------------------------------------------------
// ftyp and mvhd

TEST(HeaderWriter, FtypNamesTheFirstVideoCodecAmongItsBrands) {
  using K = Mp4CodecKind;
  struct Case {
    const char* name;
    std::vector<K> kinds;
    std::optional<std::string> video_brand;
  };
  const Case cases[] = {
      {"no tracks", {}, std::nullopt},
      {"audio only", {K::Aac, K::Opus}, std::nullopt},
      {"aac then hevc", {K::Aac, K::Hevc}, "hvc1"},
      {"first video wins", {K::Opus, K::H264, K::Av1}, "avc1"},
      {"av1", {K::Av1}, "av01"},
      {"vp9 after audio", {K::Aac, K::Vp9, K::Hevc}, "vp09"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Mp4TrackInfo> tracks;
    // Only the codec kind matters to ftyp.
    for (K kind : c.kinds) tracks.push_back(Mp4TrackInfo{.codec = kind});
    Bytes compatible = cat({text("isom"), text("iso2")});
    if (c.video_brand) compatible = cat({compatible, text(*c.video_brand)});
    // Major brand isom and minor version 0x200, then isom, iso2, the first video track's brand if
    // there is one, and mp41. Each brand is 4 bytes, so the box grows from 28 to 32.
    const Bytes expected =
        box("ftyp", cat({text("isom"), u32s({0x200}), compatible, text("mp41")}));
    EXPECT_EQ(expected.size(), c.video_brand ? 32u : 28u);
    EXPECT_EQ(ftyp_bytes(tracks), expected);
  }
}

Bytes expected_mvhd(uint32_t next_track_id) {
  // mvhd version 0 has zero times, timescale 1000, zero duration, rate 1.0 and volume 1.0, then
  // reserved bytes, the matrix and pre-defined words, and the next track ID last:
  // 8+4+16+4+2+10+36+24+4 = 108 bytes.
  return full_box("mvhd", 0, 0,
                  cat({u32s({0, 0, 1000, 0, 0x00010000}), be16s({0x0100}), zeros(10), kUnityMatrix,
                       zeros(24), u32s({next_track_id})}));
}

TEST(HeaderWriter, MovieWithoutTracksHasHeaderAndEmptyMvex) {
  // With no tracks the next track ID is 1 and mvex is written empty.
  const Bytes expected = box("moov", cat({expected_mvhd(1), box("mvex", {})}));
  EXPECT_EQ(expected_mvhd(1).size(), 108u);
  EXPECT_EQ(moov_bytes({}), expected);
}

TEST(HeaderWriter, NextTrackIdFollowsTheLargestKey) {
  struct Case {
    std::vector<uint32_t> ids;
    uint32_t next;
  };
  // The next ID is the largest key plus 2, because each key is written as key+1, and it is held at
  // 0xFFFFFFFF. Examples: {0} gives 2; {7, 2} gives 9; 0xFFFFFFFD gives exactly 0xFFFFFFFF;
  // 0xFFFFFFFE would pass it and stays there.
  const Case cases[] = {
      {{0}, 2},
      {{7, 2}, 9},
      {{2, 7, 3}, 9},
      {{0xFFFFFFFD, 3}, 0xFFFFFFFF},
      {{0xFFFFFFFE}, 0xFFFFFFFF},  // key 0xFFFFFFFF has no successor
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.ids));
    std::vector<Mp4TrackInfo> tracks;
    for (uint32_t id : c.ids) tracks.push_back(audio_track(Mp4CodecKind::Aac, id, {0x12, 0x10}));
    const Bytes moov = moov_bytes(tracks);
    const auto mvhd = find_box(moov, fourcc("mvhd"));
    ASSERT_TRUE(mvhd.has_value());
    const Bytes expected = expected_mvhd(c.next);
    // The found mvhd payload is compared with the expected box minus its 8-byte header.
    EXPECT_EQ(bytes_of(*mvhd), bytes_of(std::span(expected).subspan(8)));
    // Every trex names its track by key, in list order.
    const auto mvex = find_box(moov, fourcc("mvex"));
    ASSERT_TRUE(mvex.has_value());
    const auto trexes = children(*mvex);
    ASSERT_EQ(trexes.size(), c.ids.size());
    for (std::size_t i = 0; i < trexes.size(); ++i) {
      EXPECT_EQ(trexes[i].type, "trex");
      // Each trex holds zero version/flags, track ID key+1, description index 1, and zero default
      // duration, size and flags.
      EXPECT_EQ(bytes_of(trexes[i].payload), u32s({0, c.ids[i] + 1, 1, 0, 0, 0}));
    }
  }
}

// ---------------------------------------------------------------------------
// Whole movies, byte for byte

Bytes expected_dinf() {
  // One url entry with flags 1, the self-contained flag, so the media data is in the same file.
  return box("dinf", full_box("dref", 0, 0, cat({u32s({1}), full_box("url ", 0, 1, {})})));
}

Bytes expected_stbl(const Bytes& entry) {
  // Every track has one sample entry and empty stts, stsc and stco, plus an stsz with sample size
  // 0 and count 0.
  return box("stbl",
             cat({full_box("stsd", 0, 0, cat({u32s({1}), entry})),
                  full_box("stts", 0, 0, u32s({0})), full_box("stsc", 0, 0, u32s({0})),
                  full_box("stco", 0, 0, u32s({0})), full_box("stsz", 0, 0, u32s({0, 0}))}));
}

TEST(HeaderWriter, VideoTrackByteForByte) {
  const Bytes avcc = {0x01, 0x64, 0x00, 0x28, 0xFF, 0xE1, 0x00, 0x02,
                      0x67, 0x64, 0x01, 0x00, 0x02, 0x68, 0xEE};
  // Key 4 becomes tkhd track ID 5 and mvhd next ID 6; the 1001/30000 time base gives mdhd
  // timescale 30000.
  Mp4TrackInfo track = video_track(Mp4CodecKind::H264, 4, 1920, 1080, avcc);
  track.time_base_num = 1001;
  track.time_base_den = 30000;

  // tkhd version 0, flags 7, zero times and duration, zero layer, group and volume, and the
  // picture size in 16.16: 1920<<16 = 0x07800000, 1080<<16 = 0x04380000.
  const Bytes tkhd = full_box("tkhd", 0, 7,
                              cat({u32s({0, 0, 5, 0, 0}), zeros(8), be16s({0, 0, 0, 0}),
                                   kUnityMatrix, u32s({0x07800000, 0x04380000})}));
  // mdhd holds zero times, the timescale, zero duration, language 0x55C4 and a zero pre-defined
  // word.
  const Bytes mdhd = full_box("mdhd", 0, 0, cat({u32s({0, 0, 30000, 0}), be16s({0x55C4, 0})}));
  const Bytes hdlr = full_box(
      "hdlr", 0, 0, cat({u32s({0}), text("vide"), zeros(12), text("VideoHandler"), zeros(1)}));
  const Bytes vmhd = full_box("vmhd", 0, 1, zeros(8));
  // 78 fixed bytes: reserved, data reference index 1, pre-defined and reserved fields, 1920x1080,
  // 72 dpi both ways (0x00480000), reserved, frame count 1, a blank 32-byte compressor name, depth
  // 0x0018 and pre-defined -1.
  const Bytes entry_fixed =
      cat({zeros(6), be16s({1, 0, 0}), zeros(12), be16s({1920, 1080}),
           u32s({0x00480000, 0x00480000, 0}), be16s({1}), zeros(32), be16s({0x0018, 0xFFFF})});
  const Bytes entry = box("avc1", cat({entry_fixed, box("avcC", avcc)}));
  EXPECT_EQ(tkhd.size(), 92u);
  EXPECT_EQ(mdhd.size(), 32u);
  EXPECT_EQ(hdlr.size(), 45u);
  EXPECT_EQ(vmhd.size(), 20u);
  EXPECT_EQ(expected_dinf().size(), 36u);
  // 8 header bytes, 78 fixed, 8 for avcC's header, then the configuration.
  EXPECT_EQ(entry.size(), 86u + 8 + avcc.size());

  const Bytes trak = box(
      "trak",
      cat({tkhd,
           box("mdia", cat({mdhd, hdlr,
                            box("minf", cat({vmhd, expected_dinf(), expected_stbl(entry)}))}))}));
  const Bytes expected = box(
      "moov",
      cat({expected_mvhd(6), trak, box("mvex", full_box("trex", 0, 0, u32s({5, 1, 0, 0, 0})))}));
  const Mp4TrackInfo tracks[] = {track};
  EXPECT_EQ(moov_bytes(tracks), expected);
}

TEST(HeaderWriter, AacTrackByteForByte) {
  // Picture sizes on an audio track are not written.
  Mp4TrackInfo track = audio_track(Mp4CodecKind::Aac, 0, {0x12, 0x10}, 44100, 2);
  // A picture size is set on purpose, to show that an audio tkhd still carries zero width and
  // height.
  track.width = 1920;
  track.height = 1080;

  // Audio tkhd with volume 0x0100 (1.0); key 0 becomes track ID 1, so mvhd names 2 next.
  const Bytes tkhd = full_box(
      "tkhd", 0, 7,
      cat({u32s({0, 0, 1, 0, 0}), zeros(8), be16s({0, 0, 0x0100, 0}), kUnityMatrix, u32s({0, 0})}));
  const Bytes mdhd = full_box("mdhd", 0, 0, cat({u32s({0, 0, 44100, 0}), be16s({0x55C4, 0})}));
  const Bytes hdlr = full_box(
      "hdlr", 0, 0, cat({u32s({0}), text("soun"), zeros(12), text("SoundHandler"), zeros(1)}));
  // smhd holds version/flags plus a zero balance and reserved field: 16 bytes.
  const Bytes smhd = full_box("smhd", 0, 0, zeros(4));
  // ES_ID 1 (the key of id 0), sizes 25, 17 and 2.
  const Bytes esds = full_box("esds", 0, 0, {0x03, 25,   0x00, 0x01, 0x00,                    //
                                             0x04, 17,   0x40, 0x15, 0x00, 0x00, 0x00,        //
                                             0x00, 0x01, 0xF4, 0x00, 0x00, 0x01, 0xF4, 0x00,  //
                                             0x05, 2,    0x12, 0x10,                          //
                                             0x06, 1,    0x02});
  // 28 fixed bytes: reserved, reference index 1, reserved, 2 channels, 16-bit samples, zero
  // pre-defined and reserved, and 44100 in 16.16. The esds follows, giving 8+28+39 = 75.
  const Bytes entry =
      box("mp4a",
          cat({zeros(6), be16s({1}), zeros(8), be16s({2, 16, 0, 0}), u32s({44100u << 16}), esds}));
  EXPECT_EQ(smhd.size(), 16u);
  EXPECT_EQ(esds.size(), 39u);
  EXPECT_EQ(entry.size(), 75u);

  const Bytes trak = box(
      "trak",
      cat({tkhd,
           box("mdia", cat({mdhd, hdlr,
                            box("minf", cat({smhd, expected_dinf(), expected_stbl(entry)}))}))}));
  const Bytes expected = box(
      "moov",
      cat({expected_mvhd(2), trak, box("mvex", full_box("trex", 0, 0, u32s({1, 1, 0, 0, 0})))}));
  const Mp4TrackInfo tracks[] = {track};
  EXPECT_EQ(moov_bytes(tracks), expected);

  // write_minf alone gives the minf contents.
  MallocBuffer minf;
  // Called with true as its first argument, write_minf writes only the minf payload (vmhd/smhd,
  // dinf, stbl), without the minf header.
  write_minf(true, track, minf);
  EXPECT_EQ(bytes_of(minf.span()), cat({smhd, expected_dinf(), expected_stbl(entry)}));
}

// ---------------------------------------------------------------------------
// Track fields

TEST(HeaderWriter, MediaTimescaleFromTheTimeBase) {
  struct Case {
    uint64_t num;
    uint32_t den;
    uint32_t timescale;
  };
  // The cases show den/num when num divides den evenly (1000/10^9 gives 10^6, 2/50 gives 25) and
  // den unchanged otherwise (1001/30000 gives 30000, 3/1000 gives 1000).
  const Case cases[] = {
      {1, 48000, 48000},
      {1001, 30000, 30000},
      {1000, 1000000000, 1000000},
      {2, 50, 25},
      {3, 1000, 1000},
      {1, 1, 1},
      {1, 0xFFFFFFFF, 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.num) + "/" + std::to_string(c.den));
    Mp4TrackInfo track = video_track(Mp4CodecKind::Vp9, 0, 64, 64);
    track.time_base_num = c.num;
    track.time_base_den = c.den;
    const Mp4TrackInfo tracks[] = {track};
    const Bytes moov = moov_bytes(tracks);
    const auto mdhd = find_box(moov, fourcc("mdhd"));
    ASSERT_TRUE(mdhd.has_value());
    // The mdhd payload holds version/flags, then creation and modification times, so the timescale
    // is at byte 12.
    EXPECT_EQ(be32_at(*mdhd, 12), c.timescale);
  }
}

TEST(HeaderWriter, PictureSizeInTrackHeaderAndSampleEntry) {
  struct Case {
    uint32_t width, height;
    uint32_t tkhd_width, tkhd_height;
    uint16_t entry_width, entry_height;
  };
  // In the last case, 70000 = 0x11170 keeps 0x1170 in tkhd, giving 0x11700000, and height 0x10001
  // keeps 1, while both entry fields clamp to 65535.
  const Case cases[] = {
      {1920, 1080, 0x07800000, 0x04380000, 1920, 1080},
      {0, 0, 0, 0, 0, 0},
      {65535, 1, 0xFFFF0000, 0x00010000, 65535, 1},
      // Too wide for either field: the entry holds at 65535, tkhd keeps the
      // low 16 bits.
      {70000, 0x10001, 0x11700000, 0x00010000, 65535, 65535},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const Mp4TrackInfo tracks[] = {video_track(Mp4CodecKind::Hevc, 0, c.width, c.height)};
    const Bytes moov = moov_bytes(tracks);
    const auto tkhd = find_box(moov, fourcc("tkhd"));
    ASSERT_TRUE(tkhd.has_value());
    // A version-0 tkhd payload is 84 bytes: volume at 36, width at 76, height at 80.
    ASSERT_EQ(tkhd->size(), 84u);
    EXPECT_EQ(be32_at(*tkhd, 76), c.tkhd_width);
    EXPECT_EQ(be32_at(*tkhd, 80), c.tkhd_height);
    EXPECT_EQ(be16_at(*tkhd, 36), 0);  // video tracks are silent
    const SampleEntryBox entry = sample_entry_of(traks_of(only_box(moov, "moov"))[0]);
    ASSERT_GE(entry.body.size(), 28u);
    // Width and height sit at 24 and 26 in the entry body, after 6 reserved bytes, the reference
    // index and 16 pre-defined/reserved bytes.
    EXPECT_EQ(be16_at(entry.body, 24), c.entry_width);
    EXPECT_EQ(be16_at(entry.body, 26), c.entry_height);
  }
}

TEST(HeaderWriter, VideoConfigurationBoxes) {
  using K = Mp4CodecKind;
  struct Case {
    const char* name;
    K kind;
    Bytes config;
    std::string entry_type;
    std::string config_type;
    Bytes written;
  };
  const Bytes vpcc = {0x01, 0x00, 0x00, 0x00, 0x02, 0x1F, 0x80, 0x02, 0x02, 0x02, 0x00, 0x00};
  // Empty configs get a fixed per-codec default; given configs, vpcC's leading version and flags
  // included, are written unchanged.
  const Case cases[] = {
      {"h264 default",
       K::H264,
       {},
       "avc1",
       "avcC",
       {0x01, 0x42, 0x00, 0x1E, 0xFF, 0xE1, 0x00, 0x00, 0x01, 0x00, 0x00}},
      {"hevc default", K::Hevc, {}, "hvc1", "hvcC", {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                     0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x00, 0xFC,
                                                     0xFC, 0xF8, 0xF8, 0x00, 0x00, 0x03, 0x00}},
      {"av1 default is 4:2:0", K::Av1, {}, "av01", "av1C", {0x81, 0x00, 0x0C, 0x00}},
      {"vp9 default",
       K::Vp9,
       {},
       "vp09",
       "vpcC",
       {0x01, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x82, 0x02, 0x02, 0x02, 0x00, 0x00}},
      {"h264 given", K::H264, {0x01, 0x02, 0x03}, "avc1", "avcC", {0x01, 0x02, 0x03}},
      {"av1 given",
       K::Av1,
       {0x81, 0x08, 0x0C, 0x00, 0x0A},
       "av01",
       "av1C",
       {0x81, 0x08, 0x0C, 0x00, 0x0A}},
      {"vp9 given with its version and flags", K::Vp9, vpcc, "vp09", "vpcC", vpcc},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Mp4TrackInfo tracks[] = {video_track(c.kind, 0, 320, 240, c.config)};
    const Bytes moov = moov_bytes(tracks);
    const SampleEntryBox entry = sample_entry_of(traks_of(only_box(moov, "moov"))[0]);
    EXPECT_EQ(entry.type, c.entry_type);
    // 8 header bytes, 78 fixed bytes, 8 for the config box header, then the written bytes.
    EXPECT_EQ(entry.size, 86u + 8 + c.written.size());
    const auto boxes = entry_children(entry, 78);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].type, c.config_type);
    EXPECT_EQ(bytes_of(boxes[0].payload), c.written);
  }
}

// ---------------------------------------------------------------------------
// AAC

struct AudioEntryFields {
  uint16_t channels = 0;
  uint32_t rate_field = 0;
};

AudioEntryFields audio_fields(const SampleEntryBox& entry) {
  EXPECT_GE(entry.body.size(), 28u);
  if (entry.body.size() < 28) return {};
  EXPECT_EQ(bytes_of(entry.body.first(16)), cat({zeros(6), be16s({1}), zeros(8)}));
  EXPECT_EQ(be16_at(entry.body, 18), 16);  // samplesize
  EXPECT_EQ(be32_at(entry.body, 20), 0u);
  return {be16_at(entry.body, 16), be32_at(entry.body, 24)};
}

TEST(HeaderWriter, AacChannelsRateAndConfiguration) {
  struct Case {
    const char* name;
    Bytes config;
    uint32_t sample_rate;
    uint16_t channels;
    uint32_t timescale;
    Bytes asc;  // as the esds carries it
    uint16_t entry_channels;
    uint32_t entry_rate;
  };
  // The entry's channels and rate follow the configuration when it can be read; otherwise they
  // fall back to the track's own fields, then to 2 channels and the time base denominator as the
  // rate. A rate above 65535 cannot fit 16.16, so the 96000 case leaves the field 0.
  const Case cases[] = {
      {"given config", {0x12, 0x10}, 0, 0, 44100, {0x12, 0x10}, 2, 44100},
      {"config wins over the track", {0x11, 0x88}, 22050, 2, 48000, {0x11, 0x88}, 1, 48000},
      {"48 kHz mono built", {}, 48000, 1, 48000, {0x11, 0x88}, 1, 48000},
      {"nothing known", {}, 0, 0, 1000, {0x12, 0x10}, 2, 44100},
      {"96 kHz rate does not fit the entry", {}, 96000, 2, 96000, {0x10, 0x10}, 2, 0},
      {"rate without an index", {}, 50000, 2, 50000, {0x17, 0x80, 0x61, 0xA8, 0x10}, 2, 50000},
      {"configuration 7 is 8 channels", {0x11, 0xB8}, 0, 0, 48000, {0x11, 0xB8}, 8, 48000},
      {"8 channels as configuration 7", {}, 48000, 8, 48000, {0x11, 0xB8}, 8, 48000},
      {"12 channels as configuration 0", {}, 48000, 12, 48000, {0x11, 0x80}, 12, 48000},
      {"configuration 0 takes the track's count",
       {0x12, 0x00},
       0,
       6,
       44100,
       {0x12, 0x00},
       6,
       44100},
      {"configuration 0 and no count", {0x12, 0x00}, 0, 0, 44100, {0x12, 0x00}, 2, 44100},
      {"escaped object type", {0xF9, 0x46, 0x40}, 0, 0, 48000, {0xF9, 0x46, 0x40}, 2, 48000},
      {"truncated config", {0x12}, 22050, 1, 22050, {0x12}, 1, 22050},
      {"truncated config, nothing known", {0x12}, 0, 0, 32000, {0x12}, 2, 32000},
      {"index without a rate", {0x16, 0x90}, 0, 0, 32000, {0x16, 0x90}, 2, 32000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mp4TrackInfo track = audio_track(Mp4CodecKind::Aac, 3, c.config, c.sample_rate, c.channels);
    // The time base is overridden so the mdhd timescale can differ from the sample rate, as in the
    // nothing-known case (1000).
    track.time_base_den = c.timescale;
    const Mp4TrackInfo tracks[] = {track};
    const Bytes moov = moov_bytes(tracks);
    const SampleEntryBox entry = sample_entry_of(traks_of(only_box(moov, "moov"))[0]);
    EXPECT_EQ(entry.type, "mp4a");
    const AudioEntryFields fields = audio_fields(entry);
    EXPECT_EQ(fields.channels, c.entry_channels);
    EXPECT_EQ(fields.rate_field, c.entry_rate << 16);
    const auto boxes = entry_children(entry, 28);
    ASSERT_EQ(boxes.size(), 1u);
    ASSERT_EQ(boxes[0].type, "esds");
    const auto asc = esds_decoder_specific_info(boxes[0].payload);
    ASSERT_TRUE(asc.has_value());
    EXPECT_EQ(bytes_of(*asc), c.asc);
    // The esds payload is 4 bytes of version/flags, then a tag and one size byte, putting ES_ID at
    // byte 6; key 3 gives 4.
    EXPECT_EQ(be16_at(boxes[0].payload, 6), 4) << "ES_ID is the track key";
  }
}

// One descriptor as read back: tag, how many bytes its size took, its body.
struct ReadDescriptor {
  uint8_t tag = 0;
  std::size_t size_bytes = 0;
  std::span<const uint8_t> body;
};

// The size is big-endian, 7 bits per byte, with the high bit meaning more bytes follow, up to 4
// bytes; 0x81 0x03 reads 131. Missing bytes, a fifth size byte, or a body running past the end all
// give nullopt.
std::optional<ReadDescriptor> read_descriptor(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return std::nullopt;
  ReadDescriptor out{bytes[0], 0, {}};
  std::size_t size = 0;
  std::size_t at = 1;
  while (true) {
    if (at >= bytes.size() || out.size_bytes == 4) return std::nullopt;
    const uint8_t b = bytes[at++];
    ++out.size_bytes;
    size = size << 7 | (b & 0x7F);
    if ((b & 0x80) == 0) break;
  }
  if (size > bytes.size() - at) return std::nullopt;
  out.body = bytes.subspan(at, size);
  return out;
}

// The fewest size bytes needed: one below 2^7, two below 2^14, three below 2^21, four beyond.
std::size_t size_field_length(std::size_t size) {
  return size < 0x80 ? 1 : size < 0x4000 ? 2 : size < 0x200000 ? 3 : 4;
}

TEST(HeaderWriter, EsdsDescriptorSizesGrowPast127) {
  // 108 bytes makes the DecoderConfigDescriptor 123 bytes (one size byte)
  // but the ES_Descriptor 131 (two).
  for (std::size_t n : {1u, 108u, 110u, 111u, 127u, 128u, 300u, 16383u, 16384u, 20000u}) {
    SCOPED_TRACE(n);
    Bytes config(n);
    // Varied byte values, so a shifted or truncated copy fails the comparison. The lengths
    // straddle the one- and two-byte limits at each nesting level.
    for (std::size_t i = 0; i < n; ++i) config[i] = uint8_t(i * 7 + 1);
    const Mp4TrackInfo tracks[] = {audio_track(Mp4CodecKind::Aac, 0, config, 44100, 2)};
    const Bytes moov = moov_bytes(tracks);
    const auto boxes = entry_children(sample_entry_of(traks_of(only_box(moov, "moov"))[0]), 28);
    ASSERT_EQ(boxes.size(), 1u);
    const auto esds = boxes[0].payload;
    ASSERT_GT(esds.size(), 4u);
    // esds version and flags are zero.
    EXPECT_EQ(bytes_of(esds.first(4)), zeros(4));

    const auto es = read_descriptor(esds.subspan(4));
    ASSERT_TRUE(es.has_value());
    EXPECT_EQ(es->tag, 0x03);
    EXPECT_EQ(4 + 1 + es->size_bytes + es->body.size(), esds.size()) << "ES_Descriptor fills esds";
    EXPECT_EQ(es->size_bytes, size_field_length(es->body.size()));
    ASSERT_GT(es->body.size(), 3u);
    // ES_ID 1 for key 0, followed by a zero flags byte.
    EXPECT_EQ(bytes_of(es->body.first(3)), Bytes({0x00, 0x01, 0x00}));

    const auto dcd = read_descriptor(es->body.subspan(3));
    ASSERT_TRUE(dcd.has_value());
    EXPECT_EQ(dcd->tag, 0x04);
    EXPECT_EQ(dcd->size_bytes, size_field_length(dcd->body.size()));
    const Bytes sl = {0x06, 0x01, 0x02};
    // The ES body is ES_ID and flags (3), the DecoderConfigDescriptor with its tag and size bytes,
    // then the SL descriptor {6, 1, 2}.
    EXPECT_EQ(3 + 1 + dcd->size_bytes + dcd->body.size() + sl.size(), es->body.size());
    EXPECT_EQ(bytes_of(es->body.last(3)), sl);
    ASSERT_GT(dcd->body.size(), 13u);
    // 13 fixed bytes: object type 0x40, stream-type byte 0x15, a zero 3-byte buffer size, and the
    // two 32-bit bitrates.
    EXPECT_EQ(bytes_of(dcd->body.first(13)),
              Bytes({0x40, 0x15, 0, 0, 0, 0x00, 0x01, 0xF4, 0x00, 0x00, 0x01, 0xF4, 0x00}));

    const auto info = read_descriptor(dcd->body.subspan(13));
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->tag, 0x05);
    EXPECT_EQ(info->size_bytes, size_field_length(n));
    // The DecoderSpecificInfo is the last thing in the DecoderConfigDescriptor, and it holds
    // exactly the configuration.
    EXPECT_EQ(13 + 1 + info->size_bytes + n, dcd->body.size());
    EXPECT_EQ(bytes_of(info->body), config);

    // The demuxer's own reader agrees.
    const auto asc = esds_decoder_specific_info(esds);
    ASSERT_TRUE(asc.has_value());
    EXPECT_EQ(bytes_of(*asc), config);
  }
}

// ---------------------------------------------------------------------------
// Opus

// An Ogg identification header with little-endian fields.
Bytes opus_head(uint8_t channels, uint16_t pre_skip, uint32_t rate, uint16_t gain, uint8_t family,
                const Bytes& table = {}, uint8_t version = 1) {
  // 19 bytes plus the optional table: magic, version, channels, pre-skip, input rate, gain and
  // mapping family, all little-endian.
  Bytes out = text("OpusHead");
  out.push_back(version);
  out.push_back(channels);
  out.push_back(uint8_t(pre_skip));
  out.push_back(uint8_t(pre_skip >> 8));
  for (int s = 0; s < 32; s += 8) out.push_back(uint8_t(rate >> s));
  out.push_back(uint8_t(gain));
  out.push_back(uint8_t(gain >> 8));
  out.push_back(family);
  return cat({out, table});
}

// A dOps payload with big-endian fields.
Bytes dops(uint8_t channels, uint16_t pre_skip, uint32_t rate, uint16_t gain, uint8_t family,
           const Bytes& table = {}) {
  // 11 bytes plus the table: version 0, then the same fields in big-endian.
  return cat(
      {Bytes{0, channels}, be16s({pre_skip}), u32s({rate}), be16s({gain}), Bytes{family}, table});
}

Bytes without_last(Bytes bytes) {
  bytes.pop_back();
  return bytes;
}

TEST(HeaderWriter, OpusConfigurationBecomesDops) {
  const Bytes six_table = {4, 2, 0, 4, 1, 2, 3, 5};
  struct Case {
    const char* name;
    Bytes config;
    uint32_t sample_rate;
    uint16_t channels;
    Bytes written;
  };
  // A valid OpusHead becomes dOps, dropping trailing bytes and accepting version 2. A valid dOps
  // is kept. Any other input, such as a cut header, a missing or short table, the wrong major
  // version, or a dOps of the wrong size or version, falls back to a built dOps: the track's
  // channels, zero pre-skip and gain, and the track's rate or 48000. The six-channel empty case
  // falls back to 2 channels.
  const Case cases[] = {
      {"OpusHead stereo", opus_head(2, 312, 48000, 0xFF00, 0), 0, 0,
       dops(2, 312, 48000, 0xFF00, 0)},
      {"OpusHead 5.1 with its table", opus_head(6, 312, 44100, 0, 1, six_table), 0, 0,
       dops(6, 312, 44100, 0, 1, six_table)},
      {"OpusHead with trailing bytes", cat({opus_head(1, 100, 16000, 5, 0), Bytes{9, 9}}), 0, 0,
       dops(1, 100, 16000, 5, 0)},
      {"OpusHead version 2 of major 0", opus_head(2, 1, 48000, 0, 0, {}, 2), 0, 0,
       dops(2, 1, 48000, 0, 0)},
      {"dOps stereo kept", dops(2, 312, 48000, 0x0100, 0), 0, 0, dops(2, 312, 48000, 0x0100, 0)},
      {"dOps 5.1 kept", dops(6, 312, 48000, 0, 1, six_table), 0, 0,
       dops(6, 312, 48000, 0, 1, six_table)},
      {"empty mono", {}, 16000, 1, dops(1, 0, 16000, 0, 0)},
      {"empty, no channels, no rate", {}, 0, 0, dops(2, 0, 48000, 0, 0)},
      {"empty, six channels without a table", {}, 44100, 6, dops(2, 0, 44100, 0, 0)},
      {"OpusHead family 1 without its table", opus_head(6, 312, 48000, 0, 1, {4, 2, 0, 4}), 0, 1,
       dops(1, 0, 48000, 0, 0)},
      {"OpusHead cut short", without_last(opus_head(2, 312, 48000, 0, 0)), 24000, 2,
       dops(2, 0, 24000, 0, 0)},
      {"OpusHead without channels", opus_head(0, 312, 48000, 0, 0), 0, 1, dops(1, 0, 48000, 0, 0)},
      {"OpusHead family 0 with three channels", opus_head(3, 312, 48000, 0, 0), 0, 2,
       dops(2, 0, 48000, 0, 0)},
      {"OpusHead of major version 1", opus_head(2, 312, 48000, 0, 0, {}, 0x10), 0, 1,
       dops(1, 0, 48000, 0, 0)},
      {"dOps one byte too long", cat({dops(2, 312, 48000, 0, 0), Bytes{0}}), 0, 1,
       dops(1, 0, 48000, 0, 0)},
      {"dOps table cut short", dops(6, 312, 48000, 0, 1, {4, 2, 0}), 0, 2, dops(2, 0, 48000, 0, 0)},
      {"dOps of another version",
       {1, 2, 0, 0, 0, 0, 0xBB, 0x80, 0, 0, 0},
       0,
       1,
       dops(1, 0, 48000, 0, 0)},
      {"garbage", {0xDE, 0xAD}, 0, 2, dops(2, 0, 48000, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Mp4TrackInfo tracks[] = {
        audio_track(Mp4CodecKind::Opus, 0, c.config, c.sample_rate, c.channels)};
    const Bytes moov = moov_bytes(tracks);
    const auto trak = traks_of(only_box(moov, "moov"))[0];
    // hdlr payload bytes 8-11 hold the handler type; byte 11 is 'n' only for the sound handler.
    EXPECT_EQ(find_box(trak, fourcc("hdlr")).value()[11], 'n') << "a sound track";
    const SampleEntryBox entry = sample_entry_of(trak);
    EXPECT_EQ(entry.type, "Opus");
    const AudioEntryFields fields = audio_fields(entry);
    EXPECT_EQ(fields.channels, c.written[1]);
    // The entry's channel count mirrors dOps byte 1, but its rate is always 48000, even when dOps
    // names 44100.
    EXPECT_EQ(fields.rate_field, 48000u << 16);
    const auto boxes = entry_children(entry, 28);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].type, "dOps");
    EXPECT_EQ(bytes_of(boxes[0].payload), c.written);
  }
}

// The first packet of an Ogg stream (the identification header), from the
// first page: 27 header bytes, the segment table, then the packet.
std::optional<Bytes> first_ogg_packet(const Bytes& ogg) {
  // Requires the capture pattern and the whole 27-byte page header. Byte 26 counts the lacing
  // values, and their sum gives the first packet's length.
  if (ogg.size() < 27 || std::string_view(reinterpret_cast<const char*>(ogg.data()), 4) != "OggS") {
    return std::nullopt;
  }
  const std::size_t segments = ogg[26];
  if (ogg.size() < 27 + segments) return std::nullopt;
  std::size_t length = 0;
  for (std::size_t i = 0; i < segments; ++i) length += ogg[27 + i];
  const std::size_t start = 27 + segments;
  if (ogg.size() - start < length) return std::nullopt;
  return Bytes(ogg.begin() + std::ptrdiff_t(start), ogg.begin() + std::ptrdiff_t(start + length));
}

// An OpusHead as ffmpeg's encoder writes it.
std::expected<Bytes, std::string> encoded_opus_head(const test::TempDir& dir, int channels) {
  // Uses libopus when present, otherwise ffmpeg's native encoder, which -strict -2 allows.
  const std::string encoder = test::ffmpeg_has_encoder("libopus") ? "libopus" : "opus";
  const auto ogg = dir.file("head-" + std::to_string(channels) + ".ogg");
  // Encodes a 0.1 s lavfi sine at the requested channel count into an Ogg file.
  const std::vector<std::string> args = {"-f",        "lavfi",
                                         "-i",        "sine=frequency=440:duration=0.1",
                                         "-ac",       std::to_string(channels),
                                         "-c:a",      encoder,
                                         "-strict",   "-2",
                                         ogg.string()};
  if (auto ran = test::run_ffmpeg(args); !ran) return std::unexpected(ran.error());
  auto bytes = test::read_file(ogg);
  if (!bytes) return std::unexpected(bytes.error());
  auto head = first_ogg_packet(*bytes);
  if (!head) return std::unexpected("no identification header in " + ogg.string());
  return *head;
}

TEST(HeaderWriterFfmpeg, OpusHeaderReadByFfprobeAndOurDemuxer) {
  if (!test::ffmpeg_available()) GTEST_SKIP() << "ffmpeg/ffprobe not on PATH";
  test::TempDir dir;
  for (int channels : {1, 2, 6}) {
    SCOPED_TRACE(channels);
    const auto head = encoded_opus_head(dir, channels);
    ASSERT_TRUE(head.has_value()) << head.error();
    // An OpusHead is at least 19 bytes, and byte 9 is its channel count.
    ASSERT_GE(head->size(), 19u);
    ASSERT_EQ((*head)[9], channels);

    Mp4TrackInfo track = audio_track(Mp4CodecKind::Opus, 1, *head, 48000, uint16_t(channels));
    const Mp4TrackInfo tracks[] = {track};
    MallocBuffer file;
    // Only ftyp and moov are written, so ffprobe has to take the stream parameters from the
    // headers alone.
    write_ftyp(file, tracks);
    const std::size_t moov_start = file.size();
    write_moov(file, tracks);
    const auto path = dir.file("opus-" + std::to_string(channels) + ".mp4");
    ASSERT_TRUE(test::write_file(path, file.span()).has_value());

    const auto streams = test::ffprobe_streams(path, "codec_name,channels,sample_rate");
    ASSERT_TRUE(streams.has_value()) << streams.error();
    ASSERT_EQ(streams->size(), 1u);
    EXPECT_EQ(streams->at(0).at("codec_name"), "opus");
    EXPECT_EQ(streams->at(0).at("channels"), std::to_string(channels));
    EXPECT_EQ(streams->at(0).at("sample_rate"), "48000");

    const auto moov = only_box(file.span().subspan(moov_start), "moov");
    const ParsedMovie movie = parse_moov(moov);
    ASSERT_EQ(movie.tracks.size(), 1u);
    EXPECT_EQ(movie.tracks[0].codec, Mp4CodecKind::Opus);
    EXPECT_EQ(movie.tracks[0].track_id, 1u);
    const SampleEntryBox entry = sample_entry_of(traks_of(moov)[0]);
    const auto boxes = entry_children(entry, 28);
    ASSERT_EQ(boxes.size(), 1u);
    // The demuxer hands back the dOps payload as the track's codec config.
    EXPECT_EQ(bytes_of(movie.tracks[0].codec_config), bytes_of(boxes[0].payload));
    EXPECT_EQ(movie.tracks[0].codec_config[1], channels);
  }
}

TEST(HeaderWriterFfmpeg, MixedHeaderReadByFfprobe) {
  if (!test::ffmpeg_available()) GTEST_SKIP() << "ffmpeg/ffprobe not on PATH";
  test::TempDir dir;
  // Video and audio tracks interleaved, all with empty configs, so ffprobe reads the writer's
  // built defaults in list order.
  const Mp4TrackInfo tracks[] = {
      video_track(Mp4CodecKind::H264, 0, 640, 360),
      audio_track(Mp4CodecKind::Aac, 1, {}, 48000, 1),
      audio_track(Mp4CodecKind::Opus, 2, {}, 48000, 2),
      video_track(Mp4CodecKind::Vp9, 3, 320, 240),
  };
  MallocBuffer file;
  write_ftyp(file, tracks);
  write_moov(file, tracks);
  const auto path = dir.file("mixed.mp4");
  ASSERT_TRUE(test::write_file(path, file.span()).has_value());
  const auto streams = test::ffprobe_streams(path, "codec_name,width,height,channels,sample_rate");
  ASSERT_TRUE(streams.has_value()) << streams.error();
  ASSERT_EQ(streams->size(), 4u);
  EXPECT_EQ(streams->at(0).at("codec_name"), "h264");
  EXPECT_EQ(streams->at(0).at("width"), "640");
  EXPECT_EQ(streams->at(0).at("height"), "360");
  EXPECT_EQ(streams->at(1).at("codec_name"), "aac");
  EXPECT_EQ(streams->at(1).at("channels"), "1");
  EXPECT_EQ(streams->at(1).at("sample_rate"), "48000");
  EXPECT_EQ(streams->at(2).at("codec_name"), "opus");
  EXPECT_EQ(streams->at(2).at("channels"), "2");
  EXPECT_EQ(streams->at(3).at("codec_name"), "vp9");
  EXPECT_EQ(streams->at(3).at("width"), "320");
}

// ---------------------------------------------------------------------------
// Reading our own output back

TEST(HeaderWriter, MixedMovieRoundTripsThroughTheMovieParser) {
  using K = Mp4CodecKind;
  const Bytes avcc = {0x01, 0x4D, 0x40, 0x1F, 0xFF, 0xE1, 0x00, 0x00, 0x01, 0x00, 0x00};
  const Bytes hvcc(23, 0x11);
  const Bytes vpcc = {0x01, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x82, 0x02, 0x02, 0x02, 0x00, 0x00};
  struct Case {
    Mp4TrackInfo track;
    Bytes parsed_config;
    uint32_t timescale;
  };
  auto with_time_base = [](Mp4TrackInfo t, uint64_t num, uint32_t den) {
    t.time_base_num = num;
    t.time_base_den = den;
    return t;
  };
  // parsed_config is what parse_moov returns: OpusHead comes back as dOps, and empty AV1 and AAC
  // configs come back as the writer's defaults.
  const Case cases[] = {
      {with_time_base(video_track(K::H264, 0, 1920, 1080, avcc), 1, 90000), avcc, 90000},
      {with_time_base(audio_track(K::Aac, 9, {0x12, 0x10}), 1, 44100), {0x12, 0x10}, 44100},
      {with_time_base(video_track(K::Hevc, 4, 3840, 2160, hvcc), 1001, 30000), hvcc, 30000},
      {with_time_base(audio_track(K::Opus, 2, opus_head(2, 312, 48000, 0, 0)), 1, 48000),
       dops(2, 312, 48000, 0, 0), 48000},
      {with_time_base(video_track(K::Av1, 7, 1280, 720), 1000, 1000000000),
       {0x81, 0x00, 0x0C, 0x00},
       1000000},
      {with_time_base(video_track(K::Vp9, 3, 640, 480, vpcc), 1, 25), vpcc, 25},
      {with_time_base(audio_track(K::Aac, 5, {}, 48000, 1), 1, 48000), {0x11, 0x88}, 48000},
  };
  std::vector<Mp4TrackInfo> tracks;
  for (const Case& c : cases) tracks.push_back(c.track);
  const Bytes moov = moov_bytes(tracks);
  const ParsedMovie movie = parse_moov(only_box(moov, "moov"));

  ASSERT_EQ(movie.tracks.size(), std::size(cases));
  ASSERT_EQ(movie.fragment_defaults.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Mp4TrackInfo& in = cases[i].track;
    const ParsedTrack& out = movie.tracks[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(out.codec, in.codec);
    EXPECT_EQ(out.track_id, in.track_id);
    // track_id returns the key, and track_ID returns the written key+1.
    EXPECT_EQ(out.track_ID, in.track_id + 1);
    EXPECT_EQ(out.timescale, cases[i].timescale);
    EXPECT_EQ(bytes_of(out.codec_config), cases[i].parsed_config);
    // Audio tracks report a zero picture size even when one was set.
    EXPECT_EQ(out.width, is_audio_kind(in.codec) ? 0 : in.width);
    EXPECT_EQ(out.height, is_audio_kind(in.codec) ? 0 : in.height);
    EXPECT_TRUE(out.samples.empty());
    EXPECT_EQ(movie.fragment_defaults[i].track_ID, in.track_id + 1);
    // fragment_defaults come from the trex written for each track, with description index 1.
    EXPECT_EQ(movie.fragment_defaults[i].sample_description_index, 1u);
  }
}

TEST(HeaderWriter, BoxesNestAsDescribed) {
  const Mp4TrackInfo tracks[] = {video_track(Mp4CodecKind::Av1, 0, 16, 16),
                                 audio_track(Mp4CodecKind::Opus, 1, {})};
  const Bytes moov = moov_bytes(tracks);
  const auto top = children(only_box(moov, "moov"));
  // The box order checked at every level: moov, trak, mdia, minf and stbl.
  EXPECT_EQ(types_of(top), (std::vector<std::string>{"mvhd", "trak", "trak", "mvex"}));
  for (std::size_t t = 0; t < 2; ++t) {
    SCOPED_TRACE(t);
    const auto trak = children(top[1 + t].payload);
    ASSERT_EQ(types_of(trak), (std::vector<std::string>{"tkhd", "mdia"}));
    const auto mdia = children(trak[1].payload);
    ASSERT_EQ(types_of(mdia), (std::vector<std::string>{"mdhd", "hdlr", "minf"}));
    const auto minf = children(mdia[2].payload);
    ASSERT_EQ(types_of(minf), (std::vector<std::string>{t == 0 ? "vmhd" : "smhd", "dinf", "stbl"}));
    EXPECT_EQ(types_of(children(minf[2].payload)),
              (std::vector<std::string>{"stsd", "stts", "stsc", "stco", "stsz"}));
  }
}

TEST(HeaderWriter, BrokenCallerPromisesAreFaults) {
  const Mp4TrackInfo no_entry[] = {audio_track(Mp4CodecKind::Audio6, 0, {})};
  MallocBuffer out;
  // Mp4CodecKind::Audio6 makes write_moov throw Fault.
  EXPECT_THROW(write_moov(out, no_entry), Fault);

  const Mp4TrackInfo oversized[] = {
      video_track(Mp4CodecKind::H264, 0, 16, 16, Bytes(kMaxMp4CodecConfig + 1, 0))};
  out.clear();
  // A configuration one byte over kMaxMp4CodecConfig also throws.
  EXPECT_THROW(write_moov(out, oversized), Fault);

  // The largest allowed configuration still fits every size field.
  const Mp4TrackInfo largest[] = {
      audio_track(Mp4CodecKind::Aac, 0, Bytes(kMaxMp4CodecConfig, 0x12), 44100, 2)};
  out.clear();
  // At exactly kMaxMp4CodecConfig, every descriptor size still encodes, and the configuration
  // reads back whole.
  write_moov(out, largest);
  const auto boxes = entry_children(sample_entry_of(traks_of(only_box(out.span(), "moov"))[0]), 28);
  ASSERT_EQ(boxes.size(), 1u);
  const auto asc = esds_decoder_specific_info(boxes[0].payload);
  ASSERT_TRUE(asc.has_value());
  EXPECT_EQ(asc->size(), kMaxMp4CodecConfig);
}

}  // namespace
}  // namespace vantorel
