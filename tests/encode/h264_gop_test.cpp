/*
 * Checks the picture sequence that H264Gop hands out. Each next_picture call yields an IDR every
 * gop_length pictures, where frame_num and order_count restart at 0 and then climb by 1 and 2.
 * Each picture takes a ring slot that wraps over four entries and names the previous picture as
 * its reference. expect_run drives one fresh GOP through a table of Expected rows and reads the
 * ring back through slot() after every picture. The other tests cover slots emptied by an IDR or a
 * restart, and the 16-bit wrap of idr_pic_id and frame_num.
 */
#include "encode/h264/h264_gop.h"

#include <gtest/gtest.h>

#include <vector>

namespace vantorel {
namespace {

// One row of the table a run is checked against. P rows carry 0 for idr_pic_id because it is
// compared only on IDR rows.
struct Expected {
  bool idr;
  uint32_t frame_num;
  int32_t order_count;
  uint8_t slot;
  int reference_slot;   // -1: none
  uint16_t idr_pic_id;  // checked on IDR pictures
};

// Builds a new GOP so that row 0 is always the first picture, then consumes one row per
// next_picture call, in order.
void expect_run(uint32_t gop_length, const std::vector<Expected>& run) {
  H264Gop gop(gop_length);
  for (std::size_t i = 0; i < run.size(); ++i) {
    SCOPED_TRACE("gop " + std::to_string(gop_length) + ", picture " + std::to_string(i));
    const H264GopPicture p = gop.next_picture();
    const Expected& e = run[i];
    EXPECT_EQ(p.idr, e.idr);
    EXPECT_EQ(p.frame_num, e.frame_num);
    EXPECT_EQ(p.order_count, e.order_count);
    EXPECT_EQ(p.slot, e.slot);
    if (e.idr) EXPECT_EQ(p.idr_pic_id, e.idr_pic_id);
    if (e.reference_slot < 0) {
      EXPECT_FALSE(p.reference);
    } else {
      ASSERT_TRUE(p.reference);
      EXPECT_EQ(p.reference->slot, e.reference_slot);
      // The reference is always the picture just before, so its frame_num is one lower and its
      // order_count two lower; for example, row {false, 2, 4, 2, 1} expects a reference in slot 1
      // with frame_num 1 and order_count 2.
      EXPECT_EQ(p.reference->frame_num, e.frame_num - 1);
      EXPECT_EQ(p.reference->order_count, e.order_count - 2);
    }
    // The ring entry for the returned slot must hold the same frame_num, order_count and idr flag,
    // so the ring and the returned picture cannot drift apart.
    ASSERT_TRUE(gop.slot(p.slot));
    EXPECT_EQ(*gop.slot(p.slot), (H264RingPicture{p.frame_num, p.order_count, p.idr}));
  }
}

TEST(H264Gop, RunsOfEachLength) {
  // With gop 1 every picture is an IDR in slot 0, and only idr_pic_id moves: 0, 1, 2.
  expect_run(1, {{true, 0, 0, 0, -1, 0}, {true, 0, 0, 0, -1, 1}, {true, 0, 0, 0, -1, 2}});
  expect_run(3, {{true, 0, 0, 0, -1, 0},
                 {false, 1, 2, 1, 0, 0},
                 {false, 2, 4, 2, 1, 0},
                 {true, 0, 0, 0, -1, 1},
                 {false, 1, 2, 1, 0, 0},
                 {false, 2, 4, 2, 1, 0},
                 {true, 0, 0, 0, -1, 2}});
  // A run longer than the ring wraps the slots; the reference is always
  // the previous picture.
  expect_run(6, {{true, 0, 0, 0, -1, 0},
                 {false, 1, 2, 1, 0, 0},
                 {false, 2, 4, 2, 1, 0},
                 {false, 3, 6, 3, 2, 0},
                 {false, 4, 8, 0, 3, 0},
                 {false, 5, 10, 1, 0, 0},
                 {true, 0, 0, 0, -1, 1}});
}

TEST(H264Gop, IdrEmptiesTheOtherSlots) {
  H264Gop gop(3);
  for (int i = 0; i < 3; ++i) gop.next_picture();
  EXPECT_TRUE(gop.slot(2));
  // Slots 0 to 2 are full after three pictures of gop 3; the fourth picture, an IDR, lands in slot
  // 0 and clears 1 and 2, and slot 3 is never used by a gop of 3.
  gop.next_picture();  // IDR
  EXPECT_TRUE(gop.slot(0));
  EXPECT_FALSE(gop.slot(1));
  EXPECT_FALSE(gop.slot(2));
  EXPECT_FALSE(gop.slot(3));
}

// After a restart the next picture is IDR with a new idr_pic_id, the
// slots are emptied, and the GOP count runs from it.
TEST(H264Gop, RestartMakesTheNextPictureIdrAndCountsFromIt) {
  H264Gop gop(30);
  gop.next_picture();
  gop.next_picture();
  // The restart comes two pictures into a 30-picture GOP, yet the next picture is IDR 1 and a full
  // 30 pictures pass before IDR 2.
  gop.restart();
  const H264GopPicture idr = gop.next_picture();
  EXPECT_TRUE(idr.idr);
  EXPECT_EQ(idr.frame_num, 0u);
  EXPECT_EQ(idr.order_count, 0);
  EXPECT_EQ(idr.slot, 0);
  EXPECT_EQ(idr.idr_pic_id, 1);
  EXPECT_FALSE(idr.reference);
  EXPECT_FALSE(gop.slot(1));
  for (uint32_t i = 1; i < 30; ++i) {
    const H264GopPicture p = gop.next_picture();
    EXPECT_FALSE(p.idr) << i;
    EXPECT_EQ(p.frame_num, i);
    ASSERT_TRUE(p.reference) << i;
    EXPECT_EQ(p.reference->frame_num, i - 1);
  }
  const H264GopPicture next = gop.next_picture();
  EXPECT_TRUE(next.idr);
  EXPECT_EQ(next.idr_pic_id, 2);
}

TEST(H264Gop, IdrPicIdWrapsAt65536) {
  H264Gop gop(1);
  // Gop 1 makes every picture an IDR, so 65535 calls use ids 0 to 65534 and the next two calls
  // show 65535 and then the wrap to 0.
  for (int i = 0; i < 65535; ++i) gop.next_picture();
  EXPECT_EQ(gop.next_picture().idr_pic_id, 65535);
  EXPECT_EQ(gop.next_picture().idr_pic_id, 0);
}

TEST(H264Gop, FrameNumWrapsAt65536InALongRun) {
  // A GOP of 70000 keeps all 65537 pictures in one run, so frame_num wraps from 65535 to 0 with no
  // IDR in between.
  H264Gop gop(70000);
  H264GopPicture p;
  for (int i = 0; i <= 65535; ++i) p = gop.next_picture();
  EXPECT_EQ(p.frame_num, 65535u);
  p = gop.next_picture();
  EXPECT_FALSE(p.idr);
  EXPECT_EQ(p.frame_num, 0u);
}

}  // namespace
}  // namespace vantorel
