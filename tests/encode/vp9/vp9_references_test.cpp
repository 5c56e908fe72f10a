/*
 * Checks the picture sequence Vp9References hands out: which pictures are key, which of two
 * surfaces each reconstructs into and which it predicts from, with every picture refreshing all
 * eight slots. The last test replays the refresh flags into a model decoder to confirm that the
 * slot the driver is told to use holds the previous picture.
 */
#include "encode/vp9/vp9_references.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "encode/vp9/vp9_params.h"

namespace vantorel {
namespace {

constexpr std::array<VASurfaceID, 2> kSurfaces{0x40, 0x41};

// One expected picture: whether it is key, the surface index it reconstructs into, and the index
// it predicts from, absent for key pictures.
struct Expected {
  bool key;
  uint8_t slot;
  std::optional<uint8_t> reference;
};

void expect_run(Vp9References& refs, const std::vector<Expected>& pictures) {
  for (size_t i = 0; i < pictures.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "picture " << i);
    const Vp9Picture got = refs.next_picture();
    EXPECT_EQ(got.key, pictures[i].key);
    EXPECT_EQ(got.current_slot, pictures[i].slot);
    EXPECT_EQ(got.reference_slot, pictures[i].reference);
    EXPECT_EQ(got.refresh_frame_flags, 0xFF);
  }
}

TEST(Vp9References, KeyIntervalOneKeepsEveryPictureKeyInSlotZero) {
  Vp9References refs(1);
  expect_run(refs, std::vector<Expected>(4, Expected{true, 0, std::nullopt}));
  // A key interval of zero is treated as one, so every picture is key.
  Vp9References zero(0);
  EXPECT_EQ(zero.key_interval(), 1u);
  expect_run(zero, std::vector<Expected>(2, Expected{true, 0, std::nullopt}));
}

TEST(Vp9References, KeyIntervalThreeAlternatesTheSurfacesFromEachKey) {
  Vp9References refs(3);
  expect_run(refs, {{true, 0, std::nullopt},
                    {false, 1, 0},
                    {false, 0, 1},
                    {true, 0, std::nullopt},
                    {false, 1, 0},
                    {false, 0, 1},
                    {true, 0, std::nullopt}});
}

TEST(Vp9References, RestartMakesTheNextPictureKey) {
  Vp9References refs(10);
  expect_run(refs, {{true, 0, std::nullopt}, {false, 1, 0}});
  refs.restart();
  expect_run(refs, {{true, 0, std::nullopt}, {false, 1, 0}, {false, 0, 1}});
}

// A decoder's eight reference slots, updated by each picture's refresh
// flags with the picture that was coded, checked against what the driver
// is told at every inter picture.
TEST(Vp9References, DecoderSlotsHoldWhatTheDriverIsTold) {
  for (uint32_t interval : {1u, 2u, 3u, 5u, 100u}) {
    SCOPED_TRACE(interval);
    Vp9References refs(interval);
    const Vp9Settings settings{.width = 64, .height = 48, .key_interval = interval};
    // Model of the decoder's eight slots; an empty entry has never been refreshed.
    std::array<std::optional<VASurfaceID>, 8> decoder{};
    std::optional<VASurfaceID> previous;
    for (int i = 0; i < 20; ++i) {
      const auto pic = vp9_picture_params(settings, refs.next_picture(), kSurfaces, 9);
      // frame_type 1 marks an inter picture; only inter pictures are checked against the slots.
      if (pic.pic_flags.bits.frame_type == 1) {
        ASSERT_EQ(pic.ref_flags.bits.ref_frame_ctrl_l0, 1u);
        const unsigned named = pic.ref_flags.bits.ref_last_idx;
        // The slot named holds the previous picture, which is the surface
        // the driver predicts from.
        ASSERT_EQ(decoder[named], previous) << "picture " << i;
        EXPECT_EQ(pic.reference_frames[named], *previous) << "picture " << i;
        for (int slot = 0; slot < 8; ++slot) {
          if (pic.reference_frames[slot] == VA_INVALID_SURFACE) continue;
          EXPECT_EQ(decoder[slot], pic.reference_frames[slot]) << "picture " << i;
          // A picture never reconstructs into a surface it predicts from.
          EXPECT_NE(pic.reference_frames[slot], pic.reconstructed_frame) << "picture " << i;
        }
      }
      // The refresh is applied after the check, as a decoder would, so the next picture sees this
      // one in every flagged slot.
      for (int slot = 0; slot < 8; ++slot) {
        if (pic.refresh_frame_flags & (1u << slot)) decoder[slot] = pic.reconstructed_frame;
      }
      previous = pic.reconstructed_frame;
    }
  }
}

}  // namespace
}  // namespace vantorel
