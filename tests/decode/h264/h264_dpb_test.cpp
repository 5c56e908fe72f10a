#include "decode/h264/h264_dpb.h"

#include <gtest/gtest.h>

namespace vantorel {
namespace {

H264DpbEntry reference(uint32_t frame_num, int32_t poc = 0) {
  return H264DpbEntry{.frame_num = frame_num,
                      .frame_num_wrap = static_cast<int32_t>(frame_num),
                      .poc = poc,
                      .state = H264SlotState::ShortTermReference};
}

TEST(H264Dpb, TargetIsTheFirstFreeSlotThenTheOldestReference) {
  H264Dpb dpb(3);
  auto target = dpb.choose_target();
  ASSERT_TRUE(target);
  EXPECT_EQ(target->slot, 0u);
  EXPECT_FALSE(target->evicts);

  ASSERT_TRUE(dpb.store(0, reference(4)));
  ASSERT_TRUE(dpb.store(2, reference(5)));
  target = dpb.choose_target();
  ASSERT_TRUE(target);
  EXPECT_EQ(target->slot, 1u);

  ASSERT_TRUE(dpb.store(1, reference(3)));
  target = dpb.choose_target();
  ASSERT_TRUE(target);
  EXPECT_EQ(target->slot, 1u);  // frame 3 is the oldest
  EXPECT_TRUE(target->evicts);
}

TEST(H264Dpb, EqualKeysChooseTheFirstSlotForEvictionAndForReference) {
  // FrameNumWrap 3, 5, 5 in slots 0, 1, 2, plus a free slot: the P slice
  // predicts from slot 1 (largest key, slot order among equals).
  H264Dpb dpb(4);
  ASSERT_TRUE(dpb.store(0, reference(3)));
  ASSERT_TRUE(dpb.store(1, reference(5)));
  ASSERT_TRUE(dpb.store(2, reference(5)));
  const auto target = dpb.choose_target();
  ASSERT_TRUE(target);
  EXPECT_EQ(target->slot, 3u);
  EXPECT_EQ(dpb.choose_p_reference(target->slot), 1u);

  // Two references of the same frame_num filling every slot: the victim
  // (slot 0) is never the P reference.
  H264Dpb full(2);
  ASSERT_TRUE(full.store(0, reference(7)));
  ASSERT_TRUE(full.store(1, reference(7)));
  const auto victim = full.choose_target();
  ASSERT_TRUE(victim);
  EXPECT_EQ(victim->slot, 0u);
  EXPECT_EQ(full.choose_p_reference(victim->slot), 1u);
}

TEST(H264Dpb, OneSlotLeavesAPSliceWithoutReference) {
  // max_num_ref_frames 0: the only slot is the target, so its reference is
  // gone before the P slice could use it.
  H264Dpb dpb(1);
  ASSERT_TRUE(dpb.store(0, reference(0)));
  const auto target = dpb.choose_target();
  ASSERT_TRUE(target);
  EXPECT_EQ(target->slot, 0u);
  EXPECT_FALSE(dpb.choose_p_reference(target->slot).has_value());
}

TEST(H264Dpb, FrameNumWrapPlacesLaterFrameNumsInThePreviousWrap) {
  H264Dpb dpb(3);
  ASSERT_TRUE(dpb.store(0, reference(15)));
  ASSERT_TRUE(dpb.store(1, reference(14)));
  dpb.update_frame_num_wrap(0, 16);
  EXPECT_EQ(dpb.at(0).frame_num_wrap, -1);
  EXPECT_EQ(dpb.at(1).frame_num_wrap, -2);
  ASSERT_TRUE(dpb.store(2, reference(0)));
  const auto target = dpb.choose_target();
  ASSERT_TRUE(target);
  EXPECT_EQ(target->slot, 1u);  // frame 14, the oldest after the wrap
  EXPECT_EQ(dpb.choose_p_reference(target->slot), 2u);
}

TEST(H264Dpb, LentSlotsAreNeitherChosenNorEvictedNorClearedByIdr) {
  H264Dpb dpb(2);
  dpb.set_in_use(0, true);
  auto target = dpb.choose_target();
  ASSERT_TRUE(target);
  EXPECT_EQ(target->slot, 1u);

  dpb.set_in_use(0, false);
  ASSERT_TRUE(dpb.store(0, reference(1)));
  ASSERT_TRUE(dpb.store(1, reference(2)));
  dpb.set_in_use(0, true);
  EXPECT_EQ(dpb.choose_target().error(), VideoDecodeError::BackendFailure);
  EXPECT_FALSE(dpb.store(0, reference(3)));
  EXPECT_FALSE(dpb.store(2, reference(3)));

  dpb.set_in_use(0, false);
  dpb.set_in_use(1, true);
  EXPECT_EQ(dpb.clear_for_idr().error(), VideoDecodeError::BackendFailure);
  EXPECT_FALSE(dpb.occupied(0));  // slots before the lent one stay emptied
  EXPECT_TRUE(dpb.occupied(1));
}

TEST(H264Dpb, NoReferenceAndNoFreeSlotIsABackendFailure) {
  H264Dpb dpb(1);
  dpb.set_in_use(0, true);
  EXPECT_EQ(dpb.choose_target().error(), VideoDecodeError::BackendFailure);
}

}  // namespace
}  // namespace vantorel
