// Camera pictures recorded into HEVC and VP9 encode sessions: the stand-in
// V4L2 camera feeds the capture-fed write, and the stand-in VA driver's
// fixed-payload encoder sees every picture uploaded as NV12 (YUYV ones as
// their NV12 conversion); the file holds one packet per picture.
#include <gtest/gtest.h>

#include <vector>

#include "support/camera_session.h"
#include "support/ffmpeg.h"
#include "support/fixed_payload_encoder.h"
#include "support/leak_check.h"
#include "support/raw_video.h"
#include "support/stand_in_v4l2.h"
#include "support/stand_in_va.h"
#include "support/video_encode_session.h"

namespace vantorel::test {
namespace {

struct CameraCase {
  vantorel_codec codec;
  uint32_t fourcc;
  PixelFormat format;
  const char* name;
};

TEST(HevcVp9CameraRecord, CameraPicturesReachTheEncoderAsNv12) {
  if (!ffmpeg_available()) GTEST_SKIP() << "ffmpeg not installed";
  constexpr uint32_t kWidth = 64, kHeight = 48;
  constexpr int kPictures = 4;
  for (const CameraCase c :
       {CameraCase{VANTOREL_CODEC_HEVC, kFourccYuyv, PixelFormat::Yuyv, "HEVC from YUYV"},
        CameraCase{VANTOREL_CODEC_VP9, kFourccNv12, PixelFormat::Nv12, "VP9 from NV12"},
        CameraCase{VANTOREL_CODEC_VP9, kFourccYuyv, PixelFormat::Yuyv, "VP9 from YUYV"}}) {
    SCOPED_TRACE(c.name);
    LeakCheck leaks;
    StandInVa va;
    // The fixed payload, and a copy of every source surface as encoded.
    std::vector<Bytes> encoded;
    va.set_encode_hook([&encoded, base = fixed_payload_encode_hook()](EncodeRequest& r) {
      encoded.emplace_back(r.source.bytes.begin(), r.source.bytes.end());
      return base(r);
    });
    auto driver = StandInV4l2::create(recording_camera(c.fourcc, kWidth, kHeight));
    CapturePtr camera = open_camera_handle(*driver);
    ASSERT_TRUE(camera);
    auto config = vantorel_auto_video_encode_config_new(c.codec, kWidth, kHeight, 1, 30);
    config.gop_length = 2;
    auto session = open_session_on(va, config);
    ASSERT_TRUE(session);

    record_camera_pictures(*driver, session.get(), camera.get(), kPictures);
    if (HasFatalFailure()) return;
    camera.reset();

    ASSERT_EQ(encoded.size(), static_cast<std::size_t>(kPictures));
    for (int i = 0; i < kPictures; ++i) {
      const Bytes captured = stand_in_packed_picture(i, c.format, kWidth, kHeight);
      const Bytes nv12 =
          c.format == PixelFormat::Nv12
              ? captured
              : reference_nv12(captured, static_cast<uint8_t>(c.format), kWidth, kHeight);
      EXPECT_EQ(md5_hex(encoded[i]), md5_hex(nv12)) << "picture " << i;
    }

    TempDir dir;
    const auto path = dir.file("camera.mp4");
    auto file = finish_into(session.release(), path);
    ASSERT_TRUE(file) << file.error();
    EXPECT_TRUE(va.nothing_live());
    auto packets = ffprobe_packets(path);
    ASSERT_TRUE(packets) << packets.error();
    ASSERT_EQ(packets->size(), static_cast<std::size_t>(kPictures));
    for (int i = 0; i < kPictures; ++i) EXPECT_EQ((*packets)[i].keyframe(), i % 2 == 0);
    EXPECT_TRUE(leaks.nothing_left());
  }
}

}  // namespace
}  // namespace vantorel::test
