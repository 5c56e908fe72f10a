/*
 * Tests the payload conversions: splitting Annex B streams at start codes, rewriting H.264 and
 * HEVC samples to 4-byte length prefixes while building their configuration records, and stripping
 * ADTS headers from AAC frames. Helpers build inputs and expected outputs byte by byte, so most
 * cases are tables of input, sample and record. Payloads a converter does not recognise must come
 * back as the same shared buffer with an empty configuration. Two tests encode real clips with
 * ffmpeg and compare against the records its MP4 muxer writes; they are skipped when ffmpeg or the
 * encoder is missing.
 */
#include "container/mp4/payload_conversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/bit_builder.h"
#include "support/ffmpeg.h"
#include "support/hevc_syntax.h"
#include "support/mp4_boxes.h"

namespace vantorel {
namespace {

using test::Bytes;
using test::put16;
using test::put32;

// Copies test bytes into the shared buffer type the converters take; bytes_of copies them back so
// EXPECT_EQ can compare plain vectors.
SharedBytes shared(const Bytes& bytes) { return SharedBytes::copy_of(bytes); }
Bytes bytes_of(const SharedBytes& bytes) { return {bytes.span().begin(), bytes.span().end()}; }

// The units behind 4-byte start codes.
Bytes annexb(std::initializer_list<Bytes> nals) {
  // Each unit gets a 4-byte start code, so the converter must replace it with a 4-byte length of
  // the same size.
  Bytes out;
  for (const Bytes& nal : nals) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), nal.begin(), nal.end());
  }
  return out;
}

// The units behind 4-byte big-endian lengths.
Bytes length_prefixed(std::initializer_list<Bytes> nals) {
  // For example, {0x65, 0x88} becomes 0, 0, 0, 2, 0x65, 0x88; this is the expected shape of every
  // converted video sample.
  Bytes out;
  for (const Bytes& nal : nals) {
    put32(out, uint32_t(nal.size()));
    out.insert(out.end(), nal.begin(), nal.end());
  }
  return out;
}

std::vector<Bytes> all_nals(const Bytes& stream) {
  // Calls next_annexb_nal until it returns an empty optional and copies each unit out of the
  // stream.
  std::vector<Bytes> out;
  AnnexbNalIterator it{.bytes = stream};
  while (auto nal = next_annexb_nal(it)) out.emplace_back(nal->begin(), nal->end());
  return out;
}

// Cuts a length-prefixed sample apart; fails the test on a broken chain.
std::vector<Bytes> split_length_prefixed(const SharedBytes& sample) {
  std::vector<Bytes> out;
  const auto bytes = sample.span();
  std::size_t at = 0;
  while (at < bytes.size()) {
    // The EXPECT records the failure; the break that follows stops the loop before it reads past
    // the end.
    EXPECT_GE(bytes.size() - at, 4u);
    if (bytes.size() - at < 4) break;
    // Big-endian length: bytes 0, 0, 1, 2 give 258.
    const std::size_t length =
        std::size_t(bytes[at]) << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3];
    at += 4;
    // A length running past the end is a broken chain; the units read so far are still returned.
    EXPECT_LE(length, bytes.size() - at);
    if (length > bytes.size() - at) break;
    out.emplace_back(bytes.begin() + at, bytes.begin() + at + length);
    at += length;
  }
  return out;
}

void expect_passthrough(const SharedBytes& input, const ConvertedPayload& out) {
  // Equal data pointers show the sample shares the input's storage rather than a copy of it.
  EXPECT_EQ(out.sample.data(), input.data());
  EXPECT_EQ(out.sample.size(), input.size());
  EXPECT_TRUE(out.config.empty());
}

TEST(AnnexbNalIterator, SplitsAtStartCodesKeepingZerosBeforeTheNext) {
  struct Case {
    const char* name;
    Bytes stream;
    std::vector<Bytes> nals;
  };
  // Zeros just before a 4-byte code belong to the unit before it; bytes before the first code and
  // units with no bytes are dropped.
  const Case cases[] = {
      {"zeros before a 4-byte code stay",
       {0, 0, 1, 0x67, 0x42, 0, 0, 0, 0, 0, 1, 0x68, 0xCE},
       {{0x67, 0x42, 0, 0}, {0x68, 0xCE}}},
      {"3- and 4-byte codes",
       {0, 0, 0, 1, 0x65, 0x88, 0, 0, 1, 0x41, 0, 0, 0, 1, 0x01},
       {{0x65, 0x88}, {0x41}, {0x01}}},
      {"bytes before the first code are skipped",
       {0xAA, 0xBB, 0, 0, 1, 0x09, 0xF0},
       {{0x09, 0xF0}}},
      {"extra leading zero", {0, 0, 0, 0, 1, 0x65}, {{0x65}}},
      {"empty units are skipped", {0, 0, 1, 0, 0, 0, 1, 0, 0, 1, 0x65}, {{0x65}}},
      {"only start codes", {0, 0, 0, 1, 0, 0, 1}, {}},
      {"code at the very end", {0, 0, 1, 0x65, 0, 0, 1}, {{0x65}}},
      {"no start code", {0x01, 0x00, 0x00, 0x02, 0x01}, {}},
      {"too short", {0, 0}, {}},
      {"empty", {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(all_nals(c.stream), c.nals) << c.name;
  }
}

TEST(AnnexbNalIterator, StaysAtTheEndOnceDone) {
  // One unit running to the end of the stream, so the first call already moves the position to the
  // stream's size.
  const Bytes stream = {0, 0, 1, 0x65, 0x01};
  AnnexbNalIterator it{.bytes = stream};
  ASSERT_TRUE(next_annexb_nal(it));
  EXPECT_EQ(it.position, stream.size());
  // Calling again after the end keeps returning nothing rather than restarting.
  EXPECT_FALSE(next_annexb_nal(it));
  EXPECT_FALSE(next_annexb_nal(it));
}

TEST(AnnexbNalIterator, RecognisesAStartCodeOnlyAtOffsetZero) {
  // Only a 3- or 4-byte code at offset zero counts; five leading bytes, a shorter code or a
  // leading non-zero byte all fail.
  const std::pair<Bytes, bool> cases[] = {
      {{0, 0, 1}, true},        {{0, 0, 0, 1, 0x65}, true},
      {{0, 0, 0, 0, 1}, false}, {{0, 1, 0x65}, false},
      {{0, 0}, false},          {{}, false},
      {{0x09, 0, 0, 1}, false}, {{0, 0, 2}, false},
  };
  for (const auto& [bytes, begins] : cases) {
    EXPECT_EQ(begins_with_start_code(bytes), begins) << ::testing::PrintToString(bytes);
  }
}

TEST(AnnexbToAvcc, ConvertsEveryUnitAndBuildsTheConfiguration) {
  struct Case {
    const char* name;
    Bytes payload;
    Bytes sample;
    Bytes config;
  };
  // Each case gives the Annex B payload, the expected length-prefixed sample and the expected
  // record, empty when no record is built.
  const Case cases[] = {
      {"profile from the SPS",
       {0, 0, 0, 1,    0x67, 0x64, 0x00, 0x28, 0xAC,  // SPS
        0, 0, 0, 1,    0x68, 0xEE, 0x3C, 0x80,        // PPS
        0, 0, 1, 0x65, 0x88},                         // IDR slice
       {0, 0, 0, 5, 0x67, 0x64, 0x00, 0x28, 0xAC,     //
        0, 0, 0, 4, 0x68, 0xEE, 0x3C, 0x80,           //
        0, 0, 0, 2, 0x65, 0x88},
       {0x01, 0x64, 0x00, 0x28, 0xFF, 0xE1,              // version, profile, 4-byte lengths, 1 SPS
        0x00, 0x05, 0x67, 0x64, 0x00, 0x28, 0xAC, 0x01,  // SPS, 1 PPS
        0x00, 0x04, 0x68, 0xEE, 0x3C, 0x80}},
      {"SPS too short for a profile",
       {0, 0, 1, 0x67, 0x4D, 0x28, 0, 0, 1, 0x68, 0xCE},
       {0, 0, 0, 3, 0x67, 0x4D, 0x28, 0, 0, 0, 2, 0x68, 0xCE},
       {0x01, 0x42, 0x00, 0x1E, 0xFF, 0xE1, 0x00, 0x03, 0x67, 0x4D, 0x28, 0x01, 0x00, 0x02, 0x68,
        0xCE}},
      {"the last SPS and PPS win; AUD and SEI stay in the sample",
       annexb({{0x09, 0xF0},
               {0x67, 1, 2, 3, 4},
               {0x68, 5},
               {0x06, 0x05},
               {0x67, 6, 7, 8, 9},
               {0x68, 10},
               {0x65, 0x88}}),
       length_prefixed({{0x09, 0xF0},
                        {0x67, 1, 2, 3, 4},
                        {0x68, 5},
                        {0x06, 0x05},
                        {0x67, 6, 7, 8, 9},
                        {0x68, 10},
                        {0x65, 0x88}}),
       {0x01, 6, 7, 8, 0xFF, 0xE1, 0x00, 0x05, 0x67, 6, 7, 8, 9, 0x01, 0x00, 0x02, 0x68, 10}},
      {"PPS without SPS",
       annexb({{0x68, 0xCE}, {0x65, 0x88}}),
       length_prefixed({{0x68, 0xCE}, {0x65, 0x88}}),
       {}},
      {"SPS without PPS",
       annexb({{0x67, 0x64, 0, 0x28}, {0x65}}),
       length_prefixed({{0x67, 0x64, 0, 0x28}, {0x65}}),
       {}},
      {"only start codes", {0, 0, 0, 1, 0, 0, 1}, {}, {}},
  };
  // A 3-byte start code grows to a 4-byte length, so the sample may be longer than the payload.
  for (const Case& c : cases) {
    const ConvertedPayload out = annexb_to_avcc(shared(c.payload));
    EXPECT_EQ(bytes_of(out.sample), c.sample) << c.name;
    EXPECT_EQ(bytes_of(out.config), c.config) << c.name;
  }
}

TEST(AnnexbToAvcc, PassesOnPayloadsNotStartingWithAStartCode) {
  // None of these begins with a start code at offset zero, so both the AVC and HEVC converters
  // must hand them back untouched.
  const Bytes cases[] = {
      length_prefixed({{0x67, 0x64, 0, 0x28}, {0x68, 0xEE}, {0x65, 0x88}}),
      {0x09, 0xF0, 0, 0, 0, 1, 0x67, 0x64, 0, 0x28, 0, 0, 1, 0x68, 0xEE},
      {0, 0, 0, 0, 1, 0x67, 0x64, 0, 0x28, 0, 0, 1, 0x68, 0xEE},
      {0, 0},
      {},
  };
  for (const Bytes& bytes : cases) {
    const SharedBytes input = shared(bytes);
    expect_passthrough(input, annexb_to_avcc(input));
    expect_passthrough(input, annexb_to_hvcc(input));
  }
}

// A record stores each parameter set behind a 16-bit length, so 65535 bytes still fits and 65536
// does not.
TEST(AnnexbToAvcc, ParameterSetsFrom64KiBOnGetNoConfiguration) {
  for (const std::size_t sps_size : {std::size_t{65535}, std::size_t{65536}}) {
    Bytes sps(sps_size, 0xAB);
    sps[0] = 0x67;
    const Bytes pps = {0x68, 0xCE};
    const ConvertedPayload out = annexb_to_avcc(shared(annexb({sps, pps})));
    // The sample is converted in both cases; only the record depends on the size.
    EXPECT_EQ(bytes_of(out.sample), length_prefixed({sps, pps})) << sps_size;
    EXPECT_EQ(out.config.empty(), sps_size == 65536) << sps_size;
    if (!out.config.empty()) {
      // The record's fixed bytes add up to 11: six header bytes, a 2-byte SPS length, the PPS
      // count and a 2-byte PPS length.
      EXPECT_EQ(out.config.size(), 11 + sps.size() + pps.size());
    }
  }
}

TEST(AnnexbToAvcc, GrowsPastTheInputSizeForManyThreeByteStartCodes) {
  // Every unit gains a byte; the output outgrows its first reservation.
  Bytes payload;
  Bytes expected;
  // 5000 units of 3 bytes after 3-byte codes make a 30000-byte payload and a 35000-byte sample,
  // since each unit's prefix grows from 3 to 4 bytes.
  for (int i = 0; i < 5000; ++i) {
    // The last byte always has its top bit set, so no unit ends in a zero byte and every unit
    // stays exactly as built.
    const Bytes nal = {0x41, uint8_t(i), uint8_t(i >> 8 | 0x80)};
    payload.insert(payload.end(), {0, 0, 1});
    payload.insert(payload.end(), nal.begin(), nal.end());
    put32(expected, 3);
    expected.insert(expected.end(), nal.begin(), nal.end());
  }
  const ConvertedPayload out = annexb_to_avcc(shared(payload));
  EXPECT_EQ(bytes_of(out.sample), expected);
  EXPECT_TRUE(out.config.empty());
}

using test::hevc_sps;
using test::HevcSpsFields;
using test::SubLayer;

const Bytes kVps = {0x40, 0x01, 0x0C, 0x01, 0xFF, 0xFF};
const Bytes kPps = {0x44, 0x01, 0xC1, 0x73};
const Bytes kSlice = {0x26, 0x01, 0xAF, 0x09};

TEST(AnnexbToHvcc, BuildsTheRecordFromAnEscapedSps) {
  const Bytes sps = hevc_sps({});
  const Bytes escaped_zeros = {0, 0, 3};
  // Makes sure the generated SPS contains an escaped zero run, so the record's fields can only
  // come out right if the parser removes the escape.
  ASSERT_NE(std::search(sps.begin(), sps.end(), escaped_zeros.begin(), escaped_zeros.end()),
            sps.end());
  const Bytes sei = {0x4E, 0x01, 0x05, 0x01};
  const ConvertedPayload out = annexb_to_hvcc(shared(annexb({kVps, sps, kPps, sei, kSlice})));
  // The sample keeps the SPS as written, escape bytes included; only the fields read for the
  // record see the unescaped bits.
  EXPECT_EQ(bytes_of(out.sample), length_prefixed({kVps, sps, kPps, sei, kSlice}));

  Bytes expected = {0x01, 0x01, 0x60, 0x00, 0x00, 0x00, 0x90, 0x00, 0x00, 0x00, 0x00, 0x00,
                    0x3C, 0xF0, 0x00, 0xFC, 0xFD, 0xF8, 0xF8, 0x00, 0x00, 0x0F, 0x03};
  // Each array is a type byte, a count of 1, a 16-bit length and the unit; masking the type bytes
  // with 0x3F gives 32, 33 and 34.
  for (const auto& [type, nal] : {std::pair{0xA0, kVps}, {0xA1, sps}, {0xA2, kPps}}) {
    expected.push_back(uint8_t(type));
    put16(expected, 1);
    put16(expected, uint16_t(nal.size()));
    expected.insert(expected.end(), nal.begin(), nal.end());
  }
  EXPECT_EQ(bytes_of(out.config), expected);
}

TEST(AnnexbToHvcc, ReadsFieldsBehindSubLayersAndOptionalSyntax) {
  struct Case {
    const char* name;
    HevcSpsFields sps;
    Bytes profile_block;  // record bytes 1..12
    Bytes format;         // record bytes 16..18: chroma, luma depth, chroma depth
    uint8_t layers;       // record byte 21
  };
  // Each case varies SPS syntax that comes before or between the fields the record copies, so a
  // parser that skips it wrongly reads the wrong bits.
  const Case cases[] = {
      {"two sub-layers, one with a profile, one with a level",
       {.temporal_id_nesting = false,
        .sub_layers = {{true, false}, {false, true}},
        .chroma_format_idc = 2,
        .bit_depth_luma_minus8 = 2,
        .bit_depth_chroma_minus8 = 2},
       {0x01, 0x60, 0x00, 0x00, 0x00, 0x90, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3C},
       {0xFE, 0xFA, 0xFA},
       0x1B},
      {"six sub-layers with everything present",
       {.sub_layers = std::vector<SubLayer>(6, {true, true})},
       {0x01, 0x60, 0x00, 0x00, 0x00, 0x90, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3C},
       {0xFD, 0xF8, 0xF8},
       0x3F},
      {"4:4:4 with a conformance window, high tier Rext",
       {.profile_byte = 0x64,
        .compatibility = 0x08000000,
        .constraints = 0xBEEF12345678,
        .level = 153,
        .chroma_format_idc = 3,
        .conformance_window = true,
        .bit_depth_luma_minus8 = 7,
        .bit_depth_chroma_minus8 = 4},
       {0x64, 0x08, 0x00, 0x00, 0x00, 0xBE, 0xEF, 0x12, 0x34, 0x56, 0x78, 153},
       {0xFF, 0xFF, 0xFC},
       0x0F},
      {"monochrome",
       {.chroma_format_idc = 0},
       {0x01, 0x60, 0x00, 0x00, 0x00, 0x90, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3C},
       {0xFC, 0xF8, 0xF8},
       0x0F},
  };
  for (const Case& c : cases) {
    // Only the parameter sets are given; no slice is needed to build a record.
    const ConvertedPayload out = annexb_to_hvcc(shared(annexb({kVps, hevc_sps(c.sps), kPps})));
    const Bytes config = bytes_of(out.config);
    // Requires more than the 23 fixed bytes, so the indexing below stays inside the record.
    ASSERT_GT(config.size(), 23u) << c.name;
    EXPECT_EQ(Bytes(config.begin() + 1, config.begin() + 13), c.profile_block) << c.name;
    EXPECT_EQ(Bytes(config.begin() + 16, config.begin() + 19), c.format) << c.name;
    EXPECT_EQ(config[21], c.layers) << c.name;
  }
}

TEST(AnnexbToHvcc, NoConfigurationWithoutAllParameterSetsOrAParsableSps) {
  const Bytes good_sps = hevc_sps({});
  Bytes huge_sps = good_sps;
  // The 65536-byte SPS still parses, so only its size can stop the record.
  huge_sps.resize(65536, 0xAB);
  struct Case {
    const char* name;
    std::vector<Bytes> nals;
  };
  // Missing sets, SPSs cut short, out-of-range values and an oversized SPS must each leave the
  // record empty without disturbing the sample.
  const Case cases[] = {
      {"no VPS", {good_sps, kPps, kSlice}},
      {"no SPS", {kVps, kPps, kSlice}},
      {"no PPS", {kVps, good_sps, kSlice}},
      {"SPS cut inside the profile", {kVps, Bytes(good_sps.begin(), good_sps.begin() + 8), kPps}},
      {"SPS cut before the bit depths", {kVps, Bytes(good_sps.begin(), good_sps.end() - 2), kPps}},
      {"SPS of only a header", {kVps, {0x42, 0x01}, kPps}},
      {"chroma_format_idc 4", {kVps, hevc_sps({.chroma_format_idc = 4}), kPps}},
      {"luma bit depth 16", {kVps, hevc_sps({.bit_depth_luma_minus8 = 8}), kPps}},
      {"chroma bit depth 16", {kVps, hevc_sps({.bit_depth_chroma_minus8 = 8}), kPps}},
      {"eight temporal layers", {kVps, hevc_sps({.sub_layers = std::vector<SubLayer>(7)}), kPps}},
      {"SPS of 64 KiB", {kVps, huge_sps, kPps}},
      {"exp-Golomb code of 40 bits",
       {kVps, Bytes{0x42, 0x01, 0x01, 0x01, 0x60, 0, 0, 3, 0, 0x90, 0, 0,   3,
                    0,    0,    0,    0x3C, 0,    0, 3, 0, 0, 3,    0, 0xFF},
        kPps}},
  };
  for (const Case& c : cases) {
    // Builds the payload with 3-byte codes and the expected sample with 4-byte lengths side by
    // side.
    Bytes payload;
    Bytes sample;
    for (const Bytes& nal : c.nals) {
      payload.insert(payload.end(), {0, 0, 1});
      payload.insert(payload.end(), nal.begin(), nal.end());
      put32(sample, uint32_t(nal.size()));
      sample.insert(sample.end(), nal.begin(), nal.end());
    }
    const ConvertedPayload out = annexb_to_hvcc(shared(payload));
    EXPECT_EQ(bytes_of(out.sample), sample) << c.name;
    EXPECT_TRUE(out.config.empty()) << c.name;
  }
}

// The payload of the first box of `type` found anywhere in an MP4 file.
std::optional<Bytes> find_box_payload(const Bytes& file, std::string_view type) {
  // Takes the first occurrence of the four type characters as the box's type field; the 4 bytes
  // before it are the box size.
  const auto found = std::search(file.begin(), file.end(), type.begin(), type.end());
  // A match in the first four bytes leaves no room for a size field.
  if (found == file.end() || found - file.begin() < 4) return std::nullopt;
  const std::size_t at = std::size_t(found - file.begin()) - 4;
  const std::size_t size =
      std::size_t(file[at]) << 24 | file[at + 1] << 16 | file[at + 2] << 8 | file[at + 3];
  // A size under 8 cannot even hold the header, and one past the file's end would read beyond it;
  // the payload is the size minus the 8 header bytes.
  if (size < 8 || size > file.size() - at) return std::nullopt;
  return Bytes(file.begin() + at + 8, file.begin() + at + size);
}

// The NAL units of an hvcC record's arrays by NAL type.
std::map<int, std::vector<Bytes>> hvcc_arrays(const Bytes& record) {
  std::map<int, std::vector<Bytes>> out;
  // The first 23 bytes are fixed fields; byte 22 holds the number of arrays that follow.
  if (record.size() < 23) return out;
  std::size_t at = 23;
  for (int array = 0; array < record[22]; ++array) {
    // Any truncation returns an empty map rather than the arrays read so far.
    if (record.size() - at < 3) return {};
    // Only the low six bits hold the type; the upper bits are dropped.
    const int type = record[at] & 0x3F;
    const std::size_t count = std::size_t(record[at + 1]) << 8 | record[at + 2];
    at += 3;
    for (std::size_t i = 0; i < count; ++i) {
      if (record.size() - at < 2) return {};
      const std::size_t length = std::size_t(record[at]) << 8 | record[at + 1];
      at += 2;
      if (record.size() - at < length) return {};
      out[type].emplace_back(record.begin() + at, record.begin() + at + length);
      at += length;
    }
  }
  return out;
}

// Encodes a short clip to a raw stream and copies it into an MP4, whose
// configuration box is the reference.
struct EncodedClip {
  Bytes stream;
  Bytes reference_config;
};

std::optional<EncodedClip> encode_clip(const test::TempDir& dir, const std::string& encoder,
                                       const std::vector<std::string>& extra,
                                       const std::string& format, std::string_view box) {
  // Both files live in the temporary directory, which the caller keeps alive until it has the
  // results.
  const auto raw = dir.file("clip." + format);
  const auto mp4 = dir.file("clip.mp4");
  // Three frames of a 64x48 ffmpeg test pattern keep the encode fast.
  std::vector<std::string> args = {"-f",        "lavfi", "-i",   "testsrc=size=64x48:rate=10",
                                   "-frames:v", "3",     "-c:v", encoder};
  args.insert(args.end(), extra.begin(), extra.end());
  args.insert(args.end(), {"-f", format, raw.string()});
  auto encoded = test::run_ffmpeg(args);
  // Each failure is recorded as a non-fatal expectation and the function returns nullopt, so the
  // caller can move on.
  EXPECT_TRUE(encoded) << (encoded ? "" : encoded.error());
  if (!encoded) return std::nullopt;
  // Stream copy puts the same encoded units into an MP4, so its configuration box describes
  // exactly the stream we convert.
  const std::vector<std::string> copy = {"-i", raw.string(), "-c", "copy", mp4.string()};
  auto copied = test::run_ffmpeg(copy);
  EXPECT_TRUE(copied) << (copied ? "" : copied.error());
  if (!copied) return std::nullopt;
  auto stream = test::read_file(raw);
  auto file = test::read_file(mp4);
  EXPECT_TRUE(stream && file);
  if (!stream || !file) return std::nullopt;
  auto config = find_box_payload(*file, box);
  EXPECT_TRUE(config) << box << " not found";
  if (!config) return std::nullopt;
  return EncodedClip{std::move(*stream), std::move(*config)};
}

TEST(AnnexbToHvcc, AgreesWithFfmpegOnX265Streams) {
  if (!test::ffmpeg_available() || !test::ffmpeg_has_encoder("libx265")) {
    GTEST_SKIP() << "ffmpeg with libx265 is not available";
  }
  // testsrc is RGB, which x265 takes as 4:4:4 unless told otherwise.
  const std::vector<std::string> formats[] = {
      {}, {"-pix_fmt", "yuv420p"}, {"-pix_fmt", "yuv420p10le"}};
  for (const auto& pix_fmt : formats) {
    SCOPED_TRACE(pix_fmt.empty() ? "default" : pix_fmt[1]);
    const test::TempDir dir;
    std::vector<std::string> extra = pix_fmt;
    extra.insert(extra.end(), {"-x265-params", "log-level=none"});
    const auto clip = encode_clip(dir, "libx265", extra, "hevc", "hvcC");
    // A failed encode was already recorded by encode_clip, so the remaining formats still run.
    if (!clip) continue;

    const ConvertedPayload out = annexb_to_hvcc(shared(clip->stream));
    // Every unit of the raw stream must appear in the sample, in order and unchanged.
    EXPECT_EQ(split_length_prefixed(out.sample), all_nals(clip->stream));
    const Bytes ours = bytes_of(out.config);
    const Bytes& theirs = clip->reference_config;
    ASSERT_GE(ours.size(), 23u);
    ASSERT_GE(theirs.size(), 23u);
    // Bytes 0 to 12 and 16 to 18 are compared with ffmpeg's record; the bytes between are not
    // checked.
    EXPECT_EQ(Bytes(ours.begin(), ours.begin() + 13), Bytes(theirs.begin(), theirs.begin() + 13));
    EXPECT_EQ(Bytes(ours.begin() + 16, ours.begin() + 19),
              Bytes(theirs.begin() + 16, theirs.begin() + 19));
    // Our record always holds exactly three arrays here, one each for types 32, 33 and 34.
    EXPECT_EQ(ours[22], 3);
    const auto our_arrays = hvcc_arrays(ours);
    const auto their_arrays = hvcc_arrays(theirs);
    // ffmpeg's record may hold more arrays; only these three types are compared.
    for (const int type : {32, 33, 34}) {
      ASSERT_TRUE(our_arrays.contains(type) && their_arrays.contains(type)) << type;
      EXPECT_EQ(our_arrays.at(type), their_arrays.at(type)) << type;
    }
  }
}

TEST(AnnexbToAvcc, AgreesWithFfmpegOnAnX264Stream) {
  if (!test::ffmpeg_available() || !test::ffmpeg_has_encoder("libx264")) {
    GTEST_SKIP() << "ffmpeg with libx264 is not available";
  }
  const test::TempDir dir;
  const auto clip = encode_clip(dir, "libx264", {"-pix_fmt", "yuv420p"}, "h264", "avcC");
  // Unlike the HEVC test this one stops at once if the clip could not be made.
  ASSERT_TRUE(clip);
  const ConvertedPayload out = annexb_to_avcc(shared(clip->stream));
  EXPECT_EQ(split_length_prefixed(out.sample), all_nals(clip->stream));
  // ffmpeg adds the High profile extension fields behind the PPS.
  const Bytes ours = bytes_of(out.config);
  ASSERT_FALSE(ours.empty());
  // Our record must be a prefix of ffmpeg's, so theirs can only be as long or longer.
  ASSERT_GE(clip->reference_config.size(), ours.size());
  EXPECT_EQ(ours, Bytes(clip->reference_config.begin(),
                        clip->reference_config.begin() + std::ptrdiff_t(ours.size())));
}

TEST(AdtsToRawAac, StripsTheHeaderAndBuildsTheAudioSpecificConfig) {
  struct Case {
    const char* name;
    Bytes header;
    Bytes config;
  };
  // Each header is 7 bytes, or 9 when a CRC follows; the expected config depends only on the
  // header.
  const Case cases[] = {
      {"LC 44.1 kHz stereo", {0xFF, 0xF1, 0x50, 0x80, 0x02, 0x1F, 0xFC}, {0x12, 0x10}},
      {"LC 48 kHz stereo, MPEG-2 id", {0xFF, 0xF9, 0x4C, 0x80, 0x02, 0x1F, 0xFC}, {0x11, 0x90}},
      {"Main 8 kHz 7.1", {0xFF, 0xF1, 0x2D, 0xC0, 0x02, 0x1F, 0xFC}, {0x0D, 0xB8}},
      {"with CRC", {0xFF, 0xF0, 0x50, 0x80, 0x02, 0x5F, 0xFC, 0xAB, 0xCD}, {0x12, 0x10}},
  };
  for (const Case& c : cases) {
    Bytes frame = c.header;
    // The same four payload bytes follow every header and must come out as the sample.
    frame.insert(frame.end(), {0x21, 0x10, 0x04, 0x60});
    const SharedBytes input = shared(frame);
    const ConvertedPayload out = adts_to_raw_aac(input);
    EXPECT_EQ(bytes_of(out.sample), Bytes({0x21, 0x10, 0x04, 0x60})) << c.name;
    // The sample must point into the input just past the header, showing it is a view and not a
    // copy.
    EXPECT_EQ(out.sample.data(), input.data() + c.header.size()) << c.name;
    EXPECT_EQ(bytes_of(out.config), c.config) << c.name;
  }
}

TEST(AdtsToRawAac, HeaderWithoutPayloadGivesAnEmptySample) {
  // A 7-byte header with nothing after it still yields a config.
  const ConvertedPayload out = adts_to_raw_aac(shared({0xFF, 0xF1, 0x50, 0x80, 0x00, 0xFF, 0xFC}));
  EXPECT_TRUE(out.sample.empty());
  EXPECT_EQ(bytes_of(out.config), Bytes({0x12, 0x10}));
}

TEST(AdtsToRawAac, PassesOnAnythingElse) {
  // A CRC header cut short, fewer than 7 bytes, a broken sync word, plain raw AAC and an empty
  // buffer must all pass through unchanged with no config.
  const Bytes cases[] = {
      {0xFF, 0xF0, 0x50, 0x80, 0x01, 0x1F, 0xFC, 0xAB},        // CRC header cut short
      {0xFF, 0xF1, 0x50, 0x80, 0x00, 0xDF},                    // under 7 bytes
      {0xFF, 0xE1, 0x50, 0x80, 0x02, 0x1F, 0xFC, 0x21, 0x10},  // no sync
      {0xFE, 0xF1, 0x50, 0x80, 0x02, 0x1F, 0xFC, 0x21, 0x10},
      {0x21, 0x10, 0x04, 0x60, 0x23, 0x80, 0x00, 0x00},  // a raw access unit
      {},
  };
  for (const Bytes& bytes : cases) {
    const SharedBytes input = shared(bytes);
    expect_passthrough(input, adts_to_raw_aac(input));
  }
}

}  // namespace
}  // namespace vantorel
