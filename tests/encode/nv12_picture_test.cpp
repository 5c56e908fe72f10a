#include "encode/nv12_picture.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/fault.h"
#include "support/raw_video.h"

namespace vantorel {
namespace {

using test::Bytes;

// Writes into planes with padding after each row and checks the padding
// stays untouched.
Bytes write_padded(const Bytes& in, uint8_t format, uint32_t w, uint32_t h) {
  const std::size_t pitch = w + 7;
  std::vector<uint8_t> luma(pitch * h, 0xEE), chroma(pitch * (h / 2), 0xEE);
  write_as_nv12(in, format, w, h, {luma.data(), pitch, chroma.data(), pitch});
  Bytes packed;
  for (uint32_t y = 0; y < h; ++y) {
    packed.insert(packed.end(), luma.begin() + y * pitch, luma.begin() + y * pitch + w);
    for (std::size_t x = w; x < pitch; ++x) EXPECT_EQ(luma[y * pitch + x], 0xEE);
  }
  for (uint32_t y = 0; y < h / 2; ++y) {
    packed.insert(packed.end(), chroma.begin() + y * pitch, chroma.begin() + y * pitch + w);
    for (std::size_t x = w; x < pitch; ++x) EXPECT_EQ(chroma[y * pitch + x], 0xEE);
  }
  return packed;
}

TEST(Nv12Picture, ConvertsEachFormatIntoPitchedPlanes) {
  struct Size {
    uint32_t w, h;
  };
  for (const Size s : {Size{64, 48}, Size{6, 5}, Size{7, 4}, Size{1, 2}}) {
    SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
    // NV12 input holds the encoders' frame size, w x h + (w x h) / 2, which
    // exceeds the packed rows for an odd height; the extra bytes are unread.
    const Bytes nv12 = test::moving_nv12(s.w, s.h, 3);
    Bytes nv12_input = nv12;
    nv12_input.resize(required_picture_bytes(0, s.w, s.h), 0x55);
    EXPECT_EQ(write_padded(nv12_input, 0, s.w, s.h), nv12);
    const Bytes yuyv = test::moving_yuyv(s.w, s.h, 3);
    EXPECT_EQ(write_padded(yuyv, 4, s.w, s.h), test::reference_nv12(yuyv, 4, s.w, s.h));
    const Bytes i420 = test::moving_i420(s.w, s.h, 3);
    EXPECT_EQ(write_padded(i420, 1, s.w, s.h), test::reference_nv12(i420, 1, s.w, s.h));
  }
}

TEST(Nv12Picture, RequiredBytesPerFormat) {
  EXPECT_EQ(required_picture_bytes(0, 640, 480), 460800u);
  EXPECT_EQ(required_picture_bytes(4, 640, 480), 614400u);
  EXPECT_EQ(required_picture_bytes(1, 640, 480), 460800u);
  EXPECT_EQ(required_picture_bytes(1, 5, 3), 15u + 2u * 2u * 1u);
  // Formats outside the numbering are taken as NV12.
  EXPECT_EQ(required_picture_bytes(9, 640, 480), 460800u);
  // No product wraps for the largest sizes.
  EXPECT_EQ(required_picture_bytes(4, 0xFFFFFFFFu, 0xFFFFFFFFu),
            2 * uint64_t{0xFFFFFFFFu} * 0xFFFFFFFFu);
}

TEST(Nv12Picture, AShortPictureIsAFault) {
  const Bytes yuyv(16 * 2 * 2 - 1, 0);
  std::vector<uint8_t> planes(64);
  EXPECT_THROW(write_as_nv12(yuyv, 4, 16, 2, {planes.data(), 16, planes.data() + 32, 16}), Fault);
}

}  // namespace
}  // namespace vantorel
