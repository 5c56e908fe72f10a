/*
 * Checks the H.264 NAL unit parser and the more_rbsp_data query against hand-built bytes. Each row
 * of the first table pairs a NAL with its expected header fields, kind and payload after emulation
 * prevention bytes are removed. The mapping test sweeps all 32 type values. The stop-bit test
 * walks positions through RBSPs with and without trailing zero bytes.
 */
#include "decode/h264/h264_nal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace vantorel {
namespace {

using Bytes = std::vector<uint8_t>;

// Copies the parsed payload into a vector, so EXPECT_EQ can compare it with a row's bytes and
// print both on failure.
Bytes rbsp_of(const H264NalUnit& unit) {
  return Bytes(unit.rbsp.span().begin(), unit.rbsp.span().end());
}

TEST(ParseH264NalUnit, ReadsTheHeaderAndRemovesEmulationPrevention) {
  struct Case {
    Bytes nal;
    Bytes rbsp;
    uint8_t nal_ref_idc;
    uint8_t type;
    H264NalKind kind;
  };
  // First row: 0x65 splits into nal_ref_idc 3 and type 5, and the 0x03 that follows two zero bytes
  // is dropped, leaving 00 00 01.
  const Case cases[] = {
      {{0x65, 0, 0, 3, 1}, {0, 0, 1}, 3, 5, H264NalKind::IdrSlice},
      {{0x06, 0, 0, 3, 3}, {0, 0, 3}, 0, 6, H264NalKind::Sei},
      {{0x67, 0x4D, 0x40, 0x1E}, {0x4D, 0x40, 0x1E}, 3, 7, H264NalKind::Sps},
      {{0x68}, {}, 3, 8, H264NalKind::Pps},
      // forbidden_zero_bit is not looked at.
      {{0xC1, 0x9A}, {0x9A}, 2, 1, H264NalKind::NonIdrSlice},
  };
  for (const Case& c : cases) {
    const auto unit = parse_h264_nal_unit(c.nal);
    ASSERT_TRUE(unit);
    EXPECT_EQ(rbsp_of(*unit), c.rbsp);
    EXPECT_EQ(unit->nal_ref_idc, c.nal_ref_idc);
    EXPECT_EQ(unit->nal_unit_type, c.type);
    EXPECT_EQ(unit->kind, c.kind);
  }
  // An empty buffer has no header byte, so parsing fails.
  EXPECT_FALSE(parse_h264_nal_unit({}));
}

TEST(ParseH264NalUnit, MapsEveryTypeToItsKind) {
  const H264NalKind expected[32] = {H264NalKind::Other,         H264NalKind::NonIdrSlice,
                                    H264NalKind::DataPartition, H264NalKind::DataPartition,
                                    H264NalKind::DataPartition, H264NalKind::IdrSlice,
                                    H264NalKind::Sei,           H264NalKind::Sps,
                                    H264NalKind::Pps,           H264NalKind::AccessUnitDelimiter,
                                    H264NalKind::EndOfSequence, H264NalKind::EndOfStream,
                                    H264NalKind::Filler};
  for (unsigned type = 0; type < 32; ++type) {
    const H264NalKind want = type <= 12 ? expected[type] : H264NalKind::Other;
    // 0x60 fixes nal_ref_idc at 3 and leaves the low five bits to the type; for example, type 12
    // gives 0x6C.
    const Bytes nal = {uint8_t(0x60 | type)};
    const auto unit = parse_h264_nal_unit(nal);
    ASSERT_TRUE(unit);
    EXPECT_EQ(unit->kind, want) << type;
    EXPECT_EQ(unit->nal_unit_type, type);
  }
}

// Positions count bits from the top bit of byte 0. The answer is true exactly when the position
// lies before the last 1 bit, which is the stop bit. For {0x01} the stop bit is bit 7, so position
// 6 gives true and 7 gives false. With no 1 bit, or at or past the end, the answer is false.
TEST(H264MoreRbspData, IsTrueOnlyBeforeTheStopBit) {
  struct Case {
    Bytes rbsp;
    uint64_t position;
    bool more;
  };
  const Case cases[] = {
      {{0x80}, 0, false},  // only the stop bit remains
      {{0xC0}, 0, true},
      {{0xC0}, 1, false},
      {{0x01}, 6, true},
      {{0x01}, 7, false},
      {{0x5A, 0x80, 0, 0}, 7, true},  // trailing zero bytes (cabac_zero_words) are skipped
      {{0x5A, 0x80, 0, 0}, 8, false},
      {{0x00, 0x00}, 0, false},  // no stop bit at all
      {{0xFF}, 8, false},        // at the end
      {{0xFF}, 1000, false},
      {{}, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(h264_more_rbsp_data(c.rbsp, c.position), c.more)
        << "byte 0 " << int(c.rbsp.empty() ? -1 : c.rbsp[0]) << " position " << c.position;
  }
}

}  // namespace
}  // namespace vantorel
