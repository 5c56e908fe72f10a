// Camera pictures recorded into an encode session: the stand-in V4L2
// camera feeds the capture-fed write, the stand-in VA driver encodes with
// its I_PCM H.264 encoder, and ffmpeg decodes the file to the camera's
// pictures (YUYV ones as their NV12 conversion).
#include <gtest/gtest.h>

#include "support/camera_session.h"
#include "support/ffmpeg.h"
#include "support/leak_check.h"
#include "support/raw_video.h"
#include "support/stand_in_v4l2.h"
#include "support/stand_in_va.h"
#include "support/video_encode_session.h"

namespace vantorel::test {
namespace {

struct CameraCase {
  uint32_t fourcc;
  PixelFormat format;
  const char* name;
};

TEST(CameraRecord, CameraPicturesDecodeBack) {
  if (!ffmpeg_available()) GTEST_SKIP() << "ffmpeg not installed";
  constexpr uint32_t kWidth = 64, kHeight = 48;
  constexpr int kPictures = 5;
  for (const CameraCase c : {CameraCase{kFourccNv12, PixelFormat::Nv12, "NV12"},
                             CameraCase{kFourccYuyv, PixelFormat::Yuyv, "YUYV"}}) {
    SCOPED_TRACE(c.name);
    LeakCheck leaks;
    StandInVa va;
    auto driver = StandInV4l2::create(recording_camera(c.fourcc, kWidth, kHeight));
    CapturePtr camera = open_camera_handle(*driver);
    ASSERT_TRUE(camera);
    auto session = open_pcm_session(va, kWidth, kHeight, 3);
    ASSERT_TRUE(session);

    bool wrote = true;
    EXPECT_EQ(vantorel_encode_session_write_frame_from_camera_capture(session.get(), camera.get(),
                                                                      &wrote),
              0u);
    EXPECT_FALSE(wrote) << "nothing was captured yet";

    record_camera_pictures(*driver, session.get(), camera.get(), kPictures);
    if (HasFatalFailure()) return;
    const int written = kPictures;
    camera.reset();

    TempDir dir;
    const auto path = dir.file("camera.mp4");
    auto file = finish_into(session.release(), path);
    ASSERT_TRUE(file) << file.error();
    EXPECT_TRUE(va.nothing_live());

    auto packets = ffprobe_packets(path);
    ASSERT_TRUE(packets) << packets.error();
    ASSERT_EQ(packets->size(), static_cast<std::size_t>(written));
    for (int i = 0; i < written; ++i) EXPECT_EQ((*packets)[i].keyframe(), i % 3 == 0);
    auto decoded = ffmpeg_decode_nv12(path, kWidth, kHeight);
    ASSERT_TRUE(decoded) << decoded.error();
    ASSERT_EQ(decoded->size(), static_cast<std::size_t>(written));
    for (int i = 0; i < written; ++i) {
      const Bytes captured = stand_in_packed_picture(i, c.format, kWidth, kHeight);
      const Bytes nv12 =
          c.format == PixelFormat::Nv12
              ? captured
              : reference_nv12(captured, static_cast<uint8_t>(c.format), kWidth, kHeight);
      EXPECT_EQ(md5_hex((*decoded)[i]), md5_hex(nv12)) << "picture " << i;
    }
    EXPECT_TRUE(leaks.nothing_left());
  }
}

// A camera unplugged while it records: the pictures it captured before are
// written, then every capture-fed write answers 6 (the capture failed) and
// writes nothing; the session still finishes with what was written.
TEST(CameraRecord, AnUnpluggedCameraEndsTheRecordingWithAFailure) {
  constexpr uint32_t kWidth = 64, kHeight = 48;
  LeakCheck leaks;
  StandInVa va;
  StandInCameraSetup setup = recording_camera(kFourccNv12, kWidth, kHeight);
  setup.frame_limit.reset();
  setup.unplug_after = 2;
  auto driver = StandInV4l2::create(setup);
  CapturePtr camera = open_camera_handle(*driver);
  ASSERT_TRUE(camera);
  auto session = open_pcm_session(va, kWidth, kHeight, 3);
  ASSERT_TRUE(session);
  ASSERT_TRUE(no_thread_named("vantorel-v4l2-camera"));  // the worker saw the device go
  for (int n = 0; n < 2; ++n) {
    bool wrote = false;
    ASSERT_EQ(vantorel_encode_session_write_frame_from_camera_capture(session.get(), camera.get(),
                                                                      &wrote),
              0u);
    EXPECT_TRUE(wrote) << "picture " << n;
  }
  for (int again = 0; again < 2; ++again) {
    bool wrote = true;
    EXPECT_EQ(vantorel_encode_session_write_frame_from_camera_capture(session.get(), camera.get(),
                                                                      &wrote),
              static_cast<uint32_t>(VANTOREL_PIPELINE_ENCODER_FAILURE));
    EXPECT_FALSE(wrote);
  }
  camera.reset();
  TempDir dir;
  auto file = finish_into(session.release(), dir.file("camera.mp4"));
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(va.pictures().size(), 2u);
  EXPECT_TRUE(va.nothing_live());
  EXPECT_TRUE(leaks.nothing_left());
}

}  // namespace
}  // namespace vantorel::test
