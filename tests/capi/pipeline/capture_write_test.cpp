// The capture-fed write of an encode session with a scripted capture
// source behind a real camera handle: every branch of poll, write and
// release, and what each answers.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

#include "capi/device/capture_handles.h"
#include "common/fault.h"
#include "device/capture_source.h"
#include "support/raw_video.h"
#include "support/stand_in_va.h"
#include "support/video_encode_session.h"

namespace vantorel::test {
namespace {

// A capture source whose poll and release answer what the test says.
class ScriptedSource : public VideoCaptureSource {
 public:
  // Left empty by default, so each test assigns it before the first write; an empty std::function
  // throws std::bad_function_call when called.
  std::function<DeviceResult<std::optional<VideoFrame>>()> poll;
  // Succeeds unless a test replaces it.
  std::function<DeviceStatus()> release = [] { return DeviceStatus{}; };
  // Counts release_frame calls whatever release answers; the cases expect one after any poll that
  // produced a frame, even when the write then failed, and none when the poll produced nothing or
  // an error.
  int releases = 0;

  const StreamInfo& stream_info() const override { return default_video_stream_info(); }
  DeviceResult<std::optional<VideoFrame>> poll_frame() override { return poll(); }
  DeviceStatus release_frame() override {
    // Counted before release runs, so a release that raises a fault still counts as one.
    ++releases;
    return release();
  }
  DeviceStatus close() override { return {}; }
  // The tests script only the non-blocking poll; this one answers Unsupported.
  DeviceResult<VideoFrame> poll_frame_blocking(uint64_t, uint32_t) override {
    return std::unexpected(DeviceError::Unsupported);
  }
};

// Picture number index of a w by h moving NV12 pattern, with pts index and duration 1; the cases
// use 32 by 48 against the 64 by 48 session to get a size mismatch, which the write answers with
// 5.
VideoFrame picture(uint32_t w, uint32_t h, int index) {
  VideoFrame frame;
  frame.pts = index;
  frame.duration = 1;
  frame.width = w;
  frame.height = h;
  frame.pixel_format = 0;
  frame.data = SharedBytes::copy_of(moving_nv12(w, h, index));
  return frame;
}

using CapturePtr = CHandlePtr<vantorel_camera_capture, vantorel_camera_capture_close>;

struct Rig {
  StandInVa va;
  EncodeSessionPtr session;
  ScriptedSource* source = nullptr;
  CapturePtr capture;

  Rig() {
    session = open_pcm_session(va, 64, 48, 1);
    auto owned = std::make_unique<ScriptedSource>();
    // Kept before the move so the test can script and inspect the source; it stays valid only
    // while capture owns it.
    source = owned.get();
    capture.reset(new vantorel_camera_capture(std::move(owned)));
  }
  uint32_t write(bool& wrote) {
    return vantorel_encode_session_write_frame_from_camera_capture(session.get(), capture.get(),
                                                                   &wrote);
  }
};

TEST(CaptureWrite, Answers) {
  struct Case {
    std::string name;
    std::function<DeviceResult<std::optional<VideoFrame>>()> poll;
    std::function<DeviceStatus()> release;
    uint32_t status;
    bool wrote;
    bool capture_poisoned;
    bool session_poisoned;
    int releases;
  };
  const auto ok_release = [] { return DeviceStatus{}; };
  const auto good = [] { return std::optional<VideoFrame>(picture(64, 48, 0)); };
  const Case cases[] = {
      {"nothing ready", [] { return std::optional<VideoFrame>(); }, ok_release, 0, false, false,
       false, 0},
      {"written", good, ok_release, 0, true, false, false, 1},
      {"closed capture",
       [] { return DeviceResult<std::optional<VideoFrame>>(std::unexpected(DeviceError::Closed)); },
       ok_release, 7, false, false, false, 0},
      {"capture error of kind 7 is 11",
       [] {
         return DeviceResult<std::optional<VideoFrame>>(std::unexpected(DeviceError::TimedOut));
       },
       ok_release, 11, false, false, false, 0},
      {"back-end failure",
       [] {
         return DeviceResult<std::optional<VideoFrame>>(
             std::unexpected(DeviceError::BackendFailure));
       },
       ok_release, 6, false, false, false, 0},
      {"fault in the poll poisons the capture",
       []() -> DeviceResult<std::optional<VideoFrame>> { raise_fault("injected poll fault"); },
       ok_release, 12, false, true, false, 0},
      {"a picture of another size: the write's answer, released all the same",
       [] { return std::optional<VideoFrame>(picture(32, 48, 0)); }, ok_release, 5, false, false,
       false, 1},
      {"release error after a write", good,
       [] { return DeviceStatus(std::unexpected(DeviceError::Closed)); }, 7, true, false, false, 1},
      {"release error after a failed write: the write's answer",
       [] { return std::optional<VideoFrame>(picture(32, 48, 0)); },
       [] { return DeviceStatus(std::unexpected(DeviceError::Closed)); }, 5, false, false, false,
       1},
      {"fault in the release after a write", good,
       []() -> DeviceStatus { raise_fault("injected release fault"); }, 12, true, true, false, 1},
      {"fault in the release after a failed write",
       [] { return std::optional<VideoFrame>(picture(32, 48, 0)); },
       []() -> DeviceStatus { raise_fault("injected release fault"); }, 5, false, true, false, 1},
  };
  // Each case gets a fresh rig so release counts, poisoned marks and encoded pictures start at
  // zero.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    ASSERT_TRUE(rig.session);
    rig.source->poll = c.poll;
    rig.source->release = c.release;
    // Starts as the opposite of the expected value, so the check below proves the export stored
    // wrote instead of leaving it.
    bool wrote = !c.wrote;
    EXPECT_EQ(rig.write(wrote), c.status);
    EXPECT_EQ(wrote, c.wrote);
    EXPECT_EQ(rig.capture->poisoned, c.capture_poisoned);
    EXPECT_EQ(rig.source->releases, c.releases);
    EXPECT_EQ(rig.va.pictures().size(), c.wrote ? 1u : 0u);
  }
}

TEST(CaptureWrite, AFaultInTheWritePoisonsTheSessionAndStillReleases) {
  Rig rig;
  ASSERT_TRUE(rig.session);
  rig.source->poll = [] { return std::optional<VideoFrame>(picture(64, 48, 0)); };
  // The fault rises inside the driver's encode, after the frame was polled: the write answers 12
  // and still releases the frame, and only the session, not the capture, is marked.
  rig.va.set_encode_hook([](EncodeRequest&) -> VAStatus { raise_fault("injected driver fault"); });
  bool wrote = true;
  EXPECT_EQ(rig.write(wrote), 12u);
  EXPECT_FALSE(wrote);
  EXPECT_EQ(rig.source->releases, 1);
  EXPECT_FALSE(rig.capture->poisoned);
  EXPECT_EQ(rig.write(wrote), 2u) << "the session is poisoned";
}

TEST(CaptureWrite, ArgumentsAndPoisonedHandles) {
  Rig rig;
  ASSERT_TRUE(rig.session);
  rig.source->poll = [] { return std::optional<VideoFrame>(picture(64, 48, 0)); };
  bool wrote = true;
  // Any null argument answers 1 and leaves wrote alone.
  EXPECT_EQ(
      vantorel_encode_session_write_frame_from_camera_capture(nullptr, rig.capture.get(), &wrote),
      1u);
  EXPECT_EQ(
      vantorel_encode_session_write_frame_from_camera_capture(rig.session.get(), nullptr, &wrote),
      1u);
  EXPECT_EQ(vantorel_encode_session_write_frame_from_camera_capture(rig.session.get(),
                                                                    rig.capture.get(), nullptr),
            1u);
  EXPECT_TRUE(wrote) << "not touched";
  // A poisoned capture answers 2 before polling, so no frame is taken and none released.
  rig.capture->poisoned = true;
  EXPECT_EQ(rig.write(wrote), 2u);
  EXPECT_EQ(rig.source->releases, 0);
  // The desktop name is the same function.
  rig.capture->poisoned = false;
  // The camera handle is passed under the desktop type; with the mark cleared the picture is
  // written and 0 answered.
  EXPECT_EQ(vantorel_encode_session_write_frame_from_desktop_capture(
                rig.session.get(), reinterpret_cast<vantorel_desktop_capture*>(rig.capture.get()),
                &wrote),
            0u);
  EXPECT_TRUE(wrote);
}

}  // namespace
}  // namespace vantorel::test
