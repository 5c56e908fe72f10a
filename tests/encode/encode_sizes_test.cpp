/*
 * Tests the encoder's size arithmetic. An NV12 frame size is computed in 64 bits, and the coded
 * buffer size is twice the frame size with a floor of 4096, refused once it no longer fits 32
 * bits. The tests also check whether a VAImage's two planes can hold a width by height NV12
 * picture. Finally, they cover gathering a VA coded segment list into one byte buffer, bounded by
 * a byte limit and a segment count.
 */
#include "encode/encode_sizes.h"

#include <gtest/gtest.h>

#include <vector>

#include "encode/coded_segments.h"

namespace vantorel {
namespace {

TEST(EncodeSizes, CodedBufferSizeIn64Bits) {
  // 640 × 480 = 307200 luma bytes plus half as many chroma bytes gives 460800.
  EXPECT_EQ(nv12_frame_size(640, 480), 460800u);
  EXPECT_EQ(nv12_frame_size(65536, 65536), uint64_t{65536} * 65536 * 3 / 2);
  // Doubling 2047 gives 4094, which is raised to the 4096 floor, while 460800 doubles to 921600.
  EXPECT_EQ(coded_buffer_size(0), 4096u);
  EXPECT_EQ(coded_buffer_size(2047), 4096u);
  EXPECT_EQ(coded_buffer_size(460800), 921600u);
  // 0x7FFFFFFF doubles to 0xFFFFFFFE, the largest result that fits 32 bits; 0x80000000 would
  // double to 2^32.
  EXPECT_EQ(coded_buffer_size(0x7FFFFFFF), 0xFFFFFFFEu);
  EXPECT_EQ(coded_buffer_size(0x80000000), std::nullopt);
  // 37888 x 37888 passes the 1048575 size rule but its buffer does not fit
  // 32 bits; in 32-bit arithmetic it would wrap to a small buffer.
  EXPECT_EQ(coded_buffer_size(nv12_frame_size(37888, 37888)), std::nullopt);
  // This frame size still fits 64 bits, but doubled it is far beyond 32 bits.
  EXPECT_EQ(coded_buffer_size(nv12_frame_size(1048560, 1048560)), std::nullopt);
  // Doubling UINT64_MAX would overflow even 64 bits, and the result must still be nullopt.
  EXPECT_EQ(coded_buffer_size(UINT64_MAX), std::nullopt);
}

// Builds a two-plane image with luma at offset 0, and each case varies the size, both pitches and
// the chroma offset.
VAImage nv12_image(uint32_t size, uint32_t pitch0, uint32_t offset1, uint32_t pitch1) {
  VAImage image{};
  image.num_planes = 2;
  image.data_size = size;
  image.pitches[0] = pitch0;
  image.pitches[1] = pitch1;
  image.offsets[0] = 0;
  image.offsets[1] = offset1;
  return image;
}

TEST(EncodeSizes, ImageBounds) {
  struct Case {
    VAImage image;
    bool holds;
  };
  // For 64 × 48, luma needs 48 rows and chroma 24 rows of at least 64 bytes, so 64 × 72 = 4608
  // bytes is exact; in the chroma-beyond-the-end case, 0xFFFFFFF0 plus 24 × 64 passes 0xFFFFFFFF.
  const Case cases[] = {
      {nv12_image(64 * 72, 64, 64 * 48, 64), true},          // exact
      {nv12_image(64 * 72 - 1, 64, 64 * 48, 64), false},     // one byte short
      {nv12_image(128 * 72, 128, 128 * 48, 128), true},      // wider pitch
      {nv12_image(64 * 72, 63, 63 * 48, 63), false},         // pitch below a row
      {nv12_image(64 * 72, 64, 64 * 48, 32), false},         // chroma pitch below a row
      {nv12_image(0xFFFFFFFF, 64, 0xFFFFFFF0u, 64), false},  // chroma beyond the end
      // 48 rows of this pitch end at 2^32 + 32: in 32 bits that wraps to 32.
      {nv12_image(0xFFFFFFFF, 0x5555556, 0, 0x5555556), false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(image_holds_nv12(cases[i].image, 64, 48), cases[i].holds) << "case " << i;
  // Sizes that hold the picture still fail with a single plane.
  VAImage one_plane = nv12_image(64 * 72, 64, 64 * 48, 64);
  one_plane.num_planes = 1;
  EXPECT_FALSE(image_holds_nv12(one_plane, 64, 48));
}

TEST(CodedSegments, GathersInListOrder) {
  uint8_t a[] = {1, 2, 3}, b[] = {4, 5};
  VACodedBufferSegment second{};
  second.size = 2;
  second.buf = b;
  VACodedBufferSegment empty{};
  empty.next = &second;
  VACodedBufferSegment first{};
  first.size = 3;
  first.buf = a;
  first.next = &empty;
  // The zero-size segment without data is skipped, and the bound of 5 equals the 3 + 2 bytes
  // gathered.
  auto bytes = gather_coded_segments(&first, 5);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::vector<uint8_t>(bytes->span().begin(), bytes->span().end()),
            (std::vector<uint8_t>{1, 2, 3, 4, 5}));

  // A null list is an empty buffer, not an error.
  auto nothing = gather_coded_segments(nullptr, 5);
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing->empty());
}

TEST(CodedSegments, RefusesWhatNoBufferCanHold) {
  uint8_t data[8] = {};
  VACodedBufferSegment cycle{};
  // A zero-size segment looping to itself never adds bytes, so only the segment count can stop it.
  cycle.size = 0;
  cycle.next = &cycle;
  EXPECT_EQ(gather_coded_segments(&cycle, 100).error(), EncoderError::BackendFailure);

  VACodedBufferSegment looped{};
  looped.size = 1;
  looped.buf = data;
  looped.next = &looped;  // bytes grow every turn: stopped by the byte bound
  EXPECT_EQ(gather_coded_segments(&looped, 1u << 20).error(), EncoderError::BackendFailure);

  VACodedBufferSegment oversized{};
  oversized.size = 9;
  oversized.buf = data;
  // A 9-byte segment exceeds the 8-byte bound.
  EXPECT_EQ(gather_coded_segments(&oversized, 8).error(), EncoderError::BackendFailure);

  VACodedBufferSegment no_data{};
  no_data.size = 4;
  // A nonzero size with no data pointer is refused.
  EXPECT_EQ(gather_coded_segments(&no_data, 8).error(), EncoderError::BackendFailure);

  // One segment over kMaxCodedSegments is refused, while exactly kMaxCodedSegments succeeds.
  std::vector<VACodedBufferSegment> chain(kMaxCodedSegments + 1);
  for (std::size_t i = 0; i + 1 < chain.size(); ++i) chain[i].next = &chain[i + 1];
  EXPECT_EQ(gather_coded_segments(chain.data(), 100).error(), EncoderError::BackendFailure);
  chain[kMaxCodedSegments - 1].next = nullptr;
  EXPECT_TRUE(gather_coded_segments(chain.data(), 100));
}

}  // namespace
}  // namespace vantorel
