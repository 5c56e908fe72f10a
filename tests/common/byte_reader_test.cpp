/*
 * Tests ByteReader, a cursor over bytes that reads fixed-width integers in either byte order,
 * where a read that would pass the end fails and leaves the position where it was.
 */
#include "common/byte_reader.h"

#include <gtest/gtest.h>

#include <vector>

namespace vantorel {
namespace {

TEST(ByteReader, ReadsBigAndLittleEndian) {
  const std::vector<uint8_t> bytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                                      0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10,
                                      0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18};
  ByteReader r(bytes);
  EXPECT_EQ(r.u8(), 0x01);
  EXPECT_EQ(r.be16(), 0x0203);
  EXPECT_EQ(r.be24(), 0x040506u);
  EXPECT_EQ(r.le16(), 0x0807);
  EXPECT_EQ(r.be32(), 0x090A0B0Cu);
  EXPECT_EQ(r.le32(), 0x100F0E0Du);
  EXPECT_EQ(r.le64(), 0x1817161514131211u);
  // The seven reads take 1+2+3+2+4+4+8 = 24 bytes, which is the whole vector.
  EXPECT_TRUE(r.at_end());
  // A fresh reader starts at offset 0, so be64 reads the first eight bytes in order.
  EXPECT_EQ(ByteReader(bytes).be64(), 0x0102030405060708u);
}

TEST(ByteReader, ShortReadsFailWithoutMoving) {
  const std::vector<uint8_t> bytes = {0xAA, 0xBB, 0xCC};
  ByteReader r(bytes);
  ASSERT_TRUE(r.skip(1));
  EXPECT_FALSE(r.be32());
  EXPECT_FALSE(r.be24());
  EXPECT_FALSE(r.bytes(3));
  EXPECT_FALSE(r.skip(3));
  // Skipping SIZE_MAX from position 1 must fail rather than wrap around to a small position.
  EXPECT_FALSE(r.skip(SIZE_MAX));
  EXPECT_EQ(r.position(), 1u);
  EXPECT_EQ(r.be16(), 0xBBCC);
  EXPECT_FALSE(r.u8());
  // An empty read at the end still succeeds.
  EXPECT_TRUE(r.bytes(0));
}

}  // namespace
}  // namespace vantorel
