/*
 * Tests parsing and writing of Opus identification headers in two layouts. One is the Ogg
 * "OpusHead" packet, with magic and little-endian fields; the other is the "dOps" payload, with a
 * leading version byte and big-endian fields. Helpers build either layout from a Fields record,
 * and the parsed OpusHeader is written back through ByteWriter into a MallocBuffer, so round trips
 * compare bytes exactly. Rejection tables list malformed inputs each parser must refuse. Writing a
 * header whose table does not suit its family throws Fault.
 */
#include "common/opus_header.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "common/fault.h"

namespace vantorel {
namespace {

using Bytes = std::vector<uint8_t>;

// The values of one header, independent of layout. table holds the bytes that follow the family
// byte.
struct Fields {
  uint8_t channels;
  uint16_t pre_skip;
  uint32_t rate;
  uint16_t gain;
  uint8_t family;
  Bytes table;
};

// An Ogg "OpusHead" with little-endian fields.
Bytes opus_head(const Fields& f, uint8_t version = 1) {
  // The layout is 8 magic bytes, version, channels, 2 pre-skip, 4 rate, 2 gain and family: 19
  // bytes before the table.
  constexpr std::string_view kMagic = "OpusHead";
  Bytes out(kMagic.begin(), kMagic.end());
  out.push_back(version);
  out.push_back(f.channels);
  // Shifts of 0 then 8 put the low byte first.
  for (int s = 0; s < 16; s += 8) out.push_back(uint8_t(f.pre_skip >> s));
  for (int s = 0; s < 32; s += 8) out.push_back(uint8_t(f.rate >> s));
  for (int s = 0; s < 16; s += 8) out.push_back(uint8_t(f.gain >> s));
  out.push_back(f.family);
  out.insert(out.end(), f.table.begin(), f.table.end());
  return out;
}

// A "dOps" payload with big-endian fields.
Bytes dops(const Fields& f, uint8_t version = 0) {
  // The same fields with no magic: 11 bytes before the table.
  Bytes out = {version, f.channels};
  // Shifts of 8 then 0 put the high byte first.
  for (int s = 8; s >= 0; s -= 8) out.push_back(uint8_t(f.pre_skip >> s));
  for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(f.rate >> s));
  for (int s = 8; s >= 0; s -= 8) out.push_back(uint8_t(f.gain >> s));
  out.push_back(f.family);
  out.insert(out.end(), f.table.begin(), f.table.end());
  return out;
}

Bytes plus(Bytes bytes, std::initializer_list<uint8_t> more) {
  bytes.insert(bytes.end(), more);
  return bytes;
}
Bytes without_last(Bytes bytes) {
  bytes.pop_back();
  return bytes;
}

void expect_fields(const OpusHeader& h, const Fields& f) {
  EXPECT_EQ(h.channels, f.channels);
  EXPECT_EQ(h.pre_skip, f.pre_skip);
  EXPECT_EQ(h.input_rate, f.rate);
  EXPECT_EQ(h.gain, f.gain);
  EXPECT_EQ(h.family, f.family);
  EXPECT_EQ(Bytes(h.mapping_table.begin(), h.mapping_table.end()), f.table);
}

Bytes dops_written(const OpusHeader& header) {
  MallocBuffer out;
  ByteWriter w(out);
  write_dops(w, header);
  return Bytes(out.span().begin(), out.span().end());
}

Bytes opus_head_written(const OpusHeader& header) {
  MallocBuffer out;
  ByteWriter w(out);
  write_opus_head(w, header);
  return Bytes(out.span().begin(), out.span().end());
}

// The gain 0xFF00 has two different bytes, so a swapped byte order would show. The 5.1 table has 8
// bytes, two more than its 6 channels, the length family 1 needs.
const Fields kStereo = {2, 312, 48000, 0xFF00, 0, {}};
const Fields kFivePointOne = {6, 312, 44100, 0x0100, 1, {4, 2, 0, 4, 1, 2, 3, 5}};

// Both forms of the same header parse to the same fields, and either one
// written as dOps gives the dOps bytes: the byte order is converted.
TEST(OpusHeader, BothFormsParseAndWriteAsDops) {
  struct Case {
    const char* name;
    Fields fields;
  };
  const Case cases[] = {
      {"mono", {1, 0, 16000, 0, 0, {}}},
      {"stereo", kStereo},
      {"5.1 with its mapping table", kFivePointOne},
      {"largest fields", {255, 0xFFFF, 0xFFFFFFFF, 0xFFFF, 255, Bytes(257, 0xAA)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes head_bytes = opus_head(c.fields);
    const Bytes dops_bytes = dops(c.fields);
    const auto head = parse_opus_head(head_bytes);
    const auto box = parse_dops(dops_bytes);
    ASSERT_TRUE(head.has_value());
    ASSERT_TRUE(box.has_value());
    expect_fields(*head, c.fields);
    expect_fields(*box, c.fields);
    // Headers parsed from either layout write the same dOps bytes.
    EXPECT_EQ(dops_written(*head), dops_bytes);
    EXPECT_EQ(dops_written(*box), dops_bytes);
    // And back: either written as an OpusHead gives the OpusHead bytes.
    EXPECT_EQ(opus_head_written(*box), head_bytes);
    EXPECT_EQ(opus_head_written(*head), head_bytes);
  }
}

TEST(OpusHeader, OpusHeadAcceptsMinorVersionsAndTrailingBytes) {
  const Bytes with_tail = plus(opus_head(kFivePointOne), {9, 9, 9});
  const auto head = parse_opus_head(with_tail);
  ASSERT_TRUE(head.has_value());
  expect_fields(*head, kFivePointOne);
  // The table is a view of the input, not of what follows it.
  EXPECT_EQ(head->mapping_table.data(), with_tail.data() + 19);

  // Versions 0 through 15 all pass, while 0x10 is refused among the rejections.
  for (uint8_t version : {0, 1, 2, 15}) {
    SCOPED_TRACE(int(version));
    EXPECT_TRUE(parse_opus_head(opus_head(kStereo, version)).has_value());
  }
}

TEST(OpusHeader, OpusHeadRejections) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  // Family 0 refuses three channels, though stereo passes. Family 1 refuses a missing or shortened
  // table.
  const Case cases[] = {
      {"empty", {}},
      {"magic only", Bytes{'O', 'p', 'u', 's', 'H', 'e', 'a', 'd'}},
      {"wrong magic",
       [] {
         Bytes b = opus_head(kStereo);
         b[4] = 'T';
         return b;
       }()},
      {"a dOps payload", dops(kStereo)},
      {"major version 1", opus_head(kStereo, 0x10)},
      {"fields cut short", without_last(opus_head(kStereo))},
      {"no channels", opus_head({0, 312, 48000, 0, 0, {}})},
      {"family 0 with three channels", opus_head({3, 312, 48000, 0, 0, {}})},
      {"family 1 without its table", opus_head({6, 312, 48000, 0, 1, {}})},
      {"family 1 table cut short", without_last(opus_head(kFivePointOne))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(parse_opus_head(c.bytes).has_value());
  }
}

TEST(OpusHeader, DopsRejections) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  // Unlike OpusHead, dOps refuses even one trailing byte, whether after the fields or after the
  // table.
  const Case cases[] = {
      {"empty", {}},
      {"an OpusHead", opus_head(kStereo)},
      {"version 1", dops(kStereo, 1)},
      {"fields cut short", without_last(dops(kStereo))},
      {"one byte too long", plus(dops(kStereo), {0})},
      {"table one byte too long", plus(dops(kFivePointOne), {0})},
      {"table cut short", without_last(dops(kFivePointOne))},
      {"no channels", dops({0, 312, 48000, 0, 0, {}})},
      {"family 0 with three channels", dops({3, 312, 48000, 0, 0, {}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(parse_dops(c.bytes).has_value());
  }
}

TEST(OpusHeader, WritingATableThatDoesNotMatchItsFamilyIsAFault) {
  const uint8_t table[] = {1, 0, 0};
  // Family 0 takes no table at all, so any table is a fault.
  OpusHeader family_zero_with_table{.channels = 1, .family = 0, .mapping_table = table};
  EXPECT_THROW(dops_written(family_zero_with_table), Fault);
  // Family 1 with 2 channels needs 4 table bytes; 3 are given.
  OpusHeader family_one_short{.channels = 2, .family = 1, .mapping_table = table};
  EXPECT_THROW(dops_written(family_one_short), Fault);
  OpusHeader family_one_exact{.channels = 1, .family = 1, .mapping_table = table};
  // Fields left out of the designated initializer are zero, matching the zeros given to dops.
  EXPECT_EQ(dops_written(family_one_exact), dops({1, 0, 0, 0, 1, {1, 0, 0}}));
}

}  // namespace
}  // namespace vantorel
