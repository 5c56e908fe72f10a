// Encode session exports on the stand-in VA driver: argument checks, the
// picture record, refusals that leave the session usable, poisoning, and
// what finish hands out.
#include <gtest/gtest.h>

#include "common/fault.h"
#include "support/h264_stand_in_encoder.h"
#include "support/raw_video.h"
#include "support/stand_in_va.h"
#include "support/video_encode_session.h"

namespace vantorel::test {
namespace {

// Each null argument is refused with 1 before the session takes the encoder, so the encoder still
// belongs to the EncoderPtr, and resetting it must release every driver object.
TEST(EncodeSessionOpen, NullPointersLeaveTheEncoderTheCallers) {
  StandInVa va;
  EncoderPtr encoder;
  ASSERT_EQ(open_encoder_on(va, vantorel_auto_video_encode_config_h264(64, 48, 1, 30), encoder),
            0u);
  vantorel_encode_session* session = reinterpret_cast<vantorel_encode_session*>(0x1);
  EXPECT_EQ(vantorel_encode_session_open(nullptr, &session), 1u);
  EXPECT_EQ(vantorel_encode_session_open(encoder.get(), nullptr), 1u);
  encoder.reset();  // still the caller's to close
  EXPECT_TRUE(va.nothing_live());
}

// The encoder goes in through release(). When the muxer refuses it with 5, the open call itself
// must close the encoder and null the out pointer, or va.nothing_live() would fail.
TEST(EncodeSessionOpen, AMuxerRefusalReleasesTheEncoder) {
  StandInVa va;
  EncoderPtr encoder;
  // A zero time base numerator opens an encoder, but no MP4 track.
  ASSERT_EQ(open_encoder_on(va, vantorel_auto_video_encode_config_h264(64, 48, 0, 30), encoder),
            0u);
  // The non-null sentinel shows that a refused open overwrites the out pointer with null.
  vantorel_encode_session* session = reinterpret_cast<vantorel_encode_session*>(0x1);
  EXPECT_EQ(vantorel_encode_session_open(encoder.release(), &session), 5u);
  EXPECT_EQ(session, nullptr);
  EXPECT_TRUE(va.nothing_live());
}

// finish consumes the session even when no picture was written. It returns 0 and overwrites the
// sentinels 0x1 and 7 with a null buffer and size 0.
TEST(EncodeSessionFinish, RightAfterOpenHandsOutNothing) {
  StandInVa va;
  auto session = open_pcm_session(va, 64, 48, 1);
  ASSERT_TRUE(session);
  uint8_t* data = reinterpret_cast<uint8_t*>(0x1);
  size_t size = 7;
  EXPECT_EQ(vantorel_encode_session_finish(session.release(), &data, &size), 0u);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_TRUE(va.nothing_live());
}

// A null argument to finish returns 1 and does not consume the session, as the write and finish
// that follow show.
TEST(EncodeSessionFinish, NullPointersKeepTheSession) {
  StandInVa va;
  auto session = open_pcm_session(va, 64, 48, 1);
  ASSERT_TRUE(session);
  uint8_t* data = nullptr;
  size_t size = 0;
  EXPECT_EQ(vantorel_encode_session_finish(nullptr, &data, &size), 1u);
  EXPECT_EQ(vantorel_encode_session_finish(session.get(), nullptr, &size), 1u);
  EXPECT_EQ(vantorel_encode_session_finish(session.get(), &data, nullptr), 1u);
  const Bytes picture = moving_nv12(64, 48, 0);
  EXPECT_EQ(write_picture(session.get(), picture, 64, 48, 0), 0u);
  // The buffer finish hands out must go back through vantorel_pipeline_ffi_buffer_free with its
  // size. With one picture it is already larger than that raw picture.
  EXPECT_EQ(vantorel_encode_session_finish(session.release(), &data, &size), 0u);
  EXPECT_NE(data, nullptr);
  EXPECT_GT(size, picture.size());
  vantorel_pipeline_ffi_buffer_free(data, size);
}

// Builds a 64x48 frame in external memory that carries only a handle kind and up to three handles;
// handles not given stay 0.
vantorel_video_frame external(uint32_t kind, uint64_t handle, uint64_t handle2 = 0,
                              uint64_t handle3 = 0) {
  vantorel_video_frame f{};
  f.width = 64;
  f.height = 48;
  f.memory = VANTOREL_FRAME_MEMORY_EXTERNAL;
  f.handle_kind = kind;
  f.handle = handle;
  f.handle2 = handle2;
  f.handle3 = handle3;
  return f;
}

TEST(EncodeSessionWrite, RefusalsLeaveTheSessionUsable) {
  StandInVa va;
  auto session = open_pcm_session(va, 640, 480, 1);
  ASSERT_TRUE(session);
  // 460800 is 640 x 480 x 3 / 2, the NV12 size for the session's 640x480, so 460799 falls one byte
  // short.
  const Bytes nv12(460800, 0x40);
  struct Case {
    std::string name;
    vantorel_video_frame frame;
    uint32_t status;
  };
  // Builds a CPU frame over the shared NV12 bytes; a size of 0 gives null data. The format
  // defaults to 0, which is NV12.
  auto cpu = [&](uint32_t w, uint32_t h, std::size_t size, uint32_t format = 0) {
    vantorel_video_frame f{};
    f.width = w;
    f.height = h;
    f.pixel_format = format;
    f.data = size != 0 ? const_cast<uint8_t*>(nv12.data()) : nullptr;
    f.size = size;
    return f;
  };
  // YUYV takes 2 bytes a pixel, 614400 here, so the 460800-byte YUYV case above is too short.
  const Bytes yuyv(640 * 480 * 2, 0x40);
  const Case cases[] = {
      {"another size", cpu(320, 240, 115200), 5},
      {"NV12 one byte short", cpu(640, 480, 460799), 5},
      {"YUYV shorter than 2 x w x h", cpu(640, 480, 460800, 4), 5},
      {"I420 one byte short", cpu(640, 480, 460799, 1), 5},
      {"no bytes (null data, length 0)", cpu(640, 480, 0), 5},
      {"null data with a length",
       [&] {
         // Null data with a nonzero length is an argument error (1), while null data with length 0
         // is refused like a bad picture (5).
         auto f = cpu(640, 480, 16);
         f.data = nullptr;
         return f;
       }(),
       1},
      {"kind 0 without a handle", external(0, 0), 1},
      {"kind 4 without a handle", external(4, 0), 1},
      {"kind 5 without handle2", external(5, 9, 0), 1},
      {"kind 7", external(7, 9), 1},
      {"kind 1 reaches the encoder", external(1, 9), 5},
      {"kind 5 reaches the encoder", external(5, 9, 9), 5},
      {"kind 6 with any handle3", external(6, 0, 0, 0), 5},
  };
  // Every case runs on the one session, so each refusal must leave it usable; the writes after the
  // loop check that.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vantorel_encode_session_write_frame(session.get(), &c.frame), c.status);
  }
  // Each refusal must happen before anything is submitted, so the driver holds no picture yet.
  EXPECT_TRUE(va.pictures().empty()) << "no refused picture reached the driver";
  EXPECT_EQ(write_picture(session.get(), nv12, 640, 480, 0), 0u);
  // Arguments after the size are pts, duration and pixel format: pts 1 in YUYV (4), then pts 2 in
  // format 9, which is read as NV12.
  EXPECT_EQ(write_picture(session.get(), yuyv, 640, 480, 1, 1, 4), 0u);
  // Other pixel format values are taken as NV12.
  EXPECT_EQ(write_picture(session.get(), nv12, 640, 480, 2, 1, 9), 0u);
  EXPECT_EQ(va.pictures().size(), 3u);
  // Null frame or null session is refused with 1 even after successful writes.
  EXPECT_EQ(vantorel_encode_session_write_frame(session.get(), nullptr), 1u);
  EXPECT_EQ(vantorel_encode_session_write_frame(nullptr, &cases[0].frame), 1u);
}

// Changing the bitrate returns 4 on a live session and 1 on a null one.
TEST(EncodeSessionBitrate, IsUnsupported) {
  StandInVa va;
  auto session = open_pcm_session(va, 64, 48, 1);
  ASSERT_TRUE(session);
  EXPECT_EQ(vantorel_encode_session_set_bitrate(session.get(), 1000000), 4u);
  EXPECT_EQ(vantorel_encode_session_set_bitrate(nullptr, 1000000), 1u);
}

// The hook raises a fault inside the driver call, so that write returns 12 and poisons the
// session. After that, every export returns 2 without acting, even with a bogus capture pointer.
// finish leaves data and size untouched but still releases every driver object.
TEST(EncodeSessionPoison, AFaultInAWritePoisonsTheSession) {
  StandInVa va;
  auto session = open_pcm_session(va, 64, 48, 1);
  ASSERT_TRUE(session);
  va.set_encode_hook([](EncodeRequest&) -> VAStatus { raise_fault("injected driver fault"); });
  const Bytes picture = moving_nv12(64, 48, 0);
  EXPECT_EQ(write_picture(session.get(), picture, 64, 48, 0), 12u);
  EXPECT_EQ(write_picture(session.get(), picture, 64, 48, 1), 2u);
  EXPECT_EQ(vantorel_encode_session_set_bitrate(session.get(), 1), 2u);
  bool wrote = true;
  EXPECT_EQ(vantorel_encode_session_write_frame_from_camera_capture(
                session.get(), reinterpret_cast<vantorel_camera_capture*>(0x1), &wrote),
            2u);
  uint8_t* data = reinterpret_cast<uint8_t*>(0x1);
  size_t size = 7;
  EXPECT_EQ(vantorel_encode_session_finish(session.release(), &data, &size), 2u);
  EXPECT_EQ(data, reinterpret_cast<uint8_t*>(0x1));
  EXPECT_EQ(size, 7u);
  EXPECT_TRUE(va.nothing_live());
}

TEST(EncodeSessionPoison, CloseReleasesAPoisonedSession) {
  StandInVa va;
  auto session = open_pcm_session(va, 64, 48, 1);
  ASSERT_TRUE(session);
  // A poisoned session closed through the pointer's reset must still release everything, and close
  // accepts null.
  va.set_encode_hook([](EncodeRequest&) -> VAStatus { raise_fault("injected driver fault"); });
  const Bytes picture = moving_nv12(64, 48, 0);
  EXPECT_EQ(write_picture(session.get(), picture, 64, 48, 0), 12u);
  session.reset();
  EXPECT_TRUE(va.nothing_live());
  vantorel_encode_session_close(nullptr);
}

// A failed SyncSurface makes the write return 6 without poisoning the session. finish then
// succeeds, and with that picture as the only one written, the buffer stays null.
TEST(EncodeSessionFinish, AFailingEncoderStillEndsTheSession) {
  StandInVa va;
  auto session = open_pcm_session(va, 64, 48, 1);
  ASSERT_TRUE(session);
  const Bytes picture = moving_nv12(64, 48, 0);
  va.fail_next(VaCall::SyncSurface);
  EXPECT_EQ(write_picture(session.get(), picture, 64, 48, 0), 6u);
  uint8_t* data = nullptr;
  size_t size = 0;
  EXPECT_EQ(vantorel_encode_session_finish(session.release(), &data, &size), 0u);
  EXPECT_EQ(data, nullptr) << "the failed picture made no packet";
  EXPECT_TRUE(va.nothing_live());
}

}  // namespace
}  // namespace vantorel::test
