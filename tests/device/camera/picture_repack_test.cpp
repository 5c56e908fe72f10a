// Row copies and the repack of padded pictures: exact sizes, the checks
// against the filled length at every boundary, and strides and sizes that
// would overflow 32 or 64 bits.
#include "device/camera/picture_repack.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <numeric>
#include <vector>

namespace vantorel {
namespace {

std::vector<uint8_t> counting(std::size_t n) {
  std::vector<uint8_t> bytes(n);
  std::iota(bytes.begin(), bytes.end(), uint8_t{0});
  return bytes;
}

std::vector<uint8_t> contents(const MallocBuffer& buffer) {
  return {buffer.data(), buffer.data() + buffer.size()};
}

TEST(CopyPlaneRows, CopiesRowsAtTheirStride) {
  const std::vector<uint8_t> source = counting(10);
  MallocBuffer out;
  EXPECT_TRUE(copy_plane_rows(source, out, 2, 3, 4));  // rows at 0, 4, 8
  EXPECT_EQ(contents(out), (std::vector<uint8_t>{0, 1, 4, 5, 8, 9}));
}

// The last row may end exactly at the source's end, not one byte beyond;
// the rows before the first that does not fit are appended.
TEST(CopyPlaneRows, StopsAtTheFirstRowBeyondTheSource) {
  const std::vector<uint8_t> source = counting(9);
  MallocBuffer out;
  EXPECT_FALSE(copy_plane_rows(source, out, 2, 3, 4));  // the third row ends at 10
  EXPECT_EQ(contents(out), (std::vector<uint8_t>{0, 1, 4, 5}));
  MallocBuffer exact;
  EXPECT_TRUE(copy_plane_rows(std::span(source).first(6), exact, 2, 2, 4));
  EXPECT_EQ(contents(exact), (std::vector<uint8_t>{0, 1, 4, 5}));
}

TEST(CopyPlaneRows, EdgeCounts) {
  const std::vector<uint8_t> source = counting(8);
  const uint64_t huge = std::numeric_limits<uint64_t>::max();
  const struct {
    uint64_t row_length, rows, stride;
    std::size_t source_length;
    bool answer;
  } cases[] = {
      {4, 0, 4, 8, true},      // no rows: at once
      {4, 0, huge, 0, true},   // whatever the stride
      {0, 3, 4, 8, true},      // (3 - 1) x 4 = 8 <= 8
      {0, 3, 5, 8, false},     // 10 > 8
      {0, 1, huge, 0, true},   // 0 x stride
      {0, 3, huge, 8, false},  // 2 x huge overflows
      {1, 3, huge / 2 + 1, 8, false},
      {huge, 1, 1, 8, false},  // a row longer than anything
      {9, 1, 9, 8, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.row_length << " x " << c.rows << " at " << c.stride);
    MallocBuffer out;
    EXPECT_EQ(copy_plane_rows(std::span(source).first(c.source_length), out, c.row_length, c.rows,
                              c.stride),
              c.answer);
    if (c.row_length == 0 || c.rows == 0) {
      EXPECT_TRUE(out.empty());
    }
  }
}

// A padded picture of each layout: the packed bytes are the rows without
// padding, planes in order, exactly packed_picture_size bytes.
TEST(RepackPicture, DropsPaddingOfEveryLayout) {
  const struct {
    PixelFormat format;
    uint32_t width, height, stride;
  } cases[] = {
      {PixelFormat::Yuyv, 4, 3, 10}, {PixelFormat::Yuyv, 4, 3, 8}, {PixelFormat::Nv12, 5, 3, 7},
      {PixelFormat::Nv12, 4, 4, 4},  {PixelFormat::I420, 6, 4, 8}, {PixelFormat::I420, 5, 3, 6},
      {PixelFormat::I420, 1, 1, 1},  {PixelFormat::Nv12, 3, 1, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.format) << " " << c.width << "x"
                                    << c.height << " stride " << c.stride);
    // Planes in memory: luma rows at the stride; NV12 chroma rows at the
    // stride after s x h; I420 U and V rows at s/2.
    const uint64_t s = c.stride, h = c.height, w = c.width;
    std::vector<uint8_t> memory(s * h * 2 + 16, 0xEE);
    std::vector<uint8_t> expected;
    uint8_t next = 1;
    const auto put_plane = [&](uint64_t offset, uint64_t row_length, uint64_t rows,
                               uint64_t stride) {
      for (uint64_t r = 0; r < rows; ++r) {
        for (uint64_t i = 0; i < row_length; ++i) {
          memory[offset + r * stride + i] = next;
          expected.push_back(next);
          next = static_cast<uint8_t>(next % 200 + 1);
        }
      }
    };
    uint64_t used = 0;
    if (c.format == PixelFormat::Yuyv) {
      put_plane(0, 2 * w, h, s);
      used = s * h;
    } else if (c.format == PixelFormat::Nv12) {
      put_plane(0, w, h, s);
      put_plane(s * h, w, h / 2, s);
      used = s * h + s * (h / 2);
    } else {
      put_plane(0, w, h, s);
      put_plane(s * h, w / 2, h / 2, s / 2);
      put_plane(s * h + (s / 2) * (h / 2), w / 2, h / 2, s / 2);
      used = s * h + 2 * (s / 2) * (h / 2);
    }
    const CaptureLayout layout{c.format, c.width, c.height, c.stride};
    const auto packed = repack_picture(layout, std::span(memory).first(used));
    ASSERT_TRUE(packed.has_value());
    EXPECT_EQ(std::vector<uint8_t>(packed->data(), packed->data() + packed->size()), expected);
    EXPECT_EQ(packed->size(),
              packed_picture_size(static_cast<uint8_t>(c.format), c.width, c.height));
  }
}

// The checks of each layout, in order, at their boundaries.
TEST(RepackPicture, RefusesShortBuffersAndStrides) {
  const std::vector<uint8_t> memory(1 << 16, 7);
  const auto repack = [&](PixelFormat format, uint32_t w, uint32_t h, uint64_t s, uint64_t used) {
    return repack_picture({format, w, h, s}, std::span(memory).first(used)).has_value();
  };
  // YUYV 4 x 3 at stride 10: the last row ends at 28.
  EXPECT_TRUE(repack(PixelFormat::Yuyv, 4, 3, 10, 28));
  EXPECT_FALSE(repack(PixelFormat::Yuyv, 4, 3, 10, 27));
  EXPECT_FALSE(repack(PixelFormat::Yuyv, 4, 3, 7, 1000));  // stride below 2w
  EXPECT_FALSE(repack(PixelFormat::Yuyv, 4, 3, 8, 7));     // below one row
  // NV12 4 x 4 at stride 6: luma 24 bytes, chroma rows at 24 and 30.
  EXPECT_TRUE(repack(PixelFormat::Nv12, 4, 4, 6, 34));
  EXPECT_FALSE(repack(PixelFormat::Nv12, 4, 4, 6, 33));
  EXPECT_FALSE(repack(PixelFormat::Nv12, 4, 4, 6, 27));  // chroma shorter than a row
  EXPECT_FALSE(repack(PixelFormat::Nv12, 4, 4, 6, 23));  // luma rows fit, s x h does not
  EXPECT_FALSE(repack(PixelFormat::Nv12, 4, 4, 3, 1000));
  EXPECT_TRUE(repack(PixelFormat::Nv12, 4, 1, 6, 6));  // no chroma rows, s x h within
  EXPECT_FALSE(repack(PixelFormat::Nv12, 4, 1, 6, 5));
  // I420 4 x 4 at stride 6: luma 24, U rows of 2 at 24 and 27, V at 30, 33.
  EXPECT_TRUE(repack(PixelFormat::I420, 4, 4, 6, 35));
  EXPECT_FALSE(repack(PixelFormat::I420, 4, 4, 6, 34));
  EXPECT_FALSE(repack(PixelFormat::I420, 4, 4, 6, 29));  // U fits, (s/2)(h/2) does not
  EXPECT_FALSE(repack(PixelFormat::I420, 4, 4, 6, 25));  // U shorter than a row
  EXPECT_FALSE(repack(PixelFormat::I420, 4, 4, 3, 1000));
}

// Sizes at the 32-bit ends: strides and heights whose products pass 32
// bits (and would wrap there) are refused against the filled length, not
// read beyond it.
TEST(RepackPicture, SizesBeyond32BitsAreRefused) {
  const std::vector<uint8_t> memory(4096, 1);
  const uint32_t max = std::numeric_limits<uint32_t>::max();
  for (PixelFormat format : {PixelFormat::Yuyv, PixelFormat::Nv12, PixelFormat::I420}) {
    SCOPED_TRACE(static_cast<int>(format));
    EXPECT_FALSE(repack_picture({format, 16, max, 1u << 31}, memory).has_value());
    EXPECT_FALSE(repack_picture({format, max, 2, uint64_t{max} * 2}, memory).has_value());
    EXPECT_FALSE(
        repack_picture({format, 16, 4, std::numeric_limits<uint64_t>::max()}, memory).has_value());
  }
}

}  // namespace
}  // namespace vantorel
