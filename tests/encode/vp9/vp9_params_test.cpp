/*
 * Checks how vp9_params turns Vp9Settings and the Vp9References picture sequence into VA sequence
 * and picture buffers: tile column counts, key interval fields, and the flags, surfaces and
 * quantizers of key and inter pictures in order.
 */
#include "encode/vp9/vp9_params.h"

#include <gtest/gtest.h>

namespace vantorel {
namespace {

// Two reconstruction surfaces, which successive pictures alternate between.
constexpr std::array<VASurfaceID, 2> kSurfaces{0x40, 0x41};

TEST(Vp9Params, TileColumnsKeepEveryTileAtMost4096Wide) {
  struct Case {
    uint32_t width;
    int log2;
  };
  // Each width needs ceil(width / 4096) tiles rounded up to a power of two: 8193 needs three,
  // rounded to four, so log2 is 2; the largest uint32_t width needs 2^20 tiles.
  for (const Case c : {Case{64, 0}, Case{4096, 0}, Case{4097, 1}, Case{8192, 1}, Case{8193, 2},
                       Case{16384, 2}, Case{16385, 3}, Case{65536, 4}, Case{0xFFFFFFFF, 20}}) {
    EXPECT_EQ(vp9_log2_tile_columns(c.width), c.log2) << c.width;
  }
}

TEST(Vp9Params, SequenceCarriesSizeAndKeyInterval) {
  const auto seq = vp9_sequence_params({.width = 1000, .height = 562, .key_interval = 3});
  EXPECT_EQ(seq.max_frame_width, 1000u);
  EXPECT_EQ(seq.max_frame_height, 562u);
  // Automatic key frames are off and both key distances equal key_interval, so key spacing is
  // fixed at that interval.
  EXPECT_EQ(seq.kf_auto, 0u);
  EXPECT_EQ(seq.kf_min_dist, 3u);
  EXPECT_EQ(seq.kf_max_dist, 3u);
  EXPECT_EQ(seq.bits_per_second, 0u);
  EXPECT_EQ(seq.intra_period, 3u);
}

TEST(Vp9Params, KeyAndInterPictures) {
  Vp9References refs(3);
  const Vp9Settings settings{.width = 4097, .height = 64, .key_interval = 3};
  const auto key = vp9_picture_params(settings, refs.next_picture(), kSurfaces, 0x99);
  EXPECT_EQ(key.frame_width_src, 4097u);
  EXPECT_EQ(key.frame_height_src, 64u);
  EXPECT_EQ(key.frame_width_dst, 4097u);
  EXPECT_EQ(key.frame_height_dst, 64u);
  EXPECT_EQ(key.reconstructed_frame, kSurfaces[0]);
  for (VASurfaceID id : key.reference_frames) EXPECT_EQ(id, VA_INVALID_SURFACE);
  EXPECT_EQ(key.coded_buf, 0x99u);
  EXPECT_EQ(key.ref_flags.value, 1u);  // force_kf only
  EXPECT_EQ(key.pic_flags.bits.frame_type, 0u);
  EXPECT_EQ(key.pic_flags.bits.show_frame, 1u);
  EXPECT_EQ(key.pic_flags.bits.error_resilient_mode, 1u);
  EXPECT_EQ(key.pic_flags.bits.frame_parallel_decoding_mode, 1u);
  EXPECT_EQ(key.pic_flags.bits.reset_frame_context, 3u);
  // The packed value pins the bit positions: show_frame at bit 1, error_resilient_mode at 2,
  // frame_parallel_decoding_mode at 8 and reset_frame_context from 9.
  EXPECT_EQ(key.pic_flags.value, (1u << 1) | (1u << 2) | (1u << 8) | (3u << 9));
  EXPECT_EQ(key.refresh_frame_flags, 0xFF);
  EXPECT_EQ(key.luma_ac_qindex, 60);
  EXPECT_EQ(key.filter_level, 0);
  EXPECT_EQ(key.log2_tile_rows, 0);
  EXPECT_EQ(key.log2_tile_columns, 1);

  const auto inter = vp9_picture_params(settings, refs.next_picture(), kSurfaces, 0x9a);
  EXPECT_EQ(inter.reconstructed_frame, kSurfaces[1]);
  // Every VP9 slot holds the key picture.
  for (VASurfaceID id : inter.reference_frames) EXPECT_EQ(id, kSurfaces[0]);
  EXPECT_EQ(inter.ref_flags.bits.force_kf, 0u);
  EXPECT_EQ(inter.ref_flags.bits.ref_frame_ctrl_l0, 1u);
  EXPECT_EQ(inter.ref_flags.bits.ref_frame_ctrl_l1, 0u);
  EXPECT_EQ(inter.ref_flags.bits.ref_last_idx, 0u);
  EXPECT_EQ(inter.ref_flags.bits.ref_last_sign_bias, 1u);
  // ref_frame_ctrl_l0 of 1 starts at bit 1 and ref_last_sign_bias sits at bit 10.
  EXPECT_EQ(inter.ref_flags.value, (1u << 1) | (1u << 10));
  EXPECT_EQ(inter.pic_flags.bits.frame_type, 1u);
  EXPECT_EQ(inter.pic_flags.bits.reset_frame_context, 0u);
  EXPECT_EQ(inter.pic_flags.value, 1u | (1u << 1) | (1u << 2) | (1u << 8));
  EXPECT_EQ(inter.refresh_frame_flags, 0xFF);
  EXPECT_EQ(inter.luma_ac_qindex, 80);

  // The next inter picture swaps surfaces: it reconstructs into the first, and every slot holds
  // the second, the picture just coded.
  const auto second = vp9_picture_params(settings, refs.next_picture(), kSurfaces, 0x9b);
  EXPECT_EQ(second.reconstructed_frame, kSurfaces[0]);
  for (VASurfaceID id : second.reference_frames) EXPECT_EQ(id, kSurfaces[1]);
}

}  // namespace
}  // namespace vantorel
