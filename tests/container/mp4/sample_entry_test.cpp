/*
 * Tests the MP4 sample description readers. esds_decoder_specific_info pulls the
 * DecoderSpecificInfo out of an esds payload. parse_first_sample_entry reads the first entry of an
 * stsd payload into a codec kind, config bytes, picture dimensions or audio fields, and any
 * protection details. The helpers build stsd payloads byte by byte: visual entries, audio entries
 * in the version 0, 1 and 2 sound description layouts, esds boxes and QuickTime wave boxes. The
 * cases cover where a configuration may sit, which layout an audio entry is read with, which bad
 * input gives no value and which raises Fault.
 */
#include "container/mp4/sample_entry.h"

#include <gtest/gtest.h>

#include <bit>
#include <limits>

#include "common/fault.h"
#include "container/mp4/esds.h"
#include "support/mp4_boxes.h"

namespace vantorel {
namespace {

using test::box;
using test::Bytes;
using test::cat;
using test::full_box;
using test::put16;
using test::put64;
using test::u32s;

Bytes stsd_with(const std::string& type, Bytes body) {
  // The version and flags are zero and the entry count is 1, followed by the single entry box.
  return cat({u32s({0, 1}), box(type, body)});
}

Bytes visual_body(const Bytes& children) {
  // The 78 bytes are the fixed visual entry fields. Width and height are big-endian 16-bit values
  // at offsets 24 and 26, so 0x0500 is 1280 and 0x02D0 is 720.
  Bytes body(78, 0);
  body[24] = 0x05;  // width 1280
  body[25] = 0x00;
  body[26] = 0x02;  // height 720
  body[27] = 0xD0;
  return cat({body, children});
}

Bytes bytes_of(const SharedBytes& b) { return Bytes(b.data(), b.data() + b.size()); }

// The 28 bytes every audio entry body starts with: reserved, data reference
// index 1, the sound description version, revision and vendor, channel
// count, sample size 16, compression id, packet size and a 16.16 rate.
Bytes sound_fields(uint16_t version, uint16_t channels, uint32_t rate_16_16,
                   uint16_t compression_id = 0) {
  Bytes out(6, 0);
  put16(out, 1);
  put16(out, version);
  out.resize(out.size() + 6, 0);
  put16(out, channels);
  put16(out, 16);
  put16(out, compression_id);
  put16(out, 0);
  test::put32(out, rate_16_16);
  return out;
}

// Version 1 adds samples per packet, bytes per packet, bytes per frame and
// bytes per sample.
Bytes v1_body(uint16_t channels, uint32_t rate, const Bytes& children) {
  // The four extra fields bring the body to 44 bytes before `children`; bytes per frame is 2 *
  // channels and bytes per sample is 2.
  return cat({sound_fields(1, channels, rate << 16), u32s({1024, 0, uint32_t(2 * channels), 2}),
              children});
}

// Version 2: placeholders in the version 0 fields (3 channels, rate 1.0,
// compression id -2), then the structure size, the real rate as a float64,
// the real channel count and five more u32 fields.
Bytes v2_body(double rate, uint32_t channels, const Bytes& children) {
  // The 28 fixed bytes, the structure size and the 8-byte rate put the real channel count at
  // offset 40, and the body is 64 bytes before `children`.
  Bytes out = cat({sound_fields(2, 3, 0x00010000, 0xFFFE), u32s({72})});
  // The double's bit pattern is written as a 64-bit integer, so NaN and fractional rates reach the
  // parser exactly.
  put64(out, std::bit_cast<uint64_t>(rate));
  return cat({out, u32s({channels, 0x7F000000, 0, 0, 0, 1024}), children});
}

// An esds holding `config` as its DecoderSpecificInfo (at most 127 bytes).
Bytes esds_of(const Bytes& config) {
  // Sizes: the DecoderConfigDescriptor body is 13 fixed bytes, plus the 2-byte DecoderSpecificInfo
  // header, plus n config bytes, which is 15 + n. The ES descriptor body adds 3 bytes of ES_ID and
  // flags, that descriptor's 2-byte header and the 3-byte descriptor at the end, which is 23 + n.
  const auto n = uint8_t(config.size());
  return full_box("esds", 0, 0,
                  cat({Bytes{0x03,
                             uint8_t(23 + n),
                             0x00,
                             0x01,
                             0x00,
                             0x04,
                             uint8_t(15 + n),
                             0x40,
                             0x15,
                             0,
                             0,
                             0,
                             0,
                             0,
                             0,
                             0,
                             0,
                             0,
                             0,
                             0,
                             0x05,
                             n},
                       config, Bytes{0x06, 0x01, 0x02}}));
}

// A QuickTime 'wave' box: the format, an 'mp4a' atom, `inner` (the esds,
// say) and the terminator atom.
Bytes wave_of(const Bytes& inner) {
  // The last 8 bytes are an atom of size 8 with a zero type, and it ends the wave's children.
  return box("wave", cat({box("frma", Bytes{'m', 'p', '4', 'a'}), box("mp4a", Bytes(4, 0)), inner,
                          Bytes{0, 0, 0, 8, 0, 0, 0, 0}}));
}

TEST(Esds, DescriptorsWithAnySizeFormAndEsId) {
  struct Case {
    const char* name;
    Bytes payload;
    std::optional<Bytes> config;
  };
  // Each payload starts with the four version and flag bytes of the full box. A size may be one
  // byte or spread over bytes whose top bit 0x80 means another byte follows, and both forms must
  // give the same config. The dependency flag brings a two-byte field that must be skipped. A size
  // past the payload, or no DecoderSpecificInfo, gives no value rather than a fault.
  const Case cases[] = {
      {"one-byte sizes",
       {0, 0, 0, 0, 0x03, 0x19, 0x00, 0x02, 0x00, 0x04, 0x11, 0x40, 0x15, 0x00, 0x00, 0x00,
        0x00, 0x01, 0xF4, 0x00, 0x00, 0x01, 0xF4, 0x00, 0x05, 0x02, 0x12, 0x10, 0x06, 0x01, 0x02},
       Bytes{0x12, 0x10}},
      {"four-byte sizes",
       {0, 0, 0, 0, 0x03, 0x80, 0x80, 0x80, 0x22, 0x00, 0x01, 0x00, 0x04, 0x80, 0x80, 0x80,
        0x14, 0x40, 0x15, 0x00, 0x00, 0x00, 0x00, 0x01, 0xF4, 0x00, 0x00, 0x01, 0xF4, 0x00,
        0x05, 0x80, 0x80, 0x80, 0x02, 0x11, 0x90, 0x06, 0x80, 0x80, 0x80, 0x01, 0x02},
       Bytes{0x11, 0x90}},
      {"ES_ID 5 and a dependency flag",
       {0, 0, 0, 0, 0x03, 0x18, 0x00, 0x05, 0x80, 0x00, 0x07, 0x04, 0x11, 0x40, 0x15, 0x00,
        0x00, 0x00, 0x00, 0x01, 0xF4, 0x00, 0x00, 0x01, 0xF4, 0x00, 0x05, 0x02, 0x13, 0x88},
       Bytes{0x13, 0x88}},
      {"descriptor size past the end",
       {0, 0, 0, 0, 0x03, 0x40, 0x00, 0x02, 0x00, 0x04, 0x11}, std::nullopt},
      {"no decoder specific info",
       {0, 0, 0, 0, 0x03, 0x13, 0x00, 0x02, 0x00, 0x04, 0x0D, 0x40, 0x15, 0x00, 0x00, 0x00,
        0x00, 0x01, 0xF4, 0x00, 0x00, 0x01, 0xF4, 0x00},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto info = esds_decoder_specific_info(c.payload);
    ASSERT_EQ(info.has_value(), c.config.has_value());
    if (info) {
      EXPECT_EQ(Bytes(info->begin(), info->end()), *c.config);
    }
  }
}

TEST(SampleEntry, VisualEntryWithALeafBeforeItsConfiguration) {
  // The pasp leaf comes first, so the parser must step over a child it does not use to reach avcC,
  // whose payload comes back unchanged as config.
  const Bytes children = cat({box("pasp", u32s({4, 3})), box("avcC", {1, 0x64, 0, 0x1F})});
  const auto entry = parse_first_sample_entry(stsd_with("avc1", visual_body(children)));
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->codec, Mp4CodecKind::H264);
  EXPECT_EQ(entry->width, 1280u);
  EXPECT_EQ(entry->height, 720u);
  ASSERT_TRUE(entry->config);
  EXPECT_EQ(bytes_of(*entry->config), (Bytes{1, 0x64, 0, 0x1F}));
}

TEST(SampleEntry, ProtectedEntriesReportTheirOriginalFormat) {
  struct Case {
    std::string entry, original, config_box;
    Mp4CodecKind codec;
  };
  const Case cases[] = {
      {"encv", "hvc1", "hvcC", Mp4CodecKind::Hevc}, {"encv", "av01", "av1C", Mp4CodecKind::Av1},
      {"encv", "vp09", "vpcC", Mp4CodecKind::Vp9},  {"encv", "avc1", "avcC", Mp4CodecKind::H264},
      {"enca", "Opus", "dOps", Mp4CodecKind::Opus}, {"encv", "mp4a", "avcC", Mp4CodecKind::H264},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry + "/" + c.original);
    // The tenc body gives a per-sample IV size of 8 in its fourth byte, followed by a 16-byte key
    // id.
    Bytes tenc = cat({Bytes{0, 0, 1, 8}, Bytes(16, 0xAA)});
    const Bytes sinf =
        box("sinf", cat({box("frma", Bytes(c.original.begin(), c.original.end())),
                         full_box("schm", 0, 0, u32s({0x63626373, 0x00010000})),
                         box("schi", full_box("tenc", 1, 0, tenc))}));
    const Bytes children = cat({box(c.config_box, {7, 7, 7}), sinf});
    // An enca entry gets 28 zero bytes as its version 0 sound fields, and the others get the
    // visual body. The config box always comes before sinf. In the last case, an encv whose frma
    // names mp4a but which carries an avcC still reports H.264.
    Bytes body = c.entry == "enca" ? cat({Bytes(28, 0), children}) : visual_body(children);
    const auto entry = parse_first_sample_entry(stsd_with(c.entry, body));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->codec, c.codec);
    ASSERT_TRUE(entry->config);
    EXPECT_EQ(bytes_of(*entry->config), (Bytes{7, 7, 7}));
    ASSERT_TRUE(entry->encryption);
    EXPECT_EQ(entry->encryption->per_sample_iv_size, 8);
    EXPECT_EQ(entry->encryption->scheme, 0x63626373u);  // 'cbcs' read from schm
  }
}

TEST(SampleEntry, AudioEntriesOfEveryLayout) {
  const Bytes lc_48k_stereo = {0x11, 0x90};
  const Bytes lc_96k_stereo = {0x10, 0x10};
  const Bytes lc_48k_six = {0x11, 0xB0};
  const Bytes lc_44k_stereo = {0x12, 0x10};
  // A wave whose esds claims more bytes than the wave holds.
  Bytes oversize_esds = esds_of(lc_48k_stereo);
  // Byte 3 is the low byte of the esds box size, so adding 40 makes it claim more than the wave
  // holds; the expected result is no config, not a fault.
  oversize_esds[3] = uint8_t(oversize_esds[3] + 40);
  // A wave whose declared size runs past the end of the entry.
  Bytes truncated_wave = wave_of(esds_of(lc_48k_stereo));
  // One byte more than the wave holds makes it run past the end of the entry.
  truncated_wave[3] = uint8_t(truncated_wave[3] + 1);
  Bytes v1_cut = v1_body(2, 48000, {});
  // 36 bytes stop inside the 16 bytes that version 1 adds after the 28 fixed ones. Only the
  // version 0 fields can be read, so the rate is 48000, the channel count is 2 and there is no
  // config.
  v1_cut.resize(36);
  Bytes v2_cut = v2_body(48000, 2, {});
  // 50 bytes keep the real rate and channel count but stop in the fields after them. The case
  // expects empty rate and channels, so the placeholders are not used in their place.
  v2_cut.resize(50);

  struct Case {
    const char* name;
    Bytes body;
    std::optional<Bytes> config;
    std::optional<uint32_t> rate;
    std::optional<uint16_t> channels;
    // An stsd of version 1 with a version 1 sound entry means the ISO layout: no extension fields
    // follow the 28 bytes, and the esds comes straight after them.
    uint8_t stsd_version = 0;
  };
  // When the entry's rate is 0 or its template channel count is 2, the values come from the AAC
  // config. An esds directly in the entry wins over one inside wave. A version 2 rate of 22050.4
  // comes out as 22050. A NaN rate, a rate over 32 bits, and 70000 channels, which is beyond 16
  // bits, each give no value.
  const Case cases[] = {
      {"version 0, esds", cat({sound_fields(0, 2, 48000 << 16), esds_of(lc_48k_stereo)}),
       lc_48k_stereo, 48000, 2},
      {"version 0, rate above 16 bits written as 0: the config's rate",
       cat({sound_fields(0, 2, 0), esds_of(lc_96k_stereo)}), lc_96k_stereo, 96000, 2},
      {"version 0, template channel count 2: the config's count",
       cat({sound_fields(0, 2, 48000 << 16), esds_of(lc_48k_six)}), lc_48k_six, 48000, 6},
      {"version 0, no config: what the entry says", sound_fields(0, 1, 22050 << 16), std::nullopt,
       22050, 1},
      {"version 1, esds in wave", v1_body(2, 48000, wave_of(esds_of(lc_48k_stereo))), lc_48k_stereo,
       48000, 2},
      {"version 1, esds of its own", v1_body(6, 48000, esds_of(lc_48k_six)), lc_48k_six, 48000, 6},
      {"version 1, the entry's esds before the wave's",
       v1_body(2, 44100, cat({esds_of(lc_44k_stereo), wave_of(esds_of(lc_48k_stereo))})),
       lc_44k_stereo, 44100, 2},
      {"version 1, wave without esds", v1_body(2, 44100, wave_of({})), std::nullopt, 44100, 2},
      {"version 1, wave with an oversize child", v1_body(2, 44100, wave_of(oversize_esds)),
       std::nullopt, 44100, 2},
      {"version 1, truncated wave", v1_body(2, 44100, truncated_wave), std::nullopt, 44100, 2},
      {"version 1 cut inside its own fields", v1_cut, std::nullopt, 48000, 2},
      {"version 1 in a version 1 stsd is the ISO layout",
       cat({sound_fields(1, 2, 48000 << 16), esds_of(lc_48k_stereo)}), lc_48k_stereo, 48000, 2, 1},
      {"version 2, esds in wave", v2_body(96000, 2, wave_of(esds_of(lc_96k_stereo))), lc_96k_stereo,
       96000, 2},
      {"version 2 without config: the real fields, not the placeholders", v2_body(22050.4, 5, {}),
       std::nullopt, 22050, 5},
      {"version 2 with a NaN rate and 70000 channels",
       v2_body(std::numeric_limits<double>::quiet_NaN(), 70000, {}), std::nullopt, std::nullopt,
       std::nullopt},
      {"version 2 with a rate beyond 32 bits", v2_body(1e12, 2, {}), std::nullopt, std::nullopt, 2},
      {"version 2 cut inside its own fields", v2_cut, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The stsd is built here rather than with stsd_with so that each case can set the stsd version
    // byte.
    const Bytes stsd = cat({Bytes{c.stsd_version, 0, 0, 0}, u32s({1}), box("mp4a", c.body)});
    const auto entry = parse_first_sample_entry(stsd);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->codec, Mp4CodecKind::Aac);
    ASSERT_EQ(entry->config.has_value(), c.config.has_value());
    if (c.config) {
      EXPECT_EQ(bytes_of(*entry->config), *c.config);
    }
    EXPECT_EQ(entry->sample_rate, c.rate);
    EXPECT_EQ(entry->channels, c.channels);
  }
}

TEST(SampleEntry, QuickTimeLayoutAppliesToProtectedAndOpusEntries) {
  const Bytes dops = {0, 2, 0x01, 0x38, 0, 0, 0xBB, 0x80, 0, 0, 0};
  const Bytes sinf =
      box("sinf",
          cat({box("frma", Bytes{'m', 'p', '4', 'a'}),
               box("schi", full_box("tenc", 1, 0, cat({Bytes{0, 0, 1, 8}, Bytes(16, 0xAA)})))}));
  // The enca uses the QuickTime version 1 layout with the esds inside wave and the sinf after it.
  // The codec comes out as AAC, and the tenc IV size of 8 is still read.
  const auto enca = parse_first_sample_entry(
      stsd_with("enca", v1_body(2, 48000, cat({wave_of(esds_of({0x11, 0x90})), sinf}))));
  ASSERT_TRUE(enca);
  EXPECT_EQ(enca->codec, Mp4CodecKind::Aac);
  ASSERT_TRUE(enca->config);
  EXPECT_EQ(bytes_of(*enca->config), (Bytes{0x11, 0x90}));
  ASSERT_TRUE(enca->encryption);
  EXPECT_EQ(enca->encryption->per_sample_iv_size, 8);

  // A version 2 Opus entry takes its rate and channel count from the real float64 and u32 fields,
  // and returns the dOps payload as config.
  const auto opus =
      parse_first_sample_entry(stsd_with("Opus", v2_body(48000, 2, box("dOps", dops))));
  ASSERT_TRUE(opus);
  EXPECT_EQ(opus->codec, Mp4CodecKind::Opus);
  ASSERT_TRUE(opus->config);
  EXPECT_EQ(bytes_of(*opus->config), dops);
  EXPECT_EQ(opus->sample_rate, 48000u);
  EXPECT_EQ(opus->channels, 2u);
}

TEST(SampleEntry, MalformedWaveOrEsdsInsideItFaults) {
  // Both boxes declare sizes below the 8-byte header, 4 for the wave and 6 for the esds inside it.
  // That raises Fault, unlike a child that only runs past its parent.
  const Bytes small_wave = {0, 0, 0, 4, 'w', 'a', 'v', 'e'};
  const Bytes small_esds_in_wave = box("wave", Bytes{0, 0, 0, 6, 'e', 's', 'd', 's'});
  for (const Bytes& children : {small_wave, small_esds_in_wave}) {
    EXPECT_THROW(parse_first_sample_entry(stsd_with("mp4a", v1_body(2, 48000, children))), Fault);
  }
}

TEST(SampleEntry, UnusableStsdIsIgnoredAndSmallEntryFaults) {
  // An stsd too short to hold an entry, or whose entry size is 0 or runs past the data, gives no
  // entry; an entry size of 4, below the box header, raises Fault.
  EXPECT_FALSE(parse_first_sample_entry(u32s({0, 1})));  // too short
  EXPECT_FALSE(parse_first_sample_entry(cat({u32s({0, 1, 0}), Bytes(8, 0)})));  // size 0
  EXPECT_FALSE(parse_first_sample_entry(cat({u32s({0, 1, 100}), Bytes(8, 0)})));  // too big
  EXPECT_THROW(parse_first_sample_entry(cat({u32s({0, 1, 4}), Bytes(8, 0)})), Fault);
  // Not recognised: nothing changes.
  const auto other = parse_first_sample_entry(stsd_with("tx3g", Bytes(20, 0)));
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->codec);
}

}  // namespace
}  // namespace vantorel
