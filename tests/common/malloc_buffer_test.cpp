/*
 * Tests MallocBuffer and ByteWriter. MallocBuffer is a growable byte buffer whose storage can be
 * released as an OwnedRun, which the caller frees with std::free, or moved into another buffer.
 * ByteWriter appends fixed-width integers to a MallocBuffer and can overwrite bytes already
 * written.
 */
#include "common/malloc_buffer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "common/byte_writer.h"

namespace vantorel {
namespace {

TEST(MallocBuffer, GrowsGeometrically) {
  MallocBuffer buffer;
  int reallocations = 0;
  std::size_t last_capacity = 0;
  for (int i = 0; i < 100000; ++i) {
    buffer.append_byte(uint8_t(i));
    // A change in capacity marks a reallocation. At most 20 of them over 100000 appends means the
    // capacity grows by a factor, and capacity at most twice the size bounds the overshoot.
    if (buffer.capacity() != last_capacity) {
      ++reallocations;
      last_capacity = buffer.capacity();
    }
  }
  EXPECT_EQ(buffer.size(), 100000u);
  EXPECT_LE(reallocations, 20);
  EXPECT_LE(buffer.capacity(), 2 * buffer.size());
  // uint8_t(99999) is 99999 mod 256, which is 159.
  EXPECT_EQ(buffer.data()[99999], uint8_t(99999));
}

TEST(MallocBuffer, ReleaseHandsOutExactlyTheBytes) {
  MallocBuffer buffer;
  buffer.append(std::vector<uint8_t>{1, 2, 3});
  OwnedRun run = buffer.release();
  ASSERT_NE(run.data, nullptr);
  EXPECT_EQ(run.size, 3u);
  EXPECT_EQ(run.data[2], 3);
  EXPECT_TRUE(buffer.empty());
  // Release gives up the storage entirely, leaving capacity 0, not a kept allocation.
  EXPECT_EQ(buffer.capacity(), 0u);
  std::free(run.data);

  // The buffer is usable again after a release.
  buffer.append_byte(5);
  run = buffer.release();
  EXPECT_EQ(run.size, 1u);
  std::free(run.data);
}

TEST(MallocBuffer, EmptyReleaseIsNull) {
  MallocBuffer buffer;
  buffer.reserve_more(100);  // storage but no bytes: freed, not handed out
  OwnedRun run = buffer.release();
  // Reserved storage with no bytes in it is not handed out, so the run is null with size 0.
  EXPECT_EQ(run.data, nullptr);
  EXPECT_EQ(run.size, 0u);
}

TEST(ByteWriter, WritesFixedWidthValuesAndPatches) {
  MallocBuffer buffer;
  ByteWriter w(buffer);
  w.u8(0x01);
  w.be16(0x0203);
  w.be24(0x040506);
  w.be32(0);
  w.le16(0x0807);
  w.le32(0x0C0B0A09);
  w.be64(0x0D0E0F1011121314);
  w.le64(0x1C1B1A1918171615);
  w.zeros(2);
  // Offset 6 is where be32(0) began, after 1+2+3 bytes, so its four zero bytes become AA BB CC DD.
  w.patch_be32(6, 0xAABBCCDD);
  const std::vector<uint8_t> expected = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0xAA, 0xBB, 0xCC,
                                         0xDD, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E,
                                         0x0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                                         0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x00, 0x00};
  EXPECT_EQ(std::vector<uint8_t>(buffer.span().begin(), buffer.span().end()), expected);
  // Patching at size - 3 needs four bytes but only three remain, so it throws Fault.
  EXPECT_THROW(w.patch_be32(buffer.size() - 3, 0), Fault);
}

TEST(MallocBuffer, MoveIntoTakesTheStorageOfAnEmptyTargetElseAppends) {
  MallocBuffer source;
  source.append(std::vector<uint8_t>{1, 2, 3});
  const uint8_t* storage = source.data();
  MallocBuffer target;
  EXPECT_EQ(source.move_into(target), 3u);
  // The target was empty, so it takes the source's storage pointer.
  EXPECT_EQ(target.data(), storage);  // moved, not copied
  EXPECT_TRUE(source.empty());

  source.append(std::vector<uint8_t>{4});
  // The target now holds bytes, so this time the byte is appended. The return value is the count
  // of bytes moved.
  EXPECT_EQ(source.move_into(target), 1u);
  EXPECT_EQ(std::vector<uint8_t>(target.span().begin(), target.span().end()),
            (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_TRUE(source.empty());
  EXPECT_EQ(source.move_into(target), 0u);
  EXPECT_EQ(target.size(), 4u);
}

}  // namespace
}  // namespace vantorel
