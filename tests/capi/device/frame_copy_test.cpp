// The copy-out rules by which frames cross the C boundary, and the frame
// free function under its names.
#include "capi/device/frame_copy.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <vector>

#include "vantorel/pipeline.h"

namespace vantorel::capi {
namespace {

// Each byte is i * 7 + 1 cut to 8 bits (i = 37 gives 260, stored as 4), so a shifted or short copy
// fails the comparison. adopt lets the tests watch use_count.
SharedBytes bytes_of(std::size_t n) {
  std::vector<uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + 1);
  return SharedBytes::adopt(std::move(v));
}

// The negative pts and fixed geometry let every copied field be checked by value.
VideoFrame picture(FrameData data) {
  return VideoFrame{.pts = -5, .duration = 3, .data = std::move(data), .width = 640,
                    .height = 480, .pixel_format = 4};
}

// A library-owned DMA-BUF description with nonzero fields, so a copy of them into the record would
// show.
std::unique_ptr<DmaBufDescriptor> dmabuf() {
  auto d = std::make_unique<DmaBufDescriptor>();
  d->fd_plus_one = 12;
  d->plane_count = 2;
  return d;
}

// Records are filled with this byte first, so any field the conversion leaves alone still reads
// 0xAB in every byte.
constexpr uint8_t kFill = 0xAB;

// Sizes are compared first. memcmp is skipped for size 0 because data is null there.
bool same_bytes(const uint8_t* data, uint64_t size, const SharedBytes& expected) {
  return size == expected.size() &&
         (size == 0 || std::memcmp(data, expected.data(), expected.size()) == 0);
}

// Frees records of the function's own type.
template <class Record>
void check_free(void (*free_frame)(Record*)) {
  // Freeing null must do nothing.
  free_frame(nullptr);
  Record frame{};
  frame.pts = 77;
  frame.size = 16;
  frame.data = static_cast<uint8_t*>(std::malloc(16));
  // The free clears data and size and leaves pts alone. A second free on the cleared record must
  // do nothing.
  free_frame(&frame);
  EXPECT_EQ(frame.data, nullptr);
  EXPECT_EQ(frame.size, 0u);
  EXPECT_EQ(frame.pts, 77);
  free_frame(&frame);

  // With size 0 the free must only null the pointer. The test keeps ownership of kept and frees it
  // itself.
  uint8_t* kept = static_cast<uint8_t*>(std::malloc(1));
  frame.data = kept;
  frame.size = 0;
  free_frame(&frame);
  EXPECT_EQ(frame.data, nullptr);
  std::free(kept);
}

TEST(FrameCopy, CpuPicturesIntoBothRecords) {
  // 614400 is packed_picture_size(4, 640, 480), format 4 being the picture's format.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{614'400}}) {
    SCOPED_TRACE(size);
    const SharedBytes payload = bytes_of(size);

    vantorel_camera_frame small;
    std::memset(&small, kFill, sizeof small);
    ASSERT_TRUE(camera_frame_from_video_frame(picture(payload), small).has_value());
    // use_count of at most 1 shows the converted frame dropped its reference, so the record holds
    // its own copy.
    EXPECT_LE(payload.use_count(), 1);  // the frame's reference is gone
    EXPECT_EQ(small.pts, -5);
    EXPECT_EQ(small.duration, 3);
    EXPECT_EQ(small.width, 640u);
    EXPECT_EQ(small.height, 480u);
    EXPECT_EQ(small.pixel_format, 4u);
    // The 48-byte camera record leaves its padding word unwritten.
    EXPECT_EQ(small.reserved0, 0xABABABABu);  // padding untouched
    EXPECT_EQ(small.size, size);
    EXPECT_EQ(small.data == nullptr, size == 0);
    EXPECT_TRUE(same_bytes(small.data, small.size, payload));
    vantorel_camera_frame_free(&small);
    EXPECT_EQ(small.data, nullptr);

    vantorel_video_frame large;
    std::memset(&large, kFill, sizeof large);
    // In the 88-byte record, memory 0 marks CPU bytes in data and size.
    desktop_frame_from_video_frame(picture(payload), large);
    EXPECT_EQ(large.memory, 0u);
    EXPECT_EQ(large.size, size);
    EXPECT_EQ(large.data == nullptr, size == 0);
    EXPECT_TRUE(same_bytes(large.data, large.size, payload));
    // Bytes 48 to 87 hold the handle words and must all be zero for a CPU picture.
    const uint8_t* tail = reinterpret_cast<const uint8_t*>(&large) + 48;
    EXPECT_EQ(std::count(tail, tail + 40, 0), 40) << "handle fields must be zero";
    vantorel_desktop_frame_free(&large);
  }
}

// External pictures: refused by the 48-byte record, carried by the 88-byte
// record with the words their kind uses; the library's own DMA-BUF form
// goes out as "no handle" and is released either way.
TEST(FrameCopy, ExternalHandlesOfEveryKind) {
  // Expected words per kind: kind 0 keeps index 9 and the others drop it. Kind 5 also carries
  // handle2, and kind 6 moves the handle into handle3. The owned DMA-BUF case expects kind 255 and
  // no words.
  const struct {
    uint32_t kind;
    uint64_t handle, handle2, handle3;
    uint32_t index;
  } cases[] = {
      {0, 0x1111, 0, 0, 9}, {1, 0x1111, 0, 0, 0}, {2, 0x1111, 0, 0, 0}, {3, 0x1111, 0, 0, 0},
      {4, 0x1111, 0, 0, 0}, {5, 0x1111, 0x2222, 0, 0}, {6, 0, 0, 0x1111, 0},
      {7, 0, 0, 0, 0},  // owned DMA-BUF description
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    // FrameData holds a unique_ptr and each conversion consumes it, so a fresh value is built for
    // every use.
    auto make = [&]() -> FrameData {
      if (c.kind == kOwnedDmaBufKind) return dmabuf();
      return ExternalHandle{.kind = c.kind, .index = 9, .handle = 0x1111, .handle2 = 0x2222};
    };

    vantorel_camera_frame small;
    std::memset(&small, kFill, sizeof small);
    VideoFrame refused = picture(make());
    // The refusal is Unsupported, and the record is untouched: pts still reads the fill pattern.
    auto copied = camera_frame_from_video_frame(std::move(refused), small);
    ASSERT_FALSE(copied.has_value());
    EXPECT_EQ(copied.error(), DeviceError::Unsupported);
    EXPECT_EQ(small.pts, static_cast<int64_t>(0xABABABABABABABABull));  // nothing written
    // Even when refused, the owned DMA-BUF description has been taken out of the frame.
    EXPECT_FALSE(std::holds_alternative<std::unique_ptr<DmaBufDescriptor>>(refused.data));

    vantorel_video_frame large;
    std::memset(&large, kFill, sizeof large);
    desktop_frame_from_video_frame(picture(make()), large);
    EXPECT_EQ(large.pts, -5);
    EXPECT_EQ(large.width, 640u);
    // memory 1 means the picture travels as handle words, with no data or size.
    EXPECT_EQ(large.memory, 1u);
    EXPECT_EQ(large.data, nullptr);
    EXPECT_EQ(large.size, 0u);
    EXPECT_EQ(large.handle_kind, c.kind == 7 ? 255u : c.kind);
    EXPECT_EQ(large.handle, c.handle);
    EXPECT_EQ(large.handle2, c.handle2);
    EXPECT_EQ(large.handle3, c.handle3);
    EXPECT_EQ(large.handle_index, c.index);
    vantorel_desktop_frame_free(&large);  // nothing to release
    // The free touches only data and size, so the handle words survive it.
    EXPECT_EQ(large.handle, c.handle);    // and nothing else touched
  }
}

TEST(FrameCopy, PcmIntoItsRecord) {
  // Both an empty and a non-empty sample buffer are checked.
  for (std::size_t size : {std::size_t{0}, std::size_t{4096}}) {
    SCOPED_TRACE(size);
    const SharedBytes samples = bytes_of(size);
    vantorel_audio_frame out;
    std::memset(&out, kFill, sizeof out);
    audio_frame_copy_out(AudioFrame{.samples = samples, .pts = 512, .duration = 512,
                                    .sample_rate = 48000, .channels = 2, .sample_format = 2},
                         out);
    EXPECT_LE(samples.use_count(), 1);
    EXPECT_EQ(out.pts, 512);
    EXPECT_EQ(out.duration, 512);
    EXPECT_EQ(out.sample_rate, 48000u);
    EXPECT_EQ(out.channels, 2u);
    // Unlike the camera record's padding, this reserved word is written as 0.
    EXPECT_EQ(out.reserved0, 0u);
    EXPECT_EQ(out.sample_format, 2u);
    EXPECT_EQ(out.size, size);
    EXPECT_EQ(out.data == nullptr, size == 0);
    EXPECT_TRUE(same_bytes(out.data, out.size, samples));
    vantorel_audio_frame_free(&out);
  }
}

// One function under six names: data and size are cleared, nothing else is
// touched, a second call and NULL are harmless, and data with size 0 is not
// released (the allocation below stays the test's).
TEST(FrameCopy, FreeUnderEveryName) {
  // check_free is deduced from each function's own record type, so all six names run the same
  // checks.
  check_free(vantorel_audio_frame_free);
  check_free(vantorel_desktop_audio_frame_free);
  check_free(vantorel_decoded_audio_frame_free);
  check_free(vantorel_camera_frame_free);
  check_free(vantorel_decoded_video_frame_free);
  check_free(vantorel_desktop_frame_free);
}

TEST(FrameCopy, PackedPictureSizes) {
  // Format 4 gives 2 bytes per pixel: 640 × 480 × 2. Formats 0 and 1 give one and a half: 460800.
  EXPECT_EQ(packed_picture_size(4, 640, 480), 614'400u);
  EXPECT_EQ(packed_picture_size(0, 640, 480), 460'800u);
  EXPECT_EQ(packed_picture_size(1, 640, 480), 460'800u);
  // At 5 × 3, format 1 gives 15 plus two 2 × 1 planes, since both halves round down.
  EXPECT_EQ(packed_picture_size(1, 5, 3), 5u * 3 + 2 * 2 * 1);
  // Format 0 at the largest size adds w × (h / 2) to w × h, computed in 64 bits without wrapping.
  EXPECT_EQ(packed_picture_size(0, UINT32_MAX, UINT32_MAX),
            uint64_t{UINT32_MAX} * UINT32_MAX + uint64_t{UINT32_MAX} * (UINT32_MAX / 2));
  // Format 2 has no packed size.
  EXPECT_FALSE(packed_picture_size(2, 640, 480).has_value());
}

}  // namespace
}  // namespace vantorel::capi
