#include "container/mp4/sample_entry.h"

#include <gtest/gtest.h>

#include "common/fault.h"
#include "container/mp4/esds.h"
#include "support/mp4_boxes.h"

namespace vantorel {
namespace {

using test::box;
using test::Bytes;
using test::cat;
using test::full_box;
using test::u32s;

Bytes stsd_with(const std::string& type, Bytes body) {
  return cat({u32s({0, 1}), box(type, body)});
}

Bytes visual_body(const Bytes& children) {
  Bytes body(78, 0);
  body[24] = 0x05;  // width 1280
  body[25] = 0x00;
  body[26] = 0x02;  // height 720
  body[27] = 0xD0;
  return cat({body, children});
}

Bytes bytes_of(const SharedBytes& b) { return Bytes(b.data(), b.data() + b.size()); }

TEST(Esds, DescriptorsWithAnySizeFormAndEsId) {
  struct Case {
    const char* name;
    Bytes payload;
    std::optional<Bytes> config;
  };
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
    Bytes tenc = cat({Bytes{0, 0, 1, 8}, Bytes(16, 0xAA)});
    const Bytes sinf =
        box("sinf", cat({box("frma", Bytes(c.original.begin(), c.original.end())),
                         full_box("schm", 0, 0, u32s({0x63626373, 0x00010000})),
                         box("schi", full_box("tenc", 1, 0, tenc))}));
    const Bytes children = cat({box(c.config_box, {7, 7, 7}), sinf});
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

TEST(SampleEntry, UnusableStsdIsIgnoredAndSmallEntryFaults) {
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
