// DMA-BUF export of a decoded surface and the table of lent descriptors:
// the description filled from the driver's answer, every descriptor closed
// on every refused export, each pair closed exactly once.
#include "decode/dmabuf_export.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "common/fault.h"
#include "support/leak_check.h"
#include "support/stand_in_va.h"
#include "va/va_objects.h"

namespace vantorel {
namespace {

using test::ExportFd;
using test::ExportShape;
using test::StandInVa;

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) >= 0; }

class DmaBufExport : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = va::open_va_display(driver_.platform());
    auto surface = va::create_nv12_surface(display_, 64, 32, va::SurfaceUse::Decode);
    ASSERT_TRUE(surface);
    surface_ = std::move(*surface);
  }
  void TearDown() override {
    surface_.reset();
    display_.reset();
    EXPECT_TRUE(driver_.nothing_live());
    EXPECT_TRUE(leaks_.nothing_left());
  }
  std::expected<ExportedFrame, VideoDecodeError> export_with(const ExportShape& shape) {
    driver_.set_export_shape(shape);
    return export_surface_dmabuf(display_, surface_.id());
  }
  // Every descriptor the driver handed out in its last export.
  const std::vector<int>& last_fds() const { return driver_.exports().back().fds; }

  test::LeakCheck leaks_;
  StandInVa driver_;
  va::VaDisplay display_;
  va::VaSurface surface_;
};

TEST_F(DmaBufExport, OneObjectTwoPlanes) {
  auto exported = export_with({.objects = 1, .modifier = 0x0100000000000001ull});
  ASSERT_TRUE(exported.has_value());
  const auto& record = driver_.exports().back();
  EXPECT_EQ(record.mem_type, static_cast<uint32_t>(VA_SURFACE_ATTRIB_MEM_TYPE_DRM_PRIME_2));
  EXPECT_EQ(record.flags, 9u) << "read-only, composed layers";
  const ExportedFdPair& fds = exported->fds();
  ASSERT_EQ(last_fds().size(), 1u);
  EXPECT_EQ(fds.first, last_fds()[0]);
  EXPECT_EQ(fds.second, -1);
  const auto* described = std::get<std::unique_ptr<DmaBufDescriptor>>(exported->frame().data).get();
  ASSERT_NE(described, nullptr);
  EXPECT_EQ(described->fd_plus_one, static_cast<uint64_t>(fds.first) + 1);
  EXPECT_EQ(described->second_fd_plus_one, 0u);
  EXPECT_EQ(described->modifier, 0x0100000000000001ull);
  EXPECT_EQ(described->plane_count, 2);
  EXPECT_EQ(described->planes[0].offset, 0u);
  EXPECT_EQ(described->planes[0].pitch, 64u);
  EXPECT_EQ(described->planes[0].object_index, 0);
  EXPECT_EQ(described->planes[1].offset, 64u * 32);
  EXPECT_EQ(described->planes[1].pitch, 64u);
  EXPECT_EQ(described->planes[1].object_index, 0);
  EXPECT_EQ(described->fourcc, 0x3231564Eu);
  EXPECT_EQ(described->width, 64u);
  EXPECT_EQ(described->height, 32u);
  // The frame names the descriptors; the export owns them until it goes.
  const int fd = fds.first;
  exported = std::unexpected(VideoDecodeError::Closed);
  EXPECT_FALSE(is_open(fd));
}

TEST_F(DmaBufExport, TwoObjectsAndOnePlane) {
  auto two = export_with({.objects = 2});
  ASSERT_TRUE(two.has_value());
  ASSERT_EQ(last_fds().size(), 2u);
  EXPECT_EQ(two->fds().first, last_fds()[0]);
  EXPECT_EQ(two->fds().second, last_fds()[1]);
  const auto& described = *std::get<std::unique_ptr<DmaBufDescriptor>>(two->frame().data);
  EXPECT_EQ(described.second_fd_plus_one, static_cast<uint64_t>(last_fds()[1]) + 1);
  EXPECT_EQ(described.planes[1].object_index, 1);
  EXPECT_EQ(described.planes[1].offset, 0u);

  auto one_plane = export_with({.objects = 1, .planes = 1});
  ASSERT_TRUE(one_plane.has_value());
  const auto& single = *std::get<std::unique_ptr<DmaBufDescriptor>>(one_plane->frame().data);
  EXPECT_EQ(single.plane_count, 1);
  EXPECT_EQ(single.planes[1].offset, 0u);
  EXPECT_EQ(single.planes[1].pitch, 0u);
  EXPECT_EQ(single.planes[1].object_index, 0);
}

// Exports this decoder cannot hand out: a back-end failure, and every
// descriptor the driver handed out is closed.
TEST_F(DmaBufExport, RefusedExportsCloseEveryDescriptor) {
  struct Case {
    const char* name;
    ExportShape shape;
  };
  const Case cases[] = {
      {"three objects", {.objects = 3}},
      {"five objects (four held)", {.objects = 5}},
      {"no object", {.objects = 0}},
      {"two layers", {.objects = 2, .layers = 2}},
      {"no layer", {.objects = 1, .layers = 0}},
      {"three planes", {.objects = 1, .planes = 3}},
      {"no plane", {.objects = 1, .planes = 0}},
      {"first descriptor missing", {.objects = 2, .fds = {ExportFd::Invalid, ExportFd::Memfd}}},
      {"second descriptor missing", {.objects = 2, .fds = {ExportFd::DevNull, ExportFd::Invalid}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused = export_with(c.shape);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), VideoDecodeError::BackendFailure);
    for (int fd : last_fds()) EXPECT_FALSE(is_open(fd)) << "descriptor " << fd << " leaked";
  }
  driver_.fail_next(test::VaCall::ExportSurfaceHandle);
  auto failed = export_surface_dmabuf(display_, surface_.id());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), VideoDecodeError::BackendFailure);
}

TEST(ExportedFdTable, LendingClosesEachPairOnce) {
  test::LeakCheck leaks;
  auto dev_null = [] { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); };
  {
    ExportedFdTable table(3);
    ASSERT_EQ(table.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(table.at(i).empty());
    const ExportedFdPair first{dev_null(), dev_null()};
    table.store(1, first);
    EXPECT_EQ(table.at(1).first, first.first);
    // A later export for the slot replaces (and closes) the pair.
    const ExportedFdPair second{dev_null(), -1};
    table.store(1, second);
    EXPECT_FALSE(is_open(first.first));
    EXPECT_FALSE(is_open(first.second));
    EXPECT_TRUE(is_open(second.first));
    // Releasing twice closes once: a descriptor number reused in between
    // must survive the second release.
    table.release(1);
    EXPECT_FALSE(is_open(second.first));
    EXPECT_TRUE(table.at(1).empty());
    const int reused = dev_null();
    table.release(1);
    EXPECT_TRUE(is_open(reused));
    ::close(reused);
    // A pair whose first descriptor is -1 is empty whatever the second is.
    ExportedFdPair odd{-1, 12345};
    odd.close();
    EXPECT_EQ(odd.second, 12345);
    // Out of range is a fault; the pair offered is not leaked.
    const ExportedFdPair stray{dev_null(), -1};
    EXPECT_THROW(table.store(3, stray), Fault);
    EXPECT_FALSE(is_open(stray.first));
    EXPECT_THROW(table.release(3), Fault);
    // The table closes what is still open when it goes, also after a move.
    table.store(0, ExportedFdPair{dev_null(), dev_null()});
    table.store(2, ExportedFdPair{dev_null(), -1});
    ExportedFdTable moved = std::move(table);
    EXPECT_EQ(moved.size(), 3u);
  }
  EXPECT_TRUE(leaks.nothing_left());
}

// The lending rule end to end: an export's pair goes into the slot, the
// frame's descriptors stay open until the slot is released.
TEST_F(DmaBufExport, ExportLentThroughTheTable) {
  ExportedFdTable table(2);
  auto exported = export_with({.objects = 2});
  ASSERT_TRUE(exported.has_value());
  const auto& described = *std::get<std::unique_ptr<DmaBufDescriptor>>(exported->frame().data);
  const int first = static_cast<int>(described.fd_plus_one - 1);
  const int second = static_cast<int>(described.second_fd_plus_one - 1);
  table.store(0, exported->take_fds());
  exported = std::unexpected(VideoDecodeError::Closed);  // the frame is released
  EXPECT_TRUE(is_open(first));
  EXPECT_TRUE(is_open(second));
  table.release(0);
  EXPECT_FALSE(is_open(first));
  EXPECT_FALSE(is_open(second));
}

}  // namespace
}  // namespace vantorel
