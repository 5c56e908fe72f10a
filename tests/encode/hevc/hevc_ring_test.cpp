/*
 * Checks the sequence HevcRing::next_picture hands out for a GOP length. Each GOP opens with an
 * IDR picture in slot 0 at picture order count 0, and every later picture references the slot and
 * count of the one before it. Slots wrap over four while the count keeps rising. A GOP of zero is
 * taken as one, and restart() makes the next picture IDR.
 */
#include "encode/hevc/hevc_ring.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace vantorel {
namespace {

// The expectations for one picture. reference_poc is compared only when reference is set, so IDR
// rows may leave it at 0.
struct Expected {
  bool idr;
  uint8_t slot;
  std::optional<uint8_t> reference;
  uint32_t poc;
  uint32_t reference_poc;
};

// Calls next_picture once per row, in order, so the ring's state carries over between rows and
// between calls.
void expect_run(HevcRing& ring, const std::vector<Expected>& pictures) {
  for (size_t i = 0; i < pictures.size(); ++i) {
    const Expected& want = pictures[i];
    const HevcPicture got = ring.next_picture();
    SCOPED_TRACE(testing::Message() << "picture " << i);
    EXPECT_EQ(got.idr, want.idr);
    EXPECT_EQ(got.current_slot, want.slot);
    EXPECT_EQ(got.reference_slot, want.reference);
    EXPECT_EQ(got.pic_order_cnt, want.poc);
    if (want.reference) {
      EXPECT_EQ(got.reference_pic_order_cnt, want.reference_poc);
    }
  }
}

TEST(HevcRing, GopOneMakesEveryPictureIdrInSlotZero) {
  HevcRing ring(1);
  expect_run(ring, std::vector<Expected>(5, Expected{true, 0, std::nullopt, 0, 0}));
}

TEST(HevcRing, ZeroGopIsTakenAsOne) {
  HevcRing ring(0);
  EXPECT_EQ(ring.gop_length(), 1u);
  expect_run(ring, std::vector<Expected>(3, Expected{true, 0, std::nullopt, 0, 0}));
}

TEST(HevcRing, GopFourRunsIdrThenThreePPicturesOnThePreviousOne) {
  HevcRing ring(4);
  expect_run(ring, {
                       {true, 0, std::nullopt, 0, 0},
                       {false, 1, 0, 1, 0},
                       {false, 2, 1, 2, 1},
                       {false, 3, 2, 3, 2},
                       {true, 0, std::nullopt, 0, 0},
                       {false, 1, 0, 1, 0},
                       {false, 2, 1, 2, 1},
                       {false, 3, 2, 3, 2},
                       {true, 0, std::nullopt, 0, 0},
                   });
}

// With a GOP of 7 the fifth picture goes back to slot 0 with POC 4 and references slot 3 at POC 3,
// so only the slots wrap, not the count.
TEST(HevcRing, LongGopWrapsTheFourSlots) {
  HevcRing ring(7);
  expect_run(ring, {
                       {true, 0, std::nullopt, 0, 0},
                       {false, 1, 0, 1, 0},
                       {false, 2, 1, 2, 1},
                       {false, 3, 2, 3, 2},
                       {false, 0, 3, 4, 3},
                       {false, 1, 0, 5, 4},
                       {false, 2, 1, 6, 5},
                       {true, 0, std::nullopt, 0, 0},
                   });
}

TEST(HevcRing, RestartMakesTheNextPictureIdr) {
  HevcRing ring(4);
  expect_run(ring, {{true, 0, std::nullopt, 0, 0}, {false, 1, 0, 1, 0}});
  ring.restart();
  expect_run(ring, {{true, 0, std::nullopt, 0, 0}, {false, 1, 0, 1, 0}, {false, 2, 1, 2, 1}});
}

}  // namespace
}  // namespace vantorel
