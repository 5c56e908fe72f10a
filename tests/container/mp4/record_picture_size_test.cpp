/*
 * Checks record_picture_size, which takes the picture size from the first SPS in an avcC or hvcC
 * configuration record and trims it by that SPS's cropping or conformance window. The support
 * helpers serialize SPS fields, join them with fixed parameter sets into an Annex B stream, and
 * turn that stream into a record with annexb_to_avcc or annexb_to_hvcc. The first test checks
 * sizes and rejections one case at a time. The second cuts valid records to every length to show
 * that a cut SPS gives no size and that nothing after the SPS is needed.
 */
#include "container/mp4/record_picture_size.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "container/mp4/payload_conversion.h"
#include "support/h264_syntax.h"
#include "support/hevc_syntax.h"

namespace vantorel {
namespace {

using Bytes = std::vector<uint8_t>;
using test::HevcSpsFields;
using test::SpsFields;

const Bytes kH264Pps = {0x68, 0xEE, 0x3C, 0x80};
const Bytes kVps = {0x40, 0x01, 0x0C, 0x01, 0xFF, 0xFF};
const Bytes kHevcPps = {0x44, 0x01, 0xC1, 0x73};

Bytes h264_sps(const SpsFields& fields) { return test::h264_nal(3, 7, test::sps_rbsp(fields)); }

// The records the muxer builds from in-band parameter sets.
Bytes avcc(const Bytes& sps) {
  // Only the config record of the conversion result is kept, and it is copied out of the shared
  // buffer so the case tables hold plain byte vectors.
  const SharedBytes record =
      annexb_to_avcc(SharedBytes::copy_of(test::annex_b({sps, kH264Pps}))).config;
  return Bytes(record.span().begin(), record.span().end());
}

Bytes hvcc(const Bytes& sps) {
  // The VPS, SPS and PPS go in this order, which is the array order the second test counts past to
  // find where the SPS ends.
  const SharedBytes record =
      annexb_to_hvcc(SharedBytes::copy_of(test::annex_b({kVps, sps, kHevcPps}))).config;
  return Bytes(record.span().begin(), record.span().end());
}

SpsFields high_1080p() {
  SpsFields f;
  f.profile_idc = 100;
  // Traced: 120 macroblocks of 16 give a width of 1920 and 68 map units give 1088; in 4:2:0 a crop
  // unit is two rows, so crop_bottom 4 removes 8 rows and leaves 1080.
  f.pic_width_in_mbs_minus1 = 119;
  f.pic_height_in_map_units_minus1 = 67;
  f.frame_cropping_flag = true;
  f.crop_bottom = 4;
  return f;
}

SpsFields odd_444() {
  SpsFields f;  // 320x240 coded
  f.profile_idc = 244;
  // With chroma_format_idc 3 a crop unit is one sample in each direction, so cropping 1 on the
  // right and 3 at the bottom turns 320x240 into the odd 319x237.
  f.chroma_format_idc = 3;
  f.frame_cropping_flag = true;
  f.crop_right = 1;
  f.crop_bottom = 3;
  return f;
}

HevcSpsFields hevc_window(uint32_t chroma, std::array<uint32_t, 4> window) {
  HevcSpsFields f;
  f.chroma_format_idc = chroma;
  f.separate_colour_plane = false;
  f.width = 136;
  f.height = 80;
  f.conformance_window = true;
  // The window offsets are left, right, top and bottom in chroma units. 4:2:0 counts 2 samples
  // each way, so {0, 3, 0, 3} turns 136x80 into 130x74. 4:2:2 counts 2 across and 1 down, giving
  // 134x77 for {1, 0, 0, 3}. 4:4:4 counts 1, giving 131x80 for {0, 5, 0, 0}.
  f.window = window;
  return f;
}

TEST(RecordPictureSize, TheFirstSpsOfTheRecordCroppedByItsWindow) {
  struct Case {
    std::string name;
    Mp4CodecKind kind;
    Bytes record;
    std::optional<PictureSize> size;
  };
  // Sub-layer profile data and a 10-bit depth change the SPS bit layout around the size fields,
  // but both variants must still come out at the same 130x74 as the plain 4:2:0 window.
  HevcSpsFields layered = hevc_window(1, {0, 3, 0, 3});
  layered.sub_layers = {{true, true}, {false, true}};
  HevcSpsFields main10 = hevc_window(1, {0, 3, 0, 3});
  main10.bit_depth_luma_minus8 = 2;
  main10.bit_depth_chroma_minus8 = 2;
  const Case cases[] = {
      {"H.264 High 1080p", Mp4CodecKind::H264, avcc(h264_sps(high_1080p())), {{1920, 1080}}},
      {"H.264 4:4:4 cropped to odd sizes",
       Mp4CodecKind::H264,
       avcc(h264_sps(odd_444())),
       {{319, 237}}},
      {"H.264 without cropping", Mp4CodecKind::H264, avcc(h264_sps({})), {{320, 240}}},
      {"HEVC 4:2:0 window",
       Mp4CodecKind::Hevc,
       hvcc(test::hevc_sps(hevc_window(1, {0, 3, 0, 3}))),
       {{130, 74}}},
      {"HEVC 4:2:2 window, odd height",
       Mp4CodecKind::Hevc,
       hvcc(test::hevc_sps(hevc_window(2, {1, 0, 0, 3}))),
       {{134, 77}}},
      {"HEVC 4:4:4 window, odd width",
       Mp4CodecKind::Hevc,
       hvcc(test::hevc_sps(hevc_window(3, {0, 5, 0, 0}))),
       {{131, 80}}},
      {"HEVC with sub-layers", Mp4CodecKind::Hevc, hvcc(test::hevc_sps(layered)), {{130, 74}}},
      {"HEVC Main 10", Mp4CodecKind::Hevc, hvcc(test::hevc_sps(main10)), {{130, 74}}},
      {"HEVC without a window", Mp4CodecKind::Hevc, hvcc(test::hevc_sps({})), {{64, 48}}},
      {"HEVC window that leaves nothing", Mp4CodecKind::Hevc,
       hvcc(test::hevc_sps({.conformance_window = true})), std::nullopt},
      {"an avcC read as HEVC", Mp4CodecKind::Hevc, avcc(h264_sps({})), std::nullopt},
      {"an hvcC read as H.264", Mp4CodecKind::H264, hvcc(test::hevc_sps({})), std::nullopt},
      {"VP9", Mp4CodecKind::Vp9, {1, 0, 0, 0, 0, 0x0A, 0x82, 2, 2, 2, 0, 0}, std::nullopt},
      {"the default avcC",
       Mp4CodecKind::H264,
       {1, 0x42, 0, 0x1E, 0xFF, 0xE1, 0, 0, 1, 0, 0},
       std::nullopt},
      {"an avcC without an SPS",
       Mp4CodecKind::H264,
       {1, 0x42, 0, 0x1E, 0xFF, 0xE0, 1, 0, 0},
       std::nullopt},
      {"an SPS length past the end",
       Mp4CodecKind::H264,
       {1, 0x42, 0, 0x1E, 0xFF, 0xE1, 0, 9, 0x67},
       std::nullopt},
      {"a PPS where the SPS belongs",
       Mp4CodecKind::H264,
       {1, 0x42, 0, 0x1E, 0xFF, 0xE1, 0, 4, 0x68, 0xEE, 0x3C, 0x80},
       std::nullopt},
      {"an SPS whose id overflows",
       Mp4CodecKind::H264,
       {1, 0x42, 0, 0x1E, 0xFF, 0xE1, 0, 9, 0x67, 0x42, 0, 0x1E, 0, 0, 0, 0, 0},
       std::nullopt},
      {"an empty record", Mp4CodecKind::H264, {}, std::nullopt},
  };
  // Each kind is read with its own record layout, so an avcC read as HEVC, or an hvcC read as
  // H.264, gives no size; so do VP9 and the hand-built broken or empty avcC records.
  for (const Case& c : cases) {
    EXPECT_EQ(record_picture_size(c.kind, c.record), c.size) << c.name;
  }
}

// Records from untrusted files: every cut of a good record is read without
// a fault, and one that cuts into the SPS gives no size.
TEST(RecordPictureSize, CutRecordsGiveNoSizeOrTheWholeOne) {
  const struct {
    Mp4CodecKind kind;
    Bytes record;
    std::size_t sps_end;  // where the SPS ends in the record
    PictureSize size;
  } records[] = {
      {Mp4CodecKind::H264,
       avcc(h264_sps(high_1080p())),
       8 + h264_sps(high_1080p()).size(),
       {1920, 1080}},
      {Mp4CodecKind::Hevc,
       hvcc(test::hevc_sps(hevc_window(1, {0, 3, 0, 3}))),
       23 + 5 + kVps.size() + 5 + test::hevc_sps(hevc_window(1, {0, 3, 0, 3})).size(),
       {130, 74}},
  };
  for (const auto& r : records) {
    ASSERT_EQ(record_picture_size(r.kind, r.record), r.size);
    // Every proper prefix is tried. Prefixes that still hold the whole SPS must give the full
    // size, which shows that the bytes after it, such as the PPS, are never read for the size.
    for (std::size_t keep = 0; keep < r.record.size(); ++keep) {
      const auto size = record_picture_size(r.kind, std::span(r.record).first(keep));
      if (keep < r.sps_end) {
        EXPECT_EQ(size, std::nullopt) << keep;
      } else {
        EXPECT_EQ(size, r.size) << keep;
      }
    }
  }
}

}  // namespace
}  // namespace vantorel
