// The camera through the C interface, on the stand-in V4L2 driver: format
// choice and negotiation, packing of padded rows, the frame stream, the
// error answers of every step, and what close leaves behind (nothing).
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capi/device/camera_open.h"
#include "capi/device/capture_handles.h"
#include "device/camera/device_listing.h"
#include "device/camera/v4l2_node.h"
#include "support/leak_check.h"
#include "support/sanitizer_threads.h"
#include "support/stand_in_v4l2.h"
#include "vantorel/device.h"

namespace vantorel {
namespace {

using test::StandInCameraSetup;
using test::StandInV4l2;
using test::V4l2Call;

constexpr const char* kWorker = "vantorel-v4l2-camera";

std::vector<uint8_t> bytes_of(const vantorel_camera_frame& frame) {
  return {frame.data, frame.data + frame.size};
}

// Polls until a picture comes (at most 5 s).
bool next_picture(vantorel_camera_capture* camera, vantorel_camera_frame& frame) {
  return vantorel_camera_capture_poll_frame_blocking(camera, 5000, &frame) == VANTOREL_DEVICE_OK;
}

// A driver that lets nothing be left behind once the camera is closed.
testing::AssertionResult driver_released(const StandInV4l2& driver) {
  if (driver.open_nodes() != 0) {
    return testing::AssertionFailure() << driver.open_nodes() << " node(s) open";
  }
  if (driver.mapped_buffers() != 0) {
    return testing::AssertionFailure() << driver.mapped_buffers() << " buffer(s) mapped";
  }
  if (driver.streaming()) return testing::AssertionFailure() << "still streaming";
  for (const std::string& violation : driver.violations()) {
    return testing::AssertionFailure() << violation;
  }
  return testing::AssertionSuccess();
}

class CameraCapture : public testing::Test {
 protected:
  void SetUp() override { test::start_sanitizer_helper_threads(); }
};

// Opens a camera over a driver with `setup`; answers the open's status and
// leaves the handle in `camera`.
struct StandInCamera {
  std::shared_ptr<StandInV4l2> driver;
  vantorel_camera_capture* camera = nullptr;
  uint32_t status = 0;

  explicit StandInCamera(StandInCameraSetup setup, uint64_t num = 1, uint32_t den = 30)
      : driver(StandInV4l2::create(std::move(setup))) {
    camera = reinterpret_cast<vantorel_camera_capture*>(8);  // the open clears it
    status = test::open_stand_in_camera(*driver, &camera, num, den);
  }
  StandInCamera(const StandInCamera&) = delete;
  ~StandInCamera() {
    if (camera != nullptr) vantorel_camera_capture_close(camera);
  }
  uint32_t close() { return vantorel_camera_capture_close(std::exchange(camera, nullptr)); }
};

// Picks up everything queued right now.
std::vector<vantorel_camera_frame> drain(vantorel_camera_capture* camera) {
  std::vector<vantorel_camera_frame> frames;
  for (;;) {
    vantorel_camera_frame frame{};
    bool has = false;
    EXPECT_EQ(vantorel_camera_capture_poll_frame(camera, &frame, &has), VANTOREL_DEVICE_OK);
    if (!has) return frames;
    frames.push_back(frame);
  }
}

void free_all(std::vector<vantorel_camera_frame>& frames) {
  for (auto& frame : frames) vantorel_camera_frame_free(&frame);
}

// A setup that lets no picture come until the test allows it.
StandInCameraSetup gated(StandInCameraSetup setup = {}) {
  setup.frame_limit = 0;
  return setup;
}

TEST_F(CameraCapture, DeliversPackedPicturesInOrder) {
  test::LeakCheck leaks;
  auto driver = StandInV4l2::create();
  vantorel_camera_capture* camera = nullptr;
  ASSERT_EQ(test::open_stand_in_camera(*driver, &camera), VANTOREL_DEVICE_OK);
  ASSERT_NE(camera, nullptr);
  uint32_t width = 0, height = 0;
  EXPECT_EQ(vantorel_camera_capture_geometry(camera, &width, &height), VANTOREL_DEVICE_OK);
  EXPECT_EQ(width, 640u);
  EXPECT_EQ(height, 480u);
  for (int64_t pts = 0; pts < 3; ++pts) {
    vantorel_camera_frame frame{};
    ASSERT_TRUE(next_picture(camera, frame));
    EXPECT_EQ(frame.pixel_format, VANTOREL_PIXEL_FORMAT_YUYV);
    EXPECT_EQ(frame.width, 640u);
    EXPECT_EQ(frame.height, 480u);
    EXPECT_EQ(frame.duration, 1);
    EXPECT_EQ(frame.size, 614400u);
    // The queue may have dropped older pictures: the pts says which one.
    EXPECT_EQ(bytes_of(frame), test::stand_in_packed_picture(static_cast<uint64_t>(frame.pts),
                                                             PixelFormat::Yuyv, 640, 480));
    vantorel_camera_frame_free(&frame);
  }
  EXPECT_EQ(vantorel_camera_capture_close(camera), VANTOREL_DEVICE_OK);
  EXPECT_TRUE(test::no_thread_named(kWorker));
  EXPECT_TRUE(driver_released(*driver));
  EXPECT_TRUE(leaks.nothing_left());
}

// YUYV before NV12 before YU12, whatever the driver's order; a device
// without any of the three answers 3 and keeps nothing open.
TEST_F(CameraCapture, ChoosesTheFormatByPreference) {
  using test::kFourccMjpeg, test::kFourccNv12, test::kFourccYu12, test::kFourccYuyv;
  const struct {
    std::vector<uint32_t> offered;
    uint32_t status;
    PixelFormat format;
  } cases[] = {
      {{kFourccYuyv, kFourccNv12}, 0, PixelFormat::Yuyv},
      {{kFourccNv12, kFourccYuyv}, 0, PixelFormat::Yuyv},
      {{kFourccYu12, kFourccNv12}, 0, PixelFormat::Nv12},
      {{kFourccMjpeg, kFourccYu12}, 0, PixelFormat::I420},
      {{kFourccMjpeg}, VANTOREL_DEVICE_UNSUPPORTED, {}},
      {{}, VANTOREL_DEVICE_UNSUPPORTED, {}},
  };
  test::LeakCheck leaks;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.offered));
    StandInCameraSetup setup;
    setup.formats = c.offered;
    setup.current_width = 64;
    setup.current_height = 48;
    StandInCamera open(setup);
    ASSERT_EQ(open.status, c.status);
    if (c.status != VANTOREL_DEVICE_OK) {
      EXPECT_EQ(open.camera, nullptr);
      EXPECT_TRUE(driver_released(*open.driver));
      continue;
    }
    vantorel_camera_frame frame{};
    ASSERT_TRUE(next_picture(open.camera, frame));
    EXPECT_EQ(frame.pixel_format, static_cast<uint32_t>(c.format));
    EXPECT_EQ(bytes_of(frame), test::stand_in_packed_picture(frame.pts, c.format, 64, 48));
    vantorel_camera_frame_free(&frame);
    EXPECT_EQ(open.close(), VANTOREL_DEVICE_OK);
    EXPECT_TRUE(driver_released(*open.driver));
  }
  EXPECT_TRUE(leaks.nothing_left());
}

// The request is the current size (640 x 480 when either side is 0) and
// the chosen fourcc, every other field 0; the stream is the driver's answer.
TEST_F(CameraCapture, AsksForTheCurrentSizeOr640x480) {
  const struct {
    uint32_t current_width, current_height, asked_width, asked_height;
  } cases[] = {{0, 0, 640, 480}, {0, 240, 640, 480}, {320, 0, 640, 480}, {320, 240, 320, 240}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.current_width << "x" << c.current_height);
    StandInCameraSetup setup = gated();
    setup.current_width = c.current_width;
    setup.current_height = c.current_height;
    StandInCamera open(setup);
    ASSERT_EQ(open.status, VANTOREL_DEVICE_OK);
    const auto asked = open.driver->last_set_format();
    ASSERT_TRUE(asked.has_value());
    v4l2_format expected{};
    expected.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    expected.fmt.pix.width = c.asked_width;
    expected.fmt.pix.height = c.asked_height;
    expected.fmt.pix.pixelformat = test::kFourccYuyv;
    EXPECT_EQ(std::memcmp(&*asked, &expected, sizeof expected), 0);
    uint32_t width = 0, height = 0;
    EXPECT_EQ(vantorel_camera_capture_geometry(open.camera, &width, &height), VANTOREL_DEVICE_OK);
    EXPECT_EQ(width, c.asked_width);
    EXPECT_EQ(height, c.asked_height);
  }

  // A driver that grants another size is taken at its word.
  StandInCameraSetup setup = gated();
  setup.granted_width = 176;
  setup.granted_height = 144;
  StandInCamera open(setup);
  ASSERT_EQ(open.status, VANTOREL_DEVICE_OK);
  uint32_t width = 0, height = 0;
  EXPECT_EQ(vantorel_camera_capture_geometry(open.camera, &width, &height), VANTOREL_DEVICE_OK);
  EXPECT_EQ(width, 176u);
  EXPECT_EQ(height, 144u);
}

// Rows come out without the driver's padding: 640 x 480 YUYV at 1,280 or
// 1,344 bytes per line gives the same 614,400 bytes; the planar layouts
// drop their padding too, odd sizes included. A driver answering 0 bytes
// per line has packed rows.
TEST_F(CameraCapture, DropsRowPadding) {
  using test::kFourccNv12, test::kFourccYu12, test::kFourccYuyv;
  const struct {
    uint32_t fourcc;
    PixelFormat format;
    uint32_t width, height;
    std::optional<uint32_t> bytes_per_line;
    uint64_t packed;
  } cases[] = {
      {kFourccYuyv, PixelFormat::Yuyv, 640, 480, 1280, 614400},
      {kFourccYuyv, PixelFormat::Yuyv, 640, 480, 1344, 614400},
      {kFourccYuyv, PixelFormat::Yuyv, 640, 480, 0, 614400},
      {kFourccNv12, PixelFormat::Nv12, 64, 48, 96, 64 * 48 * 3 / 2},
      {kFourccNv12, PixelFormat::Nv12, 33, 17, 40, 33 * 17 + 33 * 8},
      {kFourccYu12, PixelFormat::I420, 64, 48, 80, 64 * 48 * 3 / 2},
      {kFourccYu12, PixelFormat::I420, 33, 17, 36, 33 * 17 + 2 * 16 * 8},
      {kFourccYu12, PixelFormat::I420, 32, 16, std::nullopt, 32 * 16 * 3 / 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.width << "x" << c.height << " bpl " << c.bytes_per_line.value_or(0));
    StandInCameraSetup setup;
    setup.formats = {c.fourcc};
    setup.current_width = c.width;
    setup.current_height = c.height;
    setup.bytes_per_line = c.bytes_per_line;
    StandInCamera open(setup);
    ASSERT_EQ(open.status, VANTOREL_DEVICE_OK);
    for (int i = 0; i < 2; ++i) {
      vantorel_camera_frame frame{};
      ASSERT_TRUE(next_picture(open.camera, frame));
      EXPECT_EQ(frame.size, c.packed);
      EXPECT_EQ(bytes_of(frame),
                test::stand_in_packed_picture(frame.pts, c.format, c.width, c.height));
      vantorel_camera_frame_free(&frame);
    }
  }
}

// Pictures carry pts 0, 1, 2 ... and duration 1 whatever the time base;
// a denominator of 0 is accepted and copied into the description.
TEST_F(CameraCapture, CountsPicturesFromZero) {
  StandInCamera open(gated(), 7, 0);
  ASSERT_EQ(open.status, VANTOREL_DEVICE_OK);
  const StreamInfo& info = open.camera->object->stream_info();
  EXPECT_EQ(info.kind, StreamKind::Video);
  EXPECT_EQ(info.codec, Codec::RawVideo);
  EXPECT_EQ(info.time_base.num, 7u);
  EXPECT_EQ(info.time_base.den, 0u);
  EXPECT_TRUE(info.codec_private.empty());
  for (uint64_t batch = 1; batch <= 3; ++batch) {
    open.driver->allow_frames(batch * 3);
    ASSERT_TRUE(open.driver->wait_for_handled(batch * 3));
    std::vector<vantorel_camera_frame> frames = drain(open.camera);
    ASSERT_EQ(frames.size(), 3u);
    for (std::size_t i = 0; i < frames.size(); ++i) {
      const int64_t pts = static_cast<int64_t>((batch - 1) * 3 + i);
      EXPECT_EQ(frames[i].pts, pts);
      EXPECT_EQ(frames[i].duration, 1);
      EXPECT_EQ(bytes_of(frames[i]),
                test::stand_in_packed_picture(pts, PixelFormat::Yuyv, 640, 480));
    }
    free_all(frames);
  }
}

// A buffer whose bytes-used count is short of the rows, or that the driver
// flags as damaged, is not delivered and does not advance pts; a count
// beyond the buffer is held to the mapped length.
TEST_F(CameraCapture, SkipsShortAndDamagedBuffers) {
  StandInCameraSetup setup = gated();
  setup.bytes_used = [](uint64_t sequence, uint32_t size) {
    if (sequence == 1) return size - 1;  // one byte short
    if (sequence == 2) return 0u;
    if (sequence == 4) return size + 100000;  // beyond the buffer: held to it
    return size;
  };
  setup.damaged = [](uint64_t sequence) { return sequence == 5; };
  StandInCamera open(setup);
  ASSERT_EQ(open.status, VANTOREL_DEVICE_OK);
  open.driver->allow_frames(7);
  ASSERT_TRUE(open.driver->wait_for_handled(7));
  std::vector<vantorel_camera_frame> frames = drain(open.camera);
  ASSERT_EQ(frames.size(), 4u);
  const uint64_t sequences[] = {0, 3, 4, 6};
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].pts, static_cast<int64_t>(i));
    EXPECT_EQ(bytes_of(frames[i]),
              test::stand_in_packed_picture(sequences[i], PixelFormat::Yuyv, 640, 480));
  }
  free_all(frames);
}

// A driver whose buffers are shorter than the picture it describes, or
// whose stride is shorter than a row, delivers nothing, and nothing is read
// beyond its buffers.
TEST_F(CameraCapture, LyingLayoutsDeliverNothing) {
  const struct {
    const char* what;
    uint32_t fourcc;
    std::optional<uint32_t> bytes_per_line;
    std::optional<uint32_t> buffer_length;
  } cases[] = {
      {"YUYV stride below a row", test::kFourccYuyv, 1000, std::nullopt},
      {"NV12 stride below a row", test::kFourccNv12, 600, std::nullopt},
      {"YUYV buffer of half the picture", test::kFourccYuyv, std::nullopt, 640 * 480},
      {"NV12 buffer without chroma", test::kFourccNv12, std::nullopt, 640 * 480},
      {"YU12 buffer without V", test::kFourccYu12, std::nullopt, 640 * 480 * 5 / 4},
      {"YUYV huge stride", test::kFourccYuyv, 0xFFFFFFF0u, 4096},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StandInCameraSetup setup = gated();
    setup.formats = {c.fourcc};
    setup.bytes_per_line = c.bytes_per_line;
    setup.buffer_length = c.buffer_length;
    StandInCamera open(setup);
    ASSERT_EQ(open.status, VANTOREL_DEVICE_OK);
    open.driver->allow_frames(3);
    ASSERT_TRUE(open.driver->wait_for_handled(3));
    std::vector<vantorel_camera_frame> frames = drain(open.camera);
    EXPECT_TRUE(frames.empty());
    free_all(frames);
  }
}

// Nobody polls: the queue keeps the newest 4 pictures.
TEST_F(CameraCapture, QueueKeepsTheNewestFour) {
  StandInCamera open(gated());
  ASSERT_EQ(open.status, VANTOREL_DEVICE_OK);
  open.driver->allow_frames(10);
  ASSERT_TRUE(open.driver->wait_for_handled(10));
  std::vector<vantorel_camera_frame> frames = drain(open.camera);
  ASSERT_EQ(frames.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(frames[i].pts, static_cast<int64_t>(6 + i));
    EXPECT_EQ(bytes_of(frames[i]),
              test::stand_in_packed_picture(6 + i, PixelFormat::Yuyv, 640, 480));
  }
  free_all(frames);
}

// A blocking poll waits up to its timeout: 0 polls once; an empty queue
// answers 13 with the record untouched; a picture that comes in time is
// handed out.
TEST_F(CameraCapture, BlockingPollKeepsItsDeadline) {
  StandInCamera open(gated());
  ASSERT_EQ(open.status, VANTOREL_DEVICE_OK);
  vantorel_camera_frame frame{};
  frame.pts = 77;
  const auto clock = [] { return std::chrono::steady_clock::now(); };
  auto start = clock();
  EXPECT_EQ(vantorel_camera_capture_poll_frame_blocking(open.camera, 0, &frame),
            VANTOREL_DEVICE_TIMED_OUT);
  EXPECT_LT(clock() - start, std::chrono::milliseconds(100));
  start = clock();
  EXPECT_EQ(vantorel_camera_capture_poll_frame_blocking(open.camera, 150, &frame),
            VANTOREL_DEVICE_TIMED_OUT);
  const auto waited = clock() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(150));
  EXPECT_LT(waited, std::chrono::milliseconds(1000));
  EXPECT_EQ(frame.pts, 77);
  EXPECT_EQ(frame.data, nullptr);

  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    open.driver->allow_frames(1);
  });
  start = clock();
  EXPECT_EQ(vantorel_camera_capture_poll_frame_blocking(open.camera, 5000, &frame),
            VANTOREL_DEVICE_OK);
  later.join();
  EXPECT_LT(clock() - start, std::chrono::milliseconds(2000));
  EXPECT_EQ(frame.pts, 0);
  EXPECT_EQ(frame.size, 614400u);
  vantorel_camera_frame_free(&frame);
}

// Close returns within one dequeue wait (200 ms) plus one repack, whether
// the device is silent or streaming, and leaves no thread, no descriptor,
// no mapping. The device is released in order: stream off, unmap, buffers
// released, node closed.
TEST_F(CameraCapture, CloseIsPromptAndLeavesNothing) {
  for (bool streaming : {false, true}) {
    SCOPED_TRACE(streaming ? "streaming" : "silent");
    test::LeakCheck leaks;
    StandInCameraSetup setup;
    if (!streaming) setup.frame_limit = 0;
    StandInCamera open(setup);
    ASSERT_EQ(open.status, VANTOREL_DEVICE_OK);
    EXPECT_EQ(test::threads_named(kWorker), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(open.close(), VANTOREL_DEVICE_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(600));
    EXPECT_TRUE(test::no_thread_named(kWorker));
    EXPECT_TRUE(driver_released(*open.driver));
    EXPECT_TRUE(leaks.nothing_left());

    for (auto timeout : open.driver->poll_timeouts()) EXPECT_EQ(timeout.count(), 200);
    std::vector<V4l2Call> calls = open.driver->calls();
    const auto first_off = std::find(calls.begin(), calls.end(), V4l2Call::Streamoff);
    ASSERT_NE(first_off, calls.end());
    const std::vector<V4l2Call> tail(first_off, calls.end());
    const std::vector<V4l2Call> expected = {
        V4l2Call::Streamoff, V4l2Call::Munmap,  V4l2Call::Munmap, V4l2Call::Munmap,
        V4l2Call::Munmap,    V4l2Call::Reqbufs, V4l2Call::Close};
    EXPECT_EQ(tail, expected);
  }
}

// The one-call capture: a packed picture, and no worker, descriptor or
// mapping left once it returns; a silent camera answers 13 with the record
// untouched; no camera answers 5.
TEST_F(CameraCapture, CaptureOnceTakesOnePicture) {
  test::LeakCheck leaks;
  const vantorel_camera_capture_config config = vantorel_camera_capture_config_default(0, 1, 30);
  {
    auto driver = StandInV4l2::create();
    vantorel_camera_frame frame{};
    ASSERT_EQ(capi::capture_camera_once(&config, 2000, &frame, driver->platform()),
              VANTOREL_DEVICE_OK);
    EXPECT_EQ(test::threads_named(kWorker), 0);  // joined before the call returned
    EXPECT_EQ(frame.pts, 0);
    EXPECT_EQ(frame.pixel_format, VANTOREL_PIXEL_FORMAT_YUYV);
    EXPECT_EQ(bytes_of(frame), test::stand_in_packed_picture(0, PixelFormat::Yuyv, 640, 480));
    vantorel_camera_frame_free(&frame);
    EXPECT_TRUE(driver_released(*driver));
  }
  {
    auto driver = StandInV4l2::create(gated());
    vantorel_camera_frame frame{};
    frame.pts = 42;
    EXPECT_EQ(capi::capture_camera_once(&config, 100, &frame, driver->platform()),
              VANTOREL_DEVICE_TIMED_OUT);
    EXPECT_EQ(frame.pts, 42);
    EXPECT_EQ(frame.data, nullptr);
    EXPECT_EQ(test::threads_named(kWorker), 0);
    EXPECT_TRUE(driver_released(*driver));
  }
  {
    StandInCameraSetup setup;
    setup.nodes.clear();
    auto driver = StandInV4l2::create(setup);
    vantorel_camera_frame frame{};
    EXPECT_EQ(capi::capture_camera_once(&config, 100, &frame, driver->platform()),
              VANTOREL_DEVICE_INVALID_CONFIG);
    const vantorel_camera_capture_config other = vantorel_camera_capture_config_default(1, 1, 30);
    EXPECT_EQ(capi::capture_camera_once(&other, 100, &frame, driver->platform()),
              VANTOREL_DEVICE_UNSUPPORTED);
    EXPECT_EQ(capi::capture_camera_once(nullptr, 100, &frame, driver->platform()),
              VANTOREL_DEVICE_INVALID_ARGUMENT);
    EXPECT_EQ(capi::capture_camera_once(&config, 100, nullptr, driver->platform()),
              VANTOREL_DEVICE_INVALID_ARGUMENT);
  }
  EXPECT_TRUE(leaks.nothing_left());
}

// A device that fails or is unplugged while streaming ends the capture:
// the pictures queued before are still polled, then every poll, blocking
// or not and under the camera and desktop names alike, answers 6 at once.
// Close answers 0 and the device has been released.
TEST_F(CameraCapture, DeviceFailureEndsCaptureWithBackendFailure) {
  const auto failing = [](V4l2Call call, int error, uint64_t after) {
    StandInCameraSetup setup;
    setup.failures[call] = test::CallFailure{.error = error, .after = after};
    return setup;
  };
  StandInCameraSetup unplugged;
  unplugged.unplug_after = 2;
  const struct {
    const char* name;
    StandInCameraSetup setup;
    int delivered;
  } cases[] = {
      {"DQBUF EIO after 3", failing(V4l2Call::Dqbuf, EIO, 3), 3},
      {"DQBUF ENODEV at once", failing(V4l2Call::Dqbuf, ENODEV, 0), 0},
      {"DQBUF ENODEV after 2", failing(V4l2Call::Dqbuf, ENODEV, 2), 2},
      {"poll EIO after 2", failing(V4l2Call::Poll, EIO, 2), 2},
      {"QBUF EIO after 6", failing(V4l2Call::Qbuf, EIO, 6), 3},  // 4 at start
      {"STREAMON EIO", failing(V4l2Call::Streamon, EIO, 0), 0},
      {"unplugged after 2: POLLERR | POLLHUP, then ENODEV", unplugged, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::LeakCheck leaks;
    StandInCameraSetup setup = c.setup;
    setup.frame_limit = 6;
    StandInCamera open(setup);
    ASSERT_EQ(open.status, VANTOREL_DEVICE_OK);
    EXPECT_TRUE(test::no_thread_named(kWorker));  // the worker has ended
    EXPECT_TRUE(driver_released(*open.driver));   // and given the device back
    for (int64_t pts = 0; pts < c.delivered; ++pts) {
      vantorel_camera_frame frame{};
      bool has = false;
      ASSERT_EQ(vantorel_camera_capture_poll_frame(open.camera, &frame, &has), VANTOREL_DEVICE_OK);
      ASSERT_TRUE(has);
      EXPECT_EQ(frame.pts, pts);
      EXPECT_EQ(bytes_of(frame), test::stand_in_packed_picture(static_cast<uint64_t>(pts),
                                                               PixelFormat::Yuyv, 640, 480));
      vantorel_camera_frame_free(&frame);
    }
    vantorel_desktop_capture* desktop = open.camera;
    for (int again = 0; again < 2; ++again) {
      vantorel_camera_frame frame{};
      frame.pts = 77;
      bool has = true;
      EXPECT_EQ(vantorel_camera_capture_poll_frame(open.camera, &frame, &has),
                VANTOREL_DEVICE_BACKEND_FAILURE);
      const auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(vantorel_camera_capture_poll_frame_blocking(open.camera, 5000, &frame),
                VANTOREL_DEVICE_BACKEND_FAILURE);
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
      EXPECT_EQ(frame.pts, 77);
      EXPECT_EQ(frame.data, nullptr);
      vantorel_desktop_frame desktop_frame{};
      EXPECT_EQ(vantorel_desktop_capture_poll_frame(desktop, &desktop_frame, &has),
                VANTOREL_DEVICE_BACKEND_FAILURE);
      EXPECT_EQ(vantorel_desktop_capture_poll_frame_blocking(desktop, 5000, &desktop_frame),
                VANTOREL_DEVICE_BACKEND_FAILURE);
      EXPECT_EQ(desktop_frame.data, nullptr);
    }
    // The failure does not poison the handle.
    uint32_t width = 0, height = 0;
    EXPECT_EQ(vantorel_camera_capture_geometry(open.camera, &width, &height), VANTOREL_DEVICE_OK);
    EXPECT_EQ(vantorel_camera_capture_release_frame(open.camera), VANTOREL_DEVICE_OK);
    EXPECT_EQ(open.close(), VANTOREL_DEVICE_OK);
    EXPECT_TRUE(driver_released(*open.driver));
    EXPECT_TRUE(leaks.nothing_left());
  }
}

// A camera that is lost before its first picture answers the one-shot
// capture with 6 at once instead of waiting out the timeout.
TEST_F(CameraCapture, CaptureOnceFromALostCameraAnswersBackendFailure) {
  test::LeakCheck leaks;
  StandInCameraSetup setup;
  setup.unplug_after = 0;
  auto driver = StandInV4l2::create(setup);
  const vantorel_camera_capture_config config = vantorel_camera_capture_config_default(0, 1, 30);
  vantorel_camera_frame frame{};
  frame.pts = 42;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(capi::capture_camera_once(&config, 5000, &frame, driver->platform()),
            VANTOREL_DEVICE_BACKEND_FAILURE);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
  EXPECT_EQ(frame.pts, 42);
  EXPECT_EQ(frame.data, nullptr);
  EXPECT_TRUE(driver->unplugged());
  EXPECT_EQ(test::threads_named(kWorker), 0);
  EXPECT_TRUE(driver_released(*driver));
  EXPECT_TRUE(leaks.nothing_left());
}

// A dequeue that answers EAGAIN after poll saw input is a time-out like
// any other: capture goes on, and no picture is lost or counted twice.
TEST_F(CameraCapture, DequeueAgainIsATimeOut) {
  StandInCameraSetup setup = gated();
  setup.failures[V4l2Call::Dqbuf] = {.error = EAGAIN, .after = 2, .once = true};
  StandInCamera open(setup);
  ASSERT_EQ(open.status, VANTOREL_DEVICE_OK);
  open.driver->allow_frames(5);
  ASSERT_TRUE(open.driver->wait_for_handled(5));
  std::vector<vantorel_camera_frame> frames = drain(open.camera);
  ASSERT_EQ(frames.size(), 4u);  // the newest 4 of 5
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].pts, static_cast<int64_t>(i + 1));
    EXPECT_EQ(bytes_of(frames[i]),
              test::stand_in_packed_picture(i + 1, PixelFormat::Yuyv, 640, 480));
  }
  free_all(frames);
  EXPECT_EQ(open.driver->count_of(V4l2Call::Dqbuf), 6u);
  EXPECT_EQ(test::threads_named(kWorker), 1);
}

// Which nodes count: the device folder's "video<N>" entries in the order of
// N, those whose capabilities say video capture (the device's own word
// when the driver fills one). Nodes that refuse permission make the answer
// 8 when no usable node is left; no usable node at all answers 5.
TEST_F(CameraCapture, NodeListingAnswers) {
  using test::StandInNode;
  const uint32_t kCapture = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
  const uint32_t kOutput = V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_STREAMING;
  const struct {
    const char* what;
    std::vector<StandInNode> nodes;
    uint32_t status;
  } cases[] = {
      {"no node", {}, VANTOREL_DEVICE_INVALID_CONFIG},
      {"only an output node",
       {{"video0", 0, kOutput | V4L2_CAP_DEVICE_CAPS, kOutput}},
       VANTOREL_DEVICE_INVALID_CONFIG},
      {"capture in the driver's word only, not the device's",
       {{"video0", 0, kCapture | kOutput | V4L2_CAP_DEVICE_CAPS, kOutput}},
       VANTOREL_DEVICE_INVALID_CONFIG},
      {"no device word: the driver's word counts", {{"video0", 0, kCapture, 0}}, 0},
      {"permission refused", {{"video0", EACCES}}, VANTOREL_DEVICE_PERMISSION_DENIED},
      {"operation not permitted", {{"video0", EPERM}}, VANTOREL_DEVICE_PERMISSION_DENIED},
      {"refused beside an output node",
       {{"video0", EACCES}, {"video1", 0, kOutput | V4L2_CAP_DEVICE_CAPS, kOutput}},
       VANTOREL_DEVICE_PERMISSION_DENIED},
      {"refused node, then a usable one", {{"video0", EACCES}, {"video1"}}, 0},
      {"node that will not open for another reason",
       {{"video0", EBUSY}},
       VANTOREL_DEVICE_INVALID_CONFIG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::LeakCheck leaks;
    StandInCameraSetup setup = gated();
    setup.nodes = c.nodes;
    StandInCamera open(setup);
    EXPECT_EQ(open.status, c.status);
    EXPECT_EQ(open.camera == nullptr, c.status != VANTOREL_DEVICE_OK);
    if (open.camera != nullptr) open.close();
    EXPECT_TRUE(driver_released(*open.driver));
    EXPECT_TRUE(leaks.nothing_left());
  }
}

// Every failure of the opening steps answers its status, and whatever was
// opened is released: the node missing at open is 5, a refusal for
// permission 8, any other error 6 (open, ENUM_FMT, G_FMT, S_FMT alike);
// the buffer set-up fails with 6; a switched fourcc is 3, a zero size 6.
TEST_F(CameraCapture, OpeningFailuresAnswerTheirStatus) {
  struct Case {
    std::string what;
    StandInCameraSetup setup;
    uint32_t status;
  };
  std::vector<Case> cases;
  const struct {
    V4l2Call call;
    uint64_t after;  // the listing opens the node once before the worker
  } steps[] = {
      {V4l2Call::Open, 1}, {V4l2Call::EnumFmt, 0}, {V4l2Call::GetFmt, 0}, {V4l2Call::SetFmt, 0}};
  const struct {
    int error;
    uint32_t status;
  } errors[] = {
      {ENOENT, VANTOREL_DEVICE_INVALID_CONFIG},   {EACCES, VANTOREL_DEVICE_PERMISSION_DENIED},
      {EPERM, VANTOREL_DEVICE_PERMISSION_DENIED}, {EIO, VANTOREL_DEVICE_BACKEND_FAILURE},
      {EBUSY, VANTOREL_DEVICE_BACKEND_FAILURE},   {ENODEV, VANTOREL_DEVICE_BACKEND_FAILURE}};
  for (const auto& step : steps) {
    for (const auto& error : errors) {
      StandInCameraSetup setup;
      setup.failures[step.call] = {.error = error.error, .after = step.after};
      cases.push_back({"call " + std::to_string(static_cast<int>(step.call)) + " errno " +
                           std::to_string(error.error),
                       setup, error.status});
    }
  }
  const auto with = [](auto change) {
    StandInCameraSetup setup;
    change(setup);
    return setup;
  };
  cases.push_back({"ENUM_FMT refuses index 0",
                   with([](auto& s) { s.failures[V4l2Call::EnumFmt] = {.error = EINVAL}; }),
                   VANTOREL_DEVICE_UNSUPPORTED});
  cases.push_back({"REQBUFS fails",
                   with([](auto& s) { s.failures[V4l2Call::Reqbufs] = {.error = EIO}; }),
                   VANTOREL_DEVICE_BACKEND_FAILURE});
  cases.push_back({"no buffer granted", with([](auto& s) { s.granted_buffers = 0; }),
                   VANTOREL_DEVICE_BACKEND_FAILURE});
  cases.push_back({"QUERYBUF fails on the third", with([](auto& s) {
                     s.failures[V4l2Call::Querybuf] = {.error = EINVAL, .after = 2};
                   }),
                   VANTOREL_DEVICE_BACKEND_FAILURE});
  cases.push_back({"mmap fails on the second", with([](auto& s) {
                     s.failures[V4l2Call::Mmap] = {.error = ENOMEM, .after = 1};
                   }),
                   VANTOREL_DEVICE_BACKEND_FAILURE});
  cases.push_back({"empty buffers", with([](auto& s) { s.buffer_length = 0; }),
                   VANTOREL_DEVICE_BACKEND_FAILURE});
  cases.push_back({"driver switched the fourcc",
                   with([](auto& s) { s.granted_fourcc = test::kFourccMjpeg; }),
                   VANTOREL_DEVICE_UNSUPPORTED});
  cases.push_back(
      {"zero width", with([](auto& s) { s.granted_width = 0; }), VANTOREL_DEVICE_BACKEND_FAILURE});
  cases.push_back({"zero height", with([](auto& s) { s.granted_height = 0; }),
                   VANTOREL_DEVICE_BACKEND_FAILURE});
  cases.push_back({"directory unreadable",
                   with([](auto& s) { s.failures[V4l2Call::List] = {.error = EACCES}; }),
                   VANTOREL_DEVICE_INVALID_CONFIG});

  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::LeakCheck leaks;
    StandInCamera open(std::move(c.setup));
    EXPECT_EQ(open.status, c.status);
    EXPECT_EQ(open.camera, nullptr);
    EXPECT_TRUE(driver_released(*open.driver));
    EXPECT_TRUE(test::no_thread_named(kWorker));
    EXPECT_TRUE(leaks.nothing_left());
  }
}

// The driver's answers bound the work: the buffer count REQBUFS grants is
// the one used (fewer or more than asked), and a format list that never
// ends is read up to a bound.
TEST_F(CameraCapture, TakesTheDriverAtItsWordWithinBounds) {
  for (uint32_t granted : {1u, 2u, 8u}) {
    SCOPED_TRACE(granted);
    StandInCameraSetup setup;
    setup.granted_buffers = granted;
    StandInCamera open(setup);
    ASSERT_EQ(open.status, VANTOREL_DEVICE_OK);
    EXPECT_EQ(open.driver->mapped_buffers(), static_cast<int>(granted));
    const auto request = open.driver->first_request();
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->count, 4u);
    EXPECT_EQ(request->memory, static_cast<uint32_t>(V4L2_MEMORY_MMAP));
    for (int i = 0; i < 3; ++i) {
      vantorel_camera_frame frame{};
      ASSERT_TRUE(next_picture(open.camera, frame));
      vantorel_camera_frame_free(&frame);
    }
    EXPECT_EQ(open.close(), VANTOREL_DEVICE_OK);
    EXPECT_TRUE(driver_released(*open.driver));
  }

  StandInCameraSetup endless;
  endless.formats.clear();
  endless.endless_formats = true;
  StandInCamera open(endless);
  EXPECT_EQ(open.status, VANTOREL_DEVICE_UNSUPPORTED);
  EXPECT_EQ(open.driver->count_of(V4l2Call::EnumFmt), v4l2::kFormatListLimit);
}

// Calls the kernel interrupts (EINTR) are made again, at every step.
TEST_F(CameraCapture, InterruptedCallsAreRetried) {
  StandInCameraSetup setup;
  for (V4l2Call call : {V4l2Call::Open, V4l2Call::Querycap, V4l2Call::EnumFmt, V4l2Call::GetFmt,
                        V4l2Call::SetFmt, V4l2Call::Reqbufs, V4l2Call::Querybuf, V4l2Call::Mmap,
                        V4l2Call::Qbuf, V4l2Call::Streamon, V4l2Call::Poll, V4l2Call::Dqbuf}) {
    setup.interruptions[call] = 3;
  }
  StandInCamera open(setup);
  ASSERT_EQ(open.status, VANTOREL_DEVICE_OK);
  for (int64_t pts = 0; pts < 6; ++pts) {
    vantorel_camera_frame frame{};
    ASSERT_TRUE(next_picture(open.camera, frame));
    EXPECT_EQ(bytes_of(frame),
              test::stand_in_packed_picture(frame.pts, PixelFormat::Yuyv, 640, 480));
    vantorel_camera_frame_free(&frame);
  }
  EXPECT_EQ(open.close(), VANTOREL_DEVICE_OK);
  EXPECT_TRUE(driver_released(*open.driver));
}

// The desktop names work on the camera handle's layout: the polls copy into
// the 88-byte record (memory 0, no handle words), geometry, release and
// close are the camera's.
TEST_F(CameraCapture, DesktopNamesServeTheSameHandle) {
  test::LeakCheck leaks;
  StandInCameraSetup setup = gated();
  setup.current_width = 32;
  setup.current_height = 16;
  StandInCamera open(setup);
  ASSERT_EQ(open.status, VANTOREL_DEVICE_OK);
  vantorel_desktop_capture* desktop = open.camera;
  uint32_t width = 0, height = 0;
  EXPECT_EQ(vantorel_desktop_capture_geometry(desktop, &width, &height), VANTOREL_DEVICE_OK);
  EXPECT_EQ(width, 32u);
  EXPECT_EQ(height, 16u);

  vantorel_desktop_frame frame;
  std::memset(&frame, 0xAB, sizeof frame);
  bool has = true;
  EXPECT_EQ(vantorel_desktop_capture_poll_frame(desktop, nullptr, &has),
            VANTOREL_DEVICE_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_desktop_capture_poll_frame(desktop, &frame, &has), VANTOREL_DEVICE_OK);
  EXPECT_FALSE(has);
  EXPECT_EQ(vantorel_desktop_capture_poll_frame_blocking(desktop, 0, &frame),
            VANTOREL_DEVICE_TIMED_OUT);
  open.driver->allow_frames(2);
  ASSERT_TRUE(open.driver->wait_for_handled(2));
  EXPECT_EQ(vantorel_desktop_capture_poll_frame(desktop, &frame, &has), VANTOREL_DEVICE_OK);
  ASSERT_TRUE(has);
  const std::vector<uint8_t> first(frame.data, frame.data + frame.size);
  EXPECT_EQ(frame.pts, 0);
  EXPECT_EQ(frame.memory, VANTOREL_FRAME_MEMORY_CPU);
  EXPECT_EQ(frame.handle, 0u);
  EXPECT_EQ(frame.handle2, 0u);
  EXPECT_EQ(frame.handle3, 0u);
  EXPECT_EQ(first, test::stand_in_packed_picture(0, PixelFormat::Yuyv, 32, 16));
  vantorel_desktop_frame_free(&frame);
  EXPECT_EQ(vantorel_desktop_capture_release_frame(desktop), VANTOREL_DEVICE_OK);
  EXPECT_EQ(vantorel_desktop_capture_poll_frame_blocking(desktop, 1000, &frame),
            VANTOREL_DEVICE_OK);
  EXPECT_EQ(frame.pts, 1);
  EXPECT_EQ(frame.size, 32u * 16 * 2);
  vantorel_desktop_frame_free(&frame);

  open.camera->poisoned = true;
  EXPECT_EQ(vantorel_desktop_capture_poll_frame(desktop, &frame, &has), VANTOREL_DEVICE_POISONED);
  EXPECT_EQ(vantorel_desktop_capture_poll_frame_blocking(desktop, 0, &frame),
            VANTOREL_DEVICE_POISONED);
  EXPECT_EQ(vantorel_desktop_capture_close(std::exchange(open.camera, nullptr)),
            VANTOREL_DEVICE_OK);
  EXPECT_TRUE(driver_released(*open.driver));
  EXPECT_TRUE(leaks.nothing_left());
}

// On the machine's own /dev: with no video node the open answers 5.
TEST_F(CameraCapture, RealDeviceFolderWithoutCameraAnswersNoDevice) {
  const auto nodes = v4l2::list_v4l2_capture_devices(v4l2::default_v4l2_platform());
  if (!nodes.paths.empty() || nodes.permission_refused) {
    GTEST_SKIP() << "this machine has video nodes";
  }
  test::LeakCheck leaks;
  const vantorel_camera_capture_config config = vantorel_camera_capture_config_default(0, 1, 30);
  vantorel_camera_capture* camera = reinterpret_cast<vantorel_camera_capture*>(8);
  EXPECT_EQ(vantorel_camera_capture_open(&config, &camera), VANTOREL_DEVICE_INVALID_CONFIG);
  EXPECT_EQ(camera, nullptr);
  vantorel_camera_frame frame{};
  EXPECT_EQ(vantorel_camera_capture_capture_once(&config, 10, &frame),
            VANTOREL_DEVICE_INVALID_CONFIG);
  EXPECT_TRUE(leaks.nothing_left());
}

}  // namespace
}  // namespace vantorel
