// The stand-in encoder's I_PCM writer on its own: parameter buffers made by
// the encoder's own builders and the ring, access units written from
// pictures, the stream decoded by ffmpeg byte for byte equal to the
// pictures.
#include <gtest/gtest.h>

#include "encode/h264/h264_gop.h"
#include "encode/h264/h264_params.h"
#include "support/ffmpeg.h"
#include "support/h264_pcm_writer.h"
#include "support/raw_video.h"

namespace vantorel::test {
namespace {

// Follows H.264 emulation prevention: after two zero bytes, a 0x03 goes in before any byte of 0x03
// or less, and the zero count starts over after it, so five zeros need two insertions. A trailing
// pair of zeros also gets a 0x03, while 0x04 after two zeros is left alone.
TEST(H264PcmEscape, InsertsThreeAfterTwoZerosBeforeSmallBytes) {
  struct Case {
    Bytes rbsp;
    Bytes escaped;
  };
  const Case cases[] = {
      {{0x00, 0x00, 0x00}, {0x00, 0x00, 0x03, 0x00}},
      {{0x00, 0x00, 0x01}, {0x00, 0x00, 0x03, 0x01}},
      {{0x00, 0x00, 0x03}, {0x00, 0x00, 0x03, 0x03}},
      {{0x00, 0x00, 0x04}, {0x00, 0x00, 0x04}},
      {{0x00, 0x00}, {0x00, 0x00, 0x03}},  // a final pair of zeros
      {{0x00, 0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00}},
      {{0x12, 0x00, 0x34, 0x00, 0x00, 0x02, 0x80},
       {0x12, 0x00, 0x34, 0x00, 0x00, 0x03, 0x02, 0x80}},
      {{0xFF, 0xFE}, {0xFF, 0xFE}},
  };
  for (const auto& c : cases) {
    Bytes out;
    append_escaped(c.rbsp, out);
    EXPECT_EQ(out, c.escaped);
  }
}

// Sizes must be multiples of 16: the settings divide by 16, and decoded pictures are compared
// whole.
struct StreamCase {
  uint32_t width;
  uint32_t height;
  uint32_t gop;
};

class H264PcmStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(H264PcmStream, FfmpegDecodesThePicturesExactly) {
  if (!ffmpeg_available()) GTEST_SKIP() << "ffmpeg not installed";
  const auto [width, height, gop_length] = GetParam();
  const H264StreamSettings settings{.width_in_mbs = static_cast<uint16_t>(width / 16),
                                    .height_in_mbs = static_cast<uint16_t>(height / 16),
                                    .gop_length = gop_length};
  H264Gop gop(gop_length);
  H264PcmWriter writer;
  Bytes stream;
  std::vector<Bytes> pictures;
  // One surface id per ring slot, so a P picture's reference id is the surface of the slot its
  // predecessor went to; an IDR passes 0.
  constexpr VASurfaceID kSurfaces[4] = {10, 11, 12, 13};
  for (int i = 0; i < 7; ++i) {
    pictures.push_back(moving_nv12(width, height, i));
    const H264GopPicture picture = gop.next_picture();
    const VASurfaceID reference = picture.reference ? kSurfaces[picture.reference->slot] : 0;
    // Sequence parameters are built for every picture but passed only with IDRs. The writer has to
    // keep the last sequence it got, since later P pictures pass null and still succeed.
    const auto sequence = h264_sequence_params(settings);
    const auto params = h264_picture_params(picture, kSurfaces[picture.slot], reference, 99);
    const auto slice = h264_slice_params(settings, picture, reference);
    auto wrote = writer.write(picture.idr ? &sequence : nullptr, params, {&slice, 1},
                              packed_nv12_planes(pictures.back(), width, height), stream);
    ASSERT_TRUE(wrote) << wrote.error();
  }
  // The file has no container, so ffmpeg is told to parse it as raw h264; seven frames must come
  // back, one per pushed picture.
  TempDir dir;
  const auto path = dir.file("pcm.h264");
  ASSERT_TRUE(write_file(path, stream));
  const std::vector<std::string> raw_h264{"-f", "h264"};
  auto decoded = ffmpeg_decode_nv12(path, width, height, raw_h264);
  ASSERT_TRUE(decoded) << decoded.error();
  ASSERT_EQ(decoded->size(), pictures.size());
  for (std::size_t i = 0; i < pictures.size(); ++i)
    EXPECT_TRUE((*decoded)[i] == pictures[i]) << "picture " << i << " differs";
}

// Each size runs with gop 1, where every picture is IDR, and with gop 3, where P pictures refer to
// the previous slot. The generated test names read like 64x48_gop3.
INSTANTIATE_TEST_SUITE_P(Sizes, H264PcmStream,
                         ::testing::Values(StreamCase{64, 48, 1}, StreamCase{64, 48, 3},
                                           StreamCase{320, 240, 1}, StreamCase{320, 240, 3}),
                         [](const auto& info) {
                           return std::to_string(info.param.width) + "x" +
                                  std::to_string(info.param.height) + "_gop" +
                                  std::to_string(info.param.gop);
                         });

// Each refusal uses a writer that has written nothing, so none has a sequence from an earlier
// success. The refusals are: no sequence at all, CABAC entropy coding, 13 macroblocks in a 4 x 3
// picture, and planes sized 48x48 for a 64x48 picture. The last writer shows that the unchanged
// inputs succeed.
TEST(H264PcmWriter, RefusesWhatItCannotWrite) {
  const H264StreamSettings settings{.width_in_mbs = 4, .height_in_mbs = 3, .gop_length = 3};
  const Bytes nv12 = moving_nv12(64, 48, 0);
  const Nv12Planes planes = packed_nv12_planes(nv12, 64, 48);
  H264Gop gop(3);
  const H264GopPicture idr = gop.next_picture();
  const auto sequence = h264_sequence_params(settings);
  const auto params = h264_picture_params(idr, 1, 0, 2);
  const auto slice = h264_slice_params(settings, idr, 0);
  Bytes out;

  H264PcmWriter fresh;
  EXPECT_FALSE(fresh.write(nullptr, params, {&slice, 1}, planes, out)) << "no sequence yet";

  auto cabac = params;
  cabac.pic_fields.bits.entropy_coding_mode_flag = 1;
  EXPECT_FALSE(H264PcmWriter().write(&sequence, cabac, {&slice, 1}, planes, out));

  auto too_many = slice;
  too_many.num_macroblocks = 13;
  EXPECT_FALSE(H264PcmWriter().write(&sequence, params, {&too_many, 1}, planes, out));

  const Nv12Planes small = packed_nv12_planes(nv12, 48, 48);
  EXPECT_FALSE(H264PcmWriter().write(&sequence, params, {&slice, 1}, small, out));

  H264PcmWriter writer;
  EXPECT_TRUE(writer.write(&sequence, params, {&slice, 1}, planes, out));
}

}  // namespace
}  // namespace vantorel::test
