// The kernel's side of the camera's seam, on a folder of ordinary files:
// what the listing takes, how a node is opened (close-on-exec,
// non-blocking, read-write), and the answers of ioctl, mmap and poll.
#include "device/camera/linux_v4l2_access.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "device/camera/device_listing.h"
#include "device/camera/v4l2_node.h"
#include "support/leak_check.h"
#include "support/stand_in_v4l2.h"

namespace vantorel {
namespace {

namespace fs = std::filesystem;

class DeviceFolder : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vantorel-dev-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    for (const char* name : {"video10", "video2", "videoX", "media0", "v4l-subdev0"}) {
      std::ofstream(folder_ / name) << std::string(8192, 'a');
    }
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path folder_;
  v4l2::LinuxV4l2Access access_;
};

TEST_F(DeviceFolder, ListsTheVideoEntries) {
  auto names = access_.list_video_entries(folder_.string());
  ASSERT_TRUE(names.has_value());
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"video10", "video2", "videoX"}));
  EXPECT_EQ(access_.list_video_entries((folder_ / "missing").string()).error(), ENOENT);
}

TEST_F(DeviceFolder, OpensNodesCloseOnExecNonBlockingReadWrite) {
  test::LeakCheck leaks;
  auto fd = access_.open_node((folder_ / "video2").string());
  ASSERT_TRUE(fd.has_value());
  EXPECT_EQ(::fcntl(*fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  const int status = ::fcntl(*fd, F_GETFL);
  EXPECT_EQ(status & O_ACCMODE, O_RDWR);
  EXPECT_EQ(status & O_NONBLOCK, O_NONBLOCK);

  // A file answers no V4L2 request; poll and mmap work as on any file.
  v4l2_capability capability{};
  EXPECT_EQ(access_.ioctl(*fd, VIDIOC_QUERYCAP, &capability).error(), ENOTTY);
  const auto events = access_.poll(*fd, POLLIN, std::chrono::milliseconds(0));
  ASSERT_TRUE(events.has_value());
  EXPECT_NE(*events & POLLIN, 0);
  auto mapped = access_.mmap(*fd, 4096, 4096);
  ASSERT_TRUE(mapped.has_value());
  EXPECT_EQ(static_cast<const char*>(*mapped)[0], 'a');
  access_.munmap(*mapped, 4096);
  EXPECT_EQ(access_.mmap(*fd, 4096, 3).error(), EINVAL);  // not page-aligned
  access_.close_node(*fd);

  EXPECT_EQ(access_.open_node((folder_ / "video7").string()).error(), ENOENT);
  EXPECT_TRUE(leaks.nothing_left());
}

// A child started by exec does not keep a node the camera opened: the
// descriptor is gone in the child (the shell's own test looks at itself).
TEST_F(DeviceFolder, ChildProcessDoesNotInheritTheNode) {
  auto fd = access_.open_node((folder_ / "video2").string());
  ASSERT_TRUE(fd.has_value());
  const std::string probe = "[ -e /proc/self/fd/" + std::to_string(*fd) + " ]";
  EXPECT_NE(std::system(probe.c_str()), 0);
  // The same probe sees a descriptor that is inherited.
  const int inherited = ::dup(*fd);
  EXPECT_EQ(std::system(("[ -e /proc/self/fd/" + std::to_string(inherited) + " ]").c_str()), 0);
  ::close(inherited);
  access_.close_node(*fd);
}

// Regular files are no capture nodes: nothing is listed, and nothing is
// left open by the listing.
TEST_F(DeviceFolder, FilesAreNoCaptureNodes) {
  test::LeakCheck leaks;
  const v4l2::V4l2Platform platform{std::make_shared<v4l2::LinuxV4l2Access>(), folder_.string()};
  const auto nodes = v4l2::list_v4l2_capture_devices(platform);
  EXPECT_TRUE(nodes.paths.empty());
  EXPECT_FALSE(nodes.permission_refused);
  EXPECT_TRUE(leaks.nothing_left());
}

// The listing's order is that of the numbers ending the names (names
// without one last), whatever the folder's order; nodes without video
// capture are left out.
TEST(CaptureNodeListing, SortsByTheNumberEndingTheName) {
  test::StandInCameraSetup setup;
  const uint32_t output = V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_DEVICE_CAPS;
  setup.nodes = {{"video10"}, {"videoX"},
                 {"video2"},  {"video1", 0, output, output},
                 {"video02"}, {"video99999999999999999999"},
                 {"media3"}};
  auto driver = test::StandInV4l2::create(setup);
  const auto nodes = v4l2::list_v4l2_capture_devices(driver->platform());
  const std::string dir = test::StandInV4l2::kDirectory;
  // The number too large for 64 bits is held at the largest, as no number
  // is: the two keep the folder's order.
  EXPECT_EQ(nodes.paths,
            (std::vector<std::string>{dir + "/video2", dir + "/video02", dir + "/video10",
                                      dir + "/videoX", dir + "/video99999999999999999999"}));
  EXPECT_EQ(driver->open_nodes(), 0);
  EXPECT_EQ(driver->count_of(test::V4l2Call::Open), 6u);
  EXPECT_EQ(driver->count_of(test::V4l2Call::Close), 6u);
}

}  // namespace
}  // namespace vantorel
