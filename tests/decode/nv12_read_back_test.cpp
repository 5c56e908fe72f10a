// NV12 read-back: packing a mapped image of any pitch and offsets, short
// images, odd heights and cropped rectangles; the whole sequence against the
// stand-in driver with its failures.
#include "decode/nv12_read_back.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/fault.h"
#include "support/stand_in_va.h"
#include "va/va_resources.h"

namespace vantorel {
namespace {

using test::StandInVa;
using test::VaCall;

// A mapped image whose every byte tells where it is: luma byte (r, c) is
// 3r + 5c + 1, chroma byte (r, c) is 7r + 3c + 2 (mod 256); padding 0xEE.
struct MappedImage {
  std::vector<uint8_t> bytes;
  Nv12ImagePlanes planes;
};

uint8_t luma_at(uint32_t r, uint32_t c) { return static_cast<uint8_t>(3 * r + 5 * c + 1); }
uint8_t chroma_at(uint32_t r, uint32_t c) { return static_cast<uint8_t>(7 * r + 3 * c + 2); }

// Builds an NV12 mapping in which both planes share one pitch, chroma starts `gap` bytes after the
// last luma row, and padding keeps 0xEE. For example, 64 x 48 at pitch 80 puts chroma at 80 * 48 =
// 3840 and sizes the buffer 3840 + 80 * 24 = 5760.
MappedImage make_image(uint32_t width, uint32_t height, uint32_t pitch, uint32_t offset0,
                       uint32_t gap) {
  MappedImage image;
  // Rounds up, so an odd height such as 15 still stores 8 chroma rows.
  const uint32_t chroma_rows = (height + 1) / 2;
  image.planes = {pitch, offset0, pitch, offset0 + pitch * height + gap};
  // The product is taken in size_t, so a large pitch times the row count is not computed in 32
  // bits.
  image.bytes.assign(image.planes.offset1 + std::size_t{pitch} * chroma_rows, 0xEE);
  for (uint32_t r = 0; r < height; ++r) {
    for (uint32_t c = 0; c < width; ++c) image.bytes[offset0 + r * pitch + c] = luma_at(r, c);
  }
  for (uint32_t r = 0; r < chroma_rows; ++r) {
    for (uint32_t c = 0; c < width; ++c) {
      image.bytes[image.planes.offset1 + r * pitch + c] = chroma_at(r, c);
    }
  }
  return image;
}

// The packed picture of `rect` that a faithful read-back gives, with the
// rows from `luma_rows` and `chroma_rows` on zero.
std::vector<uint8_t> expected_packing(const PictureRect& rect, uint32_t luma_rows,
                                      uint32_t chroma_rows) {
  std::vector<uint8_t> out;
  for (uint32_t r = 0; r < rect.height; ++r) {
    for (uint32_t c = 0; c < rect.width; ++c) {
      out.push_back(r < luma_rows ? luma_at(rect.y + r, rect.x + c) : 0);
    }
  }
  // The packed chroma plane has height / 2 rows, rounded down. A 15-row picture therefore packs 7
  // chroma rows even though its mapping holds 8.
  for (uint32_t r = 0; r < rect.height / 2; ++r) {
    for (uint32_t c = 0; c < rect.width; ++c) {
      out.push_back(r < chroma_rows ? chroma_at(rect.y / 2 + r, rect.x + c) : 0);
    }
  }
  return out;
}

// Copies the bytes into a vector so gtest can compare them and print a mismatch.
std::vector<uint8_t> bytes_of(const SharedBytes& bytes) {
  return {bytes.data(), bytes.data() + bytes.size()};
}

TEST(Nv12ReadBack, PacksEveryLayout) {
  struct Case {
    const char* name;
    uint32_t width, height, pitch, offset0, gap;
    PictureRect rect;
    // Whole rows that lose even one byte come back as zeros. In "short inside chroma", 4608 - 321
    // leaves 1215 chroma bytes: 18 full rows of 64 plus 63 bytes, hence 18.
    int64_t cut;  // bytes taken off the end of the mapping
    // These are the rows expected to carry image data; rows after them must be zero. In "short
    // inside luma", cutting 34 rows leaves 2432 bytes, which is exactly 38 luma rows and no
    // chroma.
    uint32_t luma_rows, chroma_rows;
  };
  const Case cases[] = {
      {"packed", 64, 48, 64, 0, 0, {0, 0, 64, 48}, 0, 48, 24},
      {"pitch wider than the picture", 64, 48, 80, 0, 0, {0, 0, 64, 48}, 0, 48, 24},
      {"offsets and a gap between planes", 64, 48, 128, 4096, 100, {0, 0, 64, 48}, 0, 48, 24},
      {"odd height", 32, 15, 32, 0, 0, {0, 0, 32, 15}, 0, 15, 7},
      {"short inside chroma", 64, 48, 64, 0, 0, {0, 0, 64, 48}, 64 * 5 + 1, 48, 18},
      {"short inside luma", 64, 48, 64, 0, 0, {0, 0, 64, 48}, 64 * (24 + 10), 38, 0},
      {"cropped 1080 of 1088", 1920, 1088, 1920, 0, 0, {0, 0, 1920, 1080}, 0, 1080, 540},
      {"cropped on every side", 64, 48, 96, 16, 0, {4, 2, 52, 40}, 0, 40, 20},
      {"only the last byte missing", 16, 16, 16, 0, 0, {0, 0, 16, 16}, 1, 16, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MappedImage image = make_image(c.width, c.height, c.pitch, c.offset0, c.gap);
    // Trimming the mapping from its end takes chroma first, then luma.
    image.bytes.resize(image.bytes.size() - static_cast<std::size_t>(c.cut));
    const SharedBytes packed = read_back_nv12(image.bytes, image.planes, c.rect);
    // The packed size is width * (height + height / 2) whether or not the mapping was short. For
    // 32 x 15 that is 32 * 22 = 704.
    ASSERT_EQ(packed.size(), std::size_t{c.rect.width} * (c.rect.height + c.rect.height / 2));
    EXPECT_EQ(bytes_of(packed), expected_packing(c.rect, c.luma_rows, c.chroma_rows));
  }
}

TEST(Nv12ReadBack, SizesAndHostileLayouts) {
  // 1920 x 1088 gives 1088 luma and 544 chroma rows of 1920 bytes.
  MappedImage hd = make_image(1920, 1088, 1920, 0, 0);
  EXPECT_EQ(read_back_nv12(hd.bytes, hd.planes, {0, 0, 1920, 1088}).size(), 3133440u);
  // Offsets and pitches far past the mapping copy nothing and read nothing.
  const std::vector<uint8_t> small(100, 9);
  // Offsets and pitches near 2^32 would wrap if added in 32 bits. Here they must instead count as
  // lying past the mapping.
  const Nv12ImagePlanes far{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFF0u};
  const SharedBytes zeros = read_back_nv12(small, far, {0, 0, 8, 4});
  // An 8 x 4 rectangle packs to 8 * (4 + 2) = 48 bytes, all zero because no row fits.
  EXPECT_EQ(bytes_of(zeros), std::vector<uint8_t>(48, 0));
  const SharedBytes cropped_far = read_back_nv12(small, far, {0xFFFFFFF0u, 0xFFFFFFF0u, 2, 2});
  // The huge origin is accepted and yields 2 * (2 + 1) = 6 zero bytes.
  EXPECT_EQ(bytes_of(cropped_far), std::vector<uint8_t>(6, 0));
  // Pitch 0 repeats the first row wherever it fits.
  const SharedBytes repeated = read_back_nv12(small, {0, 0, 0, 50}, {0, 0, 10, 4});
  EXPECT_EQ(bytes_of(repeated), std::vector<uint8_t>(60, 9));
  // An empty mapping gives zeros; an empty picture nothing.
  EXPECT_EQ(bytes_of(read_back_nv12({}, {16, 0, 16, 256}, {0, 0, 16, 16})),
            std::vector<uint8_t>(384, 0));
  EXPECT_TRUE(read_back_nv12(small, {}, {0, 0, 0, 16}).empty());
  EXPECT_THROW(read_back_nv12(small, {}, {1, 0, 2, 2}), Fault);
}

// The sequence against the driver: the surface's picture comes back; a
// failing call is a back-end failure that leaves no image behind.
class SurfaceReadBack : public ::testing::Test {
 protected:
  void open(uint32_t width, uint32_t height) {
    display_ = va::open_va_display(driver_.platform());
    auto surface = va::create_nv12_surface(display_, width, height, va::SurfaceUse::Decode);
    ASSERT_TRUE(surface);
    surface_ = std::move(*surface);
    test::SurfaceView view = driver_.surface(surface_.id());
    for (uint32_t r = 0; r < height; ++r) {
      for (uint32_t c = 0; c < width; ++c) view.luma[r * width + c] = luma_at(r, c);
    }
    for (uint32_t r = 0; r < (height + 1) / 2; ++r) {
      for (uint32_t c = 0; c < width; ++c) view.chroma[r * width + c] = chroma_at(r, c);
    }
  }
  std::expected<SharedBytes, VideoDecodeError> read(const PictureRect& rect) {
    return read_back_surface(display_, StandInVa::nv12_format(), surface_.id(), surface_.width(),
                             surface_.height(), rect);
  }
  // The surface is released before the display it was created on. Only then does the driver report
  // anything still live or misused.
  void TearDown() override {
    surface_.reset();
    display_.reset();
    EXPECT_TRUE(driver_.nothing_live());
    // gtest evaluates the streamed message only when the check fails, so front() is reached only
    // on a non-empty list.
    EXPECT_TRUE(driver_.misuse().empty()) << driver_.misuse().front();
  }

  StandInVa driver_;
  va::VaDisplay display_;
  va::VaSurface surface_;
};

TEST_F(SurfaceReadBack, GivesTheSurfacePictureThroughAnyImageLayout) {
  open(64, 48);
  const test::ImageLayout layouts[] = {
      {}, {.pitch_alignment = 256, .offset0 = 64, .plane_gap = 4096}, {.size_adjust = -64 * 3}};
  for (const test::ImageLayout& layout : layouts) {
    driver_.set_image_layout(layout);
    auto full = read({0, 0, 64, 48});
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(bytes_of(*full),
              expected_packing({0, 0, 64, 48}, 48, layout.size_adjust < 0 ? 21 : 24));
    auto cropped = read({2, 4, 60, 40});
    ASSERT_TRUE(cropped.has_value());
    EXPECT_EQ(bytes_of(*cropped),
              expected_packing({2, 4, 60, 40}, 40, layout.size_adjust < 0 ? 19 : 20));
  }
  // Three layouts with two reads each make 6 images. Each one is destroyed and unmapped.
  EXPECT_EQ(driver_.calls(VaCall::CreateImage), 6);
  EXPECT_EQ(driver_.calls(VaCall::DestroyImage), 6);
  EXPECT_EQ(driver_.calls(VaCall::UnmapBuffer), 6);
}

TEST_F(SurfaceReadBack, FailuresAreBackendFailuresAndReleaseTheImage) {
  open(32, 16);
  for (VaCall call : {VaCall::CreateImage, VaCall::GetImage, VaCall::MapBuffer}) {
    SCOPED_TRACE(test::va_call_name(call));
    driver_.fail_next(call);
    auto failed = read({0, 0, 32, 16});
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), VideoDecodeError::BackendFailure);
    EXPECT_EQ(driver_.live().images, 0);
    EXPECT_EQ(driver_.live().mapped, 0);
    // A single failure must not leave the driver or the display unusable.
    EXPECT_TRUE(read({0, 0, 32, 16}).has_value()) << "the next read-back works";
  }
  // Six reads make six CreateImage calls. The failed CreateImage made no image, so there is one
  // fewer DestroyImage.
  EXPECT_EQ(driver_.calls(VaCall::CreateImage), driver_.calls(VaCall::DestroyImage) + 1)
      << "every image made was destroyed";
}

TEST_F(SurfaceReadBack, SmallerImageOrRectangleOutsideIsAFault) {
  open(32, 16);
  // The image comes back 2 rows shorter than the 16-row surface.
  driver_.set_image_layout({.height_shrink = 2});
  EXPECT_THROW(read({0, 0, 32, 16}), Fault);
  EXPECT_EQ(driver_.live().images, 0);
  EXPECT_EQ(driver_.calls(VaCall::GetImage), 0) << "checked before the driver writes into it";
  driver_.set_image_layout({});
  // 2 + 16 passes the surface height of 16.
  EXPECT_THROW(read({0, 2, 32, 16}), Fault);
  // x = 32 starts at the surface width of 32.
  EXPECT_THROW(read({32, 0, 2, 2}), Fault);
}

}  // namespace
}  // namespace vantorel
