// A stand-in V4L2 camera driver behind the camera's access seam. It answers
// the calls the way a kernel driver does (QUERYCAP, ENUM_FMT, G_FMT, S_FMT,
// REQBUFS, QUERYBUF, QBUF, DQBUF, STREAMON, STREAMOFF, with the kernel's
// refusals of out-of-order or malformed calls), and its buffers are real
// shared memory (one memfd each) that mmap really maps. Every picture is
// written into its buffer when it is dequeued, with a pattern that changes
// per picture, so a test can say exactly what the camera must deliver.
//
// What the driver grants (formats, sizes, bytes per line, bytes used,
// buffer count), how fast pictures come, how many, and which calls fail
// with which errno are set up front in a StandInCameraSetup; the frame
// limit can be raised while the camera runs.
//
// Use: auto driver = StandInV4l2::create(setup); then open a camera on
// driver->platform() (open_stand_in_camera below opens a C handle); the
// driver outlives the camera's worker, which holds a share of it.
#pragma once

#include <linux/videodev2.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "device/camera/v4l2_access.h"
#include "device/frame.h"
#include "vantorel/device.h"

namespace vantorel::test {

inline constexpr uint32_t kFourccYuyv = V4L2_PIX_FMT_YUYV;
inline constexpr uint32_t kFourccNv12 = V4L2_PIX_FMT_NV12;
inline constexpr uint32_t kFourccYu12 = V4L2_PIX_FMT_YUV420;
inline constexpr uint32_t kFourccMjpeg = V4L2_PIX_FMT_MJPEG;

// The calls of the seam, for failures and the call log.
enum class V4l2Call : uint8_t {
  List,
  Open,
  Close,
  Querycap,
  EnumFmt,
  GetFmt,
  SetFmt,
  Reqbufs,
  Querybuf,
  Mmap,
  Munmap,
  Qbuf,
  Dqbuf,
  Streamon,
  Streamoff,
  Poll,
};

// A call that fails: after `after` calls of its kind that went through,
// every later one answers `error` (only the next one when `once`).
struct CallFailure {
  int error = 0;
  uint64_t after = 0;
  bool once = false;
};

// One entry of the device folder.
struct StandInNode {
  std::string name = "video0";
  int open_error = 0;  // errno of every open of this node, 0 to open
  uint32_t capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_DEVICE_CAPS;
  uint32_t device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
};

struct StandInCameraSetup {
  std::vector<StandInNode> nodes = {StandInNode{}};
  // ENUM_FMT's list; with `endless_formats` every index is answered.
  std::vector<uint32_t> formats = {kFourccYuyv};
  bool endless_formats = false;
  // G_FMT's answer.
  uint32_t current_width = 640;
  uint32_t current_height = 480;
  // S_FMT's answer: by default what was asked for.
  std::optional<uint32_t> granted_fourcc;
  std::optional<uint32_t> granted_width;
  std::optional<uint32_t> granted_height;
  // The bytes per line S_FMT answers; the rows in memory are that far apart
  // (tightly packed rows when it is 0). By default rows are packed and the
  // packed length is answered.
  std::optional<uint32_t> bytes_per_line;
  // How many buffers REQBUFS grants; by default the count asked for.
  std::optional<uint32_t> granted_buffers;
  // A buffer's length; by default the image size.
  std::optional<uint32_t> buffer_length;
  // The bytes-used count of the picture with this sequence number, given
  // the image size; by default the image size.
  std::function<uint32_t(uint64_t sequence, uint32_t image_size)> bytes_used;
  // Sequence numbers of pictures the driver flags as damaged.
  std::function<bool(uint64_t sequence)> damaged;
  // Pictures come this far apart once streaming.
  std::chrono::microseconds frame_interval{2000};
  // No picture after this many (raise it with allow_frames).
  std::optional<uint64_t> frame_limit;
  // The device is unplugged once this many pictures have been dequeued,
  // while the camera waits for the next: from then on poll reports
  // POLLERR | POLLHUP and every ioctl answers ENODEV, as they do on a node
  // the kernel has unregistered; the last close releases the stream.
  std::optional<uint64_t> unplug_after;
  std::map<V4l2Call, CallFailure> failures;
  // The first n calls of a kind answer EINTR before it goes through.
  std::map<V4l2Call, int> interruptions;
};

// The picture layout the driver negotiated.
struct StandInLayout {
  uint32_t fourcc = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t stride = 0;      // bytes between rows in memory
  uint32_t image_size = 0;  // bytes a full picture fills
};

class StandInV4l2 final : public v4l2::V4l2Access,
                          public std::enable_shared_from_this<StandInV4l2> {
 public:
  static constexpr const char* kDirectory = "/stand-in/dev";

  static std::shared_ptr<StandInV4l2> create(StandInCameraSetup setup = {});
  ~StandInV4l2() override;

  // The platform a camera opens the driver through.
  v4l2::V4l2Platform platform();

  // The seam.
  v4l2::SysResult<std::vector<std::string>> list_video_entries(
      const std::string& directory) override;
  v4l2::SysResult<int> open_node(const std::string& path) override;
  void close_node(int fd) override;
  v4l2::SysResult<void> ioctl(int fd, unsigned long request, void* argument) override;
  v4l2::SysResult<void*> mmap(int fd, std::size_t length, off_t offset) override;
  void munmap(void* address, std::size_t length) override;
  v4l2::SysResult<short> poll(int fd, short events, std::chrono::milliseconds timeout) override;

  // Lets pictures come until `limit` have been dequeued in all.
  void allow_frames(uint64_t limit);
  // Waits up to `limit` until `count` pictures have been dequeued and the
  // camera has come back for the next one (so it has handled them all).
  bool wait_for_handled(uint64_t count, std::chrono::milliseconds limit = std::chrono::seconds(5));

  // What happened so far.
  std::vector<V4l2Call> calls() const;
  uint64_t count_of(V4l2Call call) const;
  uint64_t dequeued() const;
  int open_nodes() const;
  int mapped_buffers() const;
  bool streaming() const;
  bool unplugged() const;
  std::optional<StandInLayout> layout() const;
  // The S_FMT record as it arrived (to check what was asked for).
  std::optional<v4l2_format> last_set_format() const;
  std::optional<v4l2_requestbuffers> first_request() const;
  std::vector<std::chrono::milliseconds> poll_timeouts() const;
  // Calls a kernel would have refused or that leave it in a bad state.
  std::vector<std::string> violations() const;

 private:
  struct Buffer;
  explicit StandInV4l2(StandInCameraSetup setup);
  // These run with the lock held.
  std::optional<int> injected(V4l2Call call);
  v4l2::SysResult<void> control(int fd, unsigned long request, void* argument);
  bool picture_ready(std::chrono::steady_clock::time_point now) const;
  void fill(Buffer& buffer, uint64_t sequence);
  void free_buffers();
  void stream_off();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  StandInCameraSetup setup_;
  std::map<V4l2Call, uint64_t> counts_;
  std::map<V4l2Call, int> interruptions_left_;
  std::vector<V4l2Call> calls_;
  std::vector<std::string> violations_;
  std::map<int, std::string> nodes_;  // descriptor -> path
  std::optional<StandInLayout> layout_;
  std::optional<v4l2_format> last_set_format_;
  std::optional<v4l2_requestbuffers> first_request_;
  std::vector<std::unique_ptr<Buffer>> buffers_;
  std::map<void*, std::size_t> mappings_;
  std::vector<uint32_t> queued_;  // indices, oldest first
  bool streaming_ = false;
  bool unplugged_ = false;
  uint64_t dequeued_ = 0;
  uint64_t handled_ = 0;  // dequeues the camera came back from
  std::chrono::steady_clock::time_point next_picture_;
  std::vector<std::chrono::milliseconds> poll_timeouts_;
};

// The byte the stand-in writes at a place of a picture: plane 0 is Y (or
// the whole YUYV row), 1 is U (NV12: the interleaved UV), 2 is V.
uint8_t stand_in_pattern_byte(uint64_t sequence, int plane, uint32_t row, uint32_t column);

// The packed picture the camera must deliver for the stand-in's picture
// `sequence` (the layouts of PixelFormat, rows without padding).
std::vector<uint8_t> stand_in_packed_picture(uint64_t sequence, PixelFormat format, uint32_t width,
                                             uint32_t height);

// Opens a camera C handle over `driver`, as vantorel_camera_capture_open
// does over /dev; answers the open's status.
uint32_t open_stand_in_camera(StandInV4l2& driver, vantorel_camera_capture** out,
                              uint64_t time_base_num = 1, uint32_t time_base_den = 30);

}  // namespace vantorel::test
