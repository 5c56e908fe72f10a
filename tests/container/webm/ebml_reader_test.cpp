/*
 * Checks the EBML decoders the WebM reader builds on. The variable-length readers for element IDs,
 * sizes and signed lacing differences report a status of Ok, Incomplete or Malformed, along with
 * the value and byte length. The leaf readers turn a body into an unsigned number, a float or
 * UTF-8 text, or into nullopt when the body cannot hold one. Case tables pair raw bytes with the
 * expected results, and value and length are compared only when the status is Ok.
 */
#include "container/webm/ebml_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace vantorel {
namespace {

using Bytes = std::vector<uint8_t>;

// The value, length and unknown fields default to zero or false and are only compared for Ok
// cases.
struct VintCase {
  const char* name;
  Bytes bytes;
  EbmlStatus status;
  uint64_t value = 0;
  uint8_t length = 0;
  bool unknown = false;
};

// IDs keep their marker bit, so 0x42 0x86 reads as 0x4286; bytes past the ID's length are ignored,
// as the 0x00 after 0xAE shows. 0x0F's leading bits call for five bytes, which is Malformed even
// though five follow, while 0x18 calls for four, so three bytes are Incomplete.
TEST(EbmlReader, ElementIds) {
  const VintCase cases[] = {
      {"one byte keeps its marker", {0xAE, 0x00}, EbmlStatus::Ok, 0xAE, 1},
      {"two bytes", {0x42, 0x86}, EbmlStatus::Ok, 0x4286, 2},
      {"three bytes", {0x2A, 0xD7, 0xB1, 0x99}, EbmlStatus::Ok, 0x2AD7B1, 3},
      {"four bytes", {0x18, 0x53, 0x80, 0x67}, EbmlStatus::Ok, 0x18538067, 4},
      {"cut short", {0x18, 0x53, 0x80}, EbmlStatus::Incomplete},
      {"no bytes", {}, EbmlStatus::Incomplete},
      {"five-byte length", {0x0F, 1, 2, 3, 4, 5}, EbmlStatus::Malformed},
      {"zero byte", {0x00}, EbmlStatus::Malformed},
  };
  for (const VintCase& c : cases) {
    const EbmlVint got = read_ebml_id(c.bytes);
    EXPECT_EQ(got.status, c.status) << c.name;
    if (c.status != EbmlStatus::Ok) continue;
    EXPECT_EQ(got.value, c.value) << c.name;
    EXPECT_EQ(got.length, c.length) << c.name;
  }
}

// Sizes drop the marker, so 0x85 is 5. When every value bit is set, the size is flagged unknown
// but its value is still reported, as 127 or 0x3FFF; one less than that is an ordinary size.
TEST(EbmlReader, Sizes) {
  const VintCase cases[] = {
      {"one byte", {0x85}, EbmlStatus::Ok, 5, 1},
      {"zero", {0x80}, EbmlStatus::Ok, 0, 1},
      {"two bytes", {0x40, 0x02}, EbmlStatus::Ok, 2, 2},
      {"eight bytes", {0x01, 0, 0, 0, 0, 0, 1, 0}, EbmlStatus::Ok, 256, 8},
      {"unknown in one byte", {0xFF}, EbmlStatus::Ok, 127, 1, true},
      {"unknown in two bytes", {0x7F, 0xFF}, EbmlStatus::Ok, 0x3FFF, 2, true},
      {"unknown in eight bytes",
       {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       EbmlStatus::Ok,
       (uint64_t{1} << 56) - 1,
       8,
       true},
      {"all ones minus one is known", {0x7F, 0xFE}, EbmlStatus::Ok, 0x3FFE, 2},
      {"cut short", {0x01, 0, 0}, EbmlStatus::Incomplete},
      {"no bytes", {}, EbmlStatus::Incomplete},
      {"zero byte", {0x00, 0x80}, EbmlStatus::Malformed},
  };
  for (const VintCase& c : cases) {
    const EbmlVint got = read_ebml_size(c.bytes);
    EXPECT_EQ(got.status, c.status) << c.name;
    if (c.status != EbmlStatus::Ok) continue;
    EXPECT_EQ(got.value, c.value) << c.name;
    EXPECT_EQ(got.length, c.length) << c.name;
    EXPECT_EQ(got.unknown, c.unknown) << c.name;
  }
}

// The value is the plain vint minus a bias of 63 for one byte or 8191 for two, so 0xFF gives 127 -
// 63 = 64.
TEST(EbmlReader, SignedLacingDifferences) {
  const struct {
    Bytes bytes;
    int64_t value;
  } cases[] = {
      {{0xBF}, 0},        // 63 - 63
      {{0x80}, -63},      // 0 - 63
      {{0xFF}, 64},       // 127 - 63
      {{0x5F, 0xFF}, 0},  // 8191 - 8191
      {{0x40, 0x00}, -8191},
  };
  for (const auto& c : cases) {
    const EbmlSignedVint got = read_ebml_signed(c.bytes);
    ASSERT_EQ(got.status, EbmlStatus::Ok);
    EXPECT_EQ(got.value, c.value);
    EXPECT_EQ(got.length, c.bytes.size());
  }
  EXPECT_EQ(read_ebml_signed(Bytes{0x00}).status, EbmlStatus::Malformed);
  // 0x40 announces a two-byte number, so one byte is Incomplete rather than Malformed.
  EXPECT_EQ(read_ebml_signed(Bytes{0x40}).status, EbmlStatus::Incomplete);
}

// Big-endian bodies of up to 8 bytes decode and an empty body reads as 0; 9 bytes cannot fit in 64
// bits and give nullopt.
TEST(EbmlReader, UnsignedLeaves) {
  EXPECT_EQ(read_ebml_unsigned(Bytes{}), 0u);
  EXPECT_EQ(read_ebml_unsigned(Bytes{0x01, 0x02}), 0x0102u);
  EXPECT_EQ(read_ebml_unsigned(Bytes(8, 0xFF)), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(read_ebml_unsigned(Bytes(9, 0)), std::nullopt);
}

// Only 4- and 8-byte bodies are read; a NaN passes through as a value rather than failing.
TEST(EbmlReader, FloatLeaves) {
  // 48000.0 as a 4-byte float and as an 8-byte double.
  EXPECT_EQ(read_ebml_float(Bytes{0x47, 0x3B, 0x80, 0x00}), 48000.0);
  EXPECT_EQ(read_ebml_float(Bytes{0x40, 0xE7, 0x70, 0, 0, 0, 0, 0}), 48000.0);
  EXPECT_TRUE(std::isnan(*read_ebml_float(Bytes{0x7F, 0xC0, 0x00, 0x00})));
  EXPECT_EQ(read_ebml_float(Bytes{}), std::nullopt);
  EXPECT_EQ(read_ebml_float(Bytes(5, 0)), std::nullopt);
}

TEST(EbmlReader, Utf8Text) {
  const struct {
    Bytes bytes;
    bool valid;
  } cases[] = {
      {{'V', '_', 'V', 'P', '9'}, true},
      {{}, true},
      {{0xC3, 0xA9}, true},               // é
      {{0xE2, 0x82, 0xAC}, true},         // €
      {{0xF0, 0x9F, 0x98, 0x80}, true},   // U+1F600
      {{0xF4, 0x8F, 0xBF, 0xBF}, true},   // U+10FFFF
      {{0xC0, 0xAF}, false},              // overlong '/'
      {{0xE0, 0x80, 0xAF}, false},        // overlong
      {{0xED, 0xA0, 0x80}, false},        // surrogate
      {{0xF4, 0x90, 0x80, 0x80}, false},  // above U+10FFFF
      {{0xC3}, false},                    // cut short
      {{0xE2, 0x82}, false},
      {{0x80}, false},              // lone continuation
      {{0xE2, 0x28, 0xA1}, false},  // bad continuation
      {{0xFF}, false},
  };
  // Both functions must agree on each case, since none of these bytes contains a zero.
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(read_ebml_utf8(c.bytes).has_value(), c.valid);
  }
  EXPECT_EQ(read_ebml_utf8(Bytes{'A', '_', 'O'}), "A_O");
  // Zero bytes pad text: it ends at the first one, whatever follows.
  EXPECT_EQ(read_ebml_utf8(Bytes{'V', '_', 'V', 'P', '8', 0}), "V_VP8");
  // The 0xFF after the zero is never checked, while 0xC3 before a zero is a cut-short sequence and
  // fails.
  EXPECT_EQ(read_ebml_utf8(Bytes{'V', 0, 0xFF}), "V");
  EXPECT_EQ(read_ebml_utf8(Bytes{0, 'V'}), "");
  EXPECT_EQ(read_ebml_utf8(Bytes{0xC3, 0}), std::nullopt);
}

}  // namespace
}  // namespace vantorel
