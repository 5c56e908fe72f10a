// Encode sessions end to end through the C interface on the stand-in VA
// driver with its I_PCM H.264 encoder: the finished MP4 reads cleanly in
// ffmpeg, ffprobe sees the packets as written, and the decoded pictures
// equal the pictures written, byte for byte.
#include <gtest/gtest.h>

#include "support/ffmpeg.h"
#include "support/raw_video.h"
#include "support/stand_in_va.h"
#include "support/video_encode_session.h"

namespace vantorel::test {
namespace {

struct SessionCase {
  uint32_t width;
  uint32_t height;
  uint32_t gop;
  int pictures;
};

std::string case_name(const ::testing::TestParamInfo<SessionCase>& info) {
  return std::to_string(info.param.width) + "x" + std::to_string(info.param.height) + "_gop" +
         std::to_string(info.param.gop);
}

// ffmpeg reading the whole file prints nothing at level "error".
void expect_reads_silently(const std::filesystem::path& path) {
  const std::vector<std::string> args{"-hide_banner", "-nostdin", "-v",   "error", "-i",
                                      path.string(),  "-f",       "null", "-"};
  auto ran = run_tool("ffmpeg", args);
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(ran->exit_code, 0);
  EXPECT_EQ(ran->err, "");
}

// The stream's ticks per picture at 1/30 s a picture.
int64_t ticks_per_picture(const std::filesystem::path& path) {
  auto streams = ffprobe_streams(path, "time_base");
  if (!streams || streams->empty()) {
    ADD_FAILURE() << "ffprobe: " << (streams ? "no stream" : streams.error());
    return 1;
  }
  const std::string tb = (*streams)[0]["time_base"];
  const auto slash = tb.find('/');
  const int64_t num = std::stoll(tb.substr(0, slash));
  const int64_t den = std::stoll(tb.substr(slash + 1));
  EXPECT_EQ(den % (30 * num), 0) << "time base " << tb;
  return den / (30 * num);
}

class EncodeSessionFfmpeg : public ::testing::TestWithParam<SessionCase> {};

void record_and_check(const SessionCase& c, uint32_t pixel_format) {
  if (!ffmpeg_available()) GTEST_SKIP() << "ffmpeg not installed";
  StandInVa va;
  auto session = open_pcm_session(va, c.width, c.height, c.gop);
  ASSERT_TRUE(session);
  std::vector<Bytes> expected;
  for (int i = 0; i < c.pictures; ++i) {
    Bytes written;
    if (pixel_format == 4) {
      written = moving_yuyv(c.width, c.height, i);
    } else if (pixel_format == 1) {
      written = moving_i420(c.width, c.height, i);
    } else {
      written = moving_nv12(c.width, c.height, i);
    }
    ASSERT_EQ(write_picture(session.get(), written, c.width, c.height, i, 1, pixel_format), 0u)
        << "picture " << i;
    expected.push_back(std::move(written));
  }
  TempDir dir;
  const auto path = dir.file("out.mp4");
  auto file = finish_into(session.release(), path);
  ASSERT_TRUE(file) << file.error();
  EXPECT_TRUE(va.nothing_live());
  EXPECT_TRUE(va.misuse().empty());

  expect_reads_silently(path);
  // The level claimed is the lowest that admits the picture size.
  auto stream = ffprobe_streams(path, "codec_name,profile,level,width,height");
  ASSERT_TRUE(stream && stream->size() == 1u);
  EXPECT_EQ((*stream)[0]["codec_name"], "h264");
  EXPECT_EQ((*stream)[0]["profile"], "Constrained Baseline");
  EXPECT_EQ((*stream)[0]["level"], c.width * c.height > 1620 * 256 ? "31" : "30");
  EXPECT_EQ((*stream)[0]["width"], std::to_string(c.width));
  EXPECT_EQ((*stream)[0]["height"], std::to_string(c.height));
  auto packets = ffprobe_packets(path);
  ASSERT_TRUE(packets) << packets.error();
  ASSERT_EQ(packets->size(), static_cast<std::size_t>(c.pictures));
  const int64_t tick = ticks_per_picture(path);
  for (int i = 0; i < c.pictures; ++i) {
    const ProbedPacket& p = (*packets)[i];
    SCOPED_TRACE("packet " + std::to_string(i));
    EXPECT_EQ(p.keyframe(), i % static_cast<int>(c.gop) == 0);
    EXPECT_EQ(p.pts, i * tick);
    EXPECT_EQ(p.dts, i * tick);
    EXPECT_EQ(p.duration, tick);
  }

  auto decoded = ffmpeg_decode_nv12(path, c.width, c.height);
  ASSERT_TRUE(decoded) << decoded.error();
  ASSERT_EQ(decoded->size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // YUYV and I420 pictures decode to the NV12 the reference conversion
    // gives.
    const Bytes nv12 =
        pixel_format == 0
            ? expected[i]
            : reference_nv12(expected[i], static_cast<uint8_t>(pixel_format), c.width, c.height);
    EXPECT_EQ(md5_hex((*decoded)[i]), md5_hex(nv12)) << "picture " << i;
  }
}

TEST_P(EncodeSessionFfmpeg, Nv12PicturesComeBackExactly) { record_and_check(GetParam(), 0); }

INSTANTIATE_TEST_SUITE_P(Sizes, EncodeSessionFfmpeg,
                         ::testing::Values(SessionCase{64, 48, 1, 5}, SessionCase{64, 48, 3, 7},
                                           SessionCase{320, 240, 1, 4}, SessionCase{320, 240, 3, 7},
                                           SessionCase{1280, 720, 3, 4}),
                         case_name);

// Camera layouts are converted on the way into the surface.
TEST(EncodeSessionFfmpegFormats, YuyvAndI420PicturesComeBackAsTheirNv12) {
  for (uint32_t format : {4u, 1u}) {
    for (const SessionCase& c : {SessionCase{64, 48, 3, 4}, SessionCase{320, 240, 1, 3}}) {
      SCOPED_TRACE("format " + std::to_string(format) + ", " + std::to_string(c.width) + "x" +
                   std::to_string(c.height));
      record_and_check(c, format);
    }
  }
}

}  // namespace
}  // namespace vantorel::test
