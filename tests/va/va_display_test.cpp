// The render-node probe and the shared display, run for real over a fake
// render-node directory with the stand-in driver.
#include "va/va_display.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <vector>

#include "support/leak_check.h"
#include "support/stand_in_va.h"

namespace vantorel::va {
namespace {

using test::StandInVa;
using test::VaCall;

// fcntl with F_GETFD fails (EBADF) on a descriptor that is not open, so a non-negative result
// means the number still names an open file.
bool fd_is_open(int fd) { return ::fcntl(fd, F_GETFD) >= 0; }

TEST(VaDisplayProbe, OpensTheFirstNodeSilencedAndCloseOnExec) {
  test::LeakCheck leaks;
  // Two nodes exist, but only node 0 should be touched: the probe stops at the first node that
  // yields an initialised display.
  StandInVa driver(2);
  {
    VaDisplay display = open_va_display(driver.platform());
    ASSERT_TRUE(display);
    EXPECT_EQ(display.share_count(), 1u);
    ASSERT_EQ(driver.displays().size(), 1u);
    const test::DisplayRecord& record = driver.displays()[0];
    EXPECT_EQ(record.node, 0);
    EXPECT_TRUE(record.fd_cloexec);
    EXPECT_TRUE(record.silenced) << "null callbacks must be set before vaInitialize";
    EXPECT_TRUE(record.initialized);
    EXPECT_EQ(display.fd(), record.fd);
    EXPECT_EQ(driver.calls(VaCall::GetDisplayDrm), 1) << "the first node that works wins";
  }
  EXPECT_TRUE(driver.displays()[0].terminated);
  EXPECT_TRUE(driver.displays()[0].fd_open_at_terminate) << "terminate, then close";
  EXPECT_TRUE(driver.nothing_live());
  EXPECT_TRUE(driver.misuse().empty());
  EXPECT_TRUE(leaks.nothing_left());
}

TEST(VaDisplayProbe, LastShareTerminatesThenCloses) {
  StandInVa driver;
  VaDisplay first = open_va_display(driver.platform());
  ASSERT_TRUE(first);
  const int fd = first.fd();
  VaDisplay second = first;
  VaDisplay third;
  third = second;
  // first, second and third each hold one share of the same display, so the count is 3.
  EXPECT_EQ(first.share_count(), 3u);
  VaDisplay moved = std::move(third);
  EXPECT_FALSE(third);  // NOLINT(bugprone-use-after-move): a moved share is empty
  // Moving transfers third's share rather than adding one, so the count stays at 3.
  EXPECT_EQ(moved.share_count(), 3u);
  first.reset();
  second = VaDisplay();
  // After first.reset() and the assignment from an empty VaDisplay, only moved holds a share (1
  // left), so nothing has been released yet.
  EXPECT_EQ(driver.calls(VaCall::Terminate), 0);
  EXPECT_TRUE(fd_is_open(fd));
  moved.reset();
  // Dropping the last share calls vaTerminate exactly once, with the descriptor still open, and
  // only then closes it.
  EXPECT_EQ(driver.calls(VaCall::Terminate), 1);
  EXPECT_TRUE(driver.displays()[0].fd_open_at_terminate);
  EXPECT_FALSE(fd_is_open(fd));
  moved.reset();  // an empty share resets to nothing
  EXPECT_EQ(driver.calls(VaCall::Terminate), 1);
}

// Nodes that cannot serve: every display that was created is terminated
// while its descriptor is still open, every descriptor is closed, and the
// probe goes on to the next node.
TEST(VaDisplayProbe, FailingNodesAreReleasedAndSkipped) {
  // One probe scenario: which calls fail, which node cannot be opened, which node's display should
  // be returned, and how many displays the driver should have created.
  struct Case {
    const char* name;
    int nodes;
    std::vector<std::pair<VaCall, int>> fail;  // calls and occurrences that fail
    int unopenable;                            // node made a directory, -1 none
    int chosen;                                // node of the display answered, -1 none
    int displays_made;
  };
  const Case cases[] = {
      {"initialize fails on the first node", 2, {{VaCall::Initialize, 1}}, -1, 1, 2},
      {"no display on the first node", 2, {{VaCall::GetDisplayDrm, 1}}, -1, 1, 1},
      {"first node cannot be opened", 2, {}, 0, 1, 1},
      {"only node fails to initialise", 1, {{VaCall::Initialize, 1}}, -1, -1, 1},
      {"both fail differently",
       2,
       {{VaCall::Initialize, 1}, {VaCall::GetDisplayDrm, 2}},
       -1,
       -1,
       1},
      {"third node serves", 3, {{VaCall::Initialize, 1}, {VaCall::Initialize, 2}}, -1, 2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::LeakCheck leaks;
    StandInVa driver(c.nodes);
    // Occurrences count calls of one kind across the whole probe, so {Initialize, 2} makes the
    // second node to reach vaInitialize fail, whichever node that is.
    for (auto [call, occurrence] : c.fail) driver.fail(call, occurrence);
    if (c.unopenable >= 0) driver.nodes().make_unopenable(c.unopenable);
    {
      VaDisplay display = open_va_display(driver.platform());
      EXPECT_EQ(static_cast<bool>(display), c.chosen >= 0);
      ASSERT_EQ(static_cast<int>(driver.displays().size()), c.displays_made);
      for (std::size_t i = 0; i < driver.displays().size(); ++i) {
        const test::DisplayRecord& record = driver.displays()[i];
        EXPECT_TRUE(record.fd_cloexec);
        // Only the returned display stays initialised and open; every other record must have been
        // terminated before its descriptor closed.
        if (record.node == c.chosen) {
          EXPECT_TRUE(record.initialized);
          EXPECT_FALSE(record.terminated);
          EXPECT_EQ(display.fd(), record.fd);
        } else {
          EXPECT_TRUE(record.terminated) << "display " << i << " leaked";
          EXPECT_TRUE(record.fd_open_at_terminate) << "display " << i;
        }
      }
      // At most one display may still be live: the returned one, or none when the probe found
      // nothing.
      EXPECT_EQ(driver.live().displays, c.chosen >= 0 ? 1 : 0);
    }
    EXPECT_TRUE(driver.nothing_live());
    EXPECT_TRUE(driver.misuse().empty());
    EXPECT_TRUE(leaks.nothing_left());
  }
}

TEST(VaDisplayProbe, StopsAtTheFirstMissingNode) {
  StandInVa driver(3);
  driver.nodes().remove(1);  // renderD129 missing, renderD130 present
  // Node 0 fails, node 1 is absent, and node 2 exists; the probe must end at the gap instead of
  // moving on to node 2.
  driver.fail(VaCall::Initialize, 1);
  VaDisplay display = open_va_display(driver.platform());
  EXPECT_FALSE(display);
  EXPECT_EQ(driver.calls(VaCall::GetDisplayDrm), 1) << "renderD130 must not be probed";

  // With no nodes at all, the probe returns no display without making any libva call.
  StandInVa none(0);
  EXPECT_FALSE(open_va_display(none.platform()));
  EXPECT_EQ(none.calls(VaCall::GetDisplayDrm), 0);
}

TEST(VaDisplayProbe, ProbesRenderD128ToRenderD191Only) {
  test::LeakCheck leaks;
  StandInVa driver(65);  // renderD128 ... renderD192
  // Every Initialize fails from the first onwards, so each node in range is tried and released.
  driver.fail_from(VaCall::Initialize, 1);
  EXPECT_FALSE(open_va_display(driver.platform()));
  // Indices 0 to 63 cover renderD128 to renderD191; the 65th node, index 64, is never opened.
  EXPECT_EQ(driver.calls(VaCall::GetDisplayDrm), 64);
  ASSERT_EQ(driver.displays().size(), 64u);
  EXPECT_EQ(driver.displays().back().node, 63);
  EXPECT_TRUE(driver.nothing_live());
  EXPECT_TRUE(leaks.nothing_left());
}

// The real libva over a node that is not a DRM device: no display, nothing
// printed, nothing left open.
TEST(VaDisplayProbe, RealLibvaRefusesAFileThatIsNoDrmDevice) {
  test::LeakCheck leaks;
  test::FakeRenderNodes nodes(2);
  // libva's own output is captured, so the test can show that the probe prints nothing, even on a
  // failed initialise.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // The real libva entry points from default_va_platform() are used, but pointed at the test node
  // directory, whose files are not DRM devices.
  VaDisplay display = open_va_display(VaPlatform{default_va_platform().api, nodes.dir()});
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(display);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
  EXPECT_TRUE(leaks.nothing_left());
}

TEST(VaDisplayProbe, NoDriverGivesNoDisplay) {
  // A null api gives no display even though the path is also missing; the second call has a
  // working driver but a node directory that does not exist.
  EXPECT_FALSE(open_va_display(VaPlatform{nullptr, "/nonexistent"}));
  StandInVa driver;
  EXPECT_FALSE(open_va_display(VaPlatform{&driver, driver.nodes().dir() + "/missing"}));
}

}  // namespace
}  // namespace vantorel::va
