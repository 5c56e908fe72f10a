// The VP9 encoder on the stand-in VA driver: the picture decisions, the
// parameter buffers it gives the driver for every picture, the entry point
// and profile discovery at open, and its refusals.
#include "encode/vp9/vp9_encoder.h"

#include <gtest/gtest.h>
#include <va/va_enc_vp9.h>

#include <array>
#include <optional>
#include <vector>

#include "support/fixed_payload_encoder.h"
#include "support/stand_in_encoder.h"
#include "support/stand_in_va.h"

namespace vantorel::test {
namespace {

// The codec number the encoder config takes here; stream_info reports Codec::Vp9 for it (see
// AnySizeOpens).
constexpr uint32_t kVp9 = 3;

// Installs the fixed-payload hook before opening, so each coded picture returns a payload that
// fixed_payload can predict. On a failed open it records a failure and returns nullptr, so the
// caller's ASSERT_TRUE stops the test.
std::unique_ptr<VideoEncoder> open_vp9(StandInVa& va, uint32_t width, uint32_t height,
                                       uint32_t key_interval) {
  use_fixed_payload_encoder(va);
  auto opened = open_encoder(va, encoder_config(kVp9, width, height, key_interval));
  if (!opened) {
    ADD_FAILURE() << "open answered " << int(opened.error());
    return nullptr;
  }
  return std::move(*opened);
}

VAEncPictureParameterBufferVP9 picture_params(const RecordedPicture& recorded) {
  return recorded.param<VAEncPictureParameterBufferVP9>(VAEncPictureParameterBufferType);
}

// Counts sequence parameter buffers over every recorded picture; a run with no failure should send
// exactly one.
std::size_t sequence_buffers(const StandInVa& va) {
  std::size_t count = 0;
  for (const RecordedPicture& recorded : va.pictures()) {
    count += recorded.count(VAEncSequenceParameterBufferType);
  }
  return count;
}

// ASSERT_TRUE here returns only from this helper, so a refused push stops the loop but the calling
// test goes on to its own checks.
void push_pictures(VideoEncoder& encoder, uint32_t width, uint32_t height, int count) {
  for (int i = 0; i < count; ++i) {
    ASSERT_TRUE(encoder.push_frame(nv12_frame(width, height, i))) << "picture " << i;
  }
}

// Pushes `count` pictures and checks each recorded picture and packet
// against the key interval: keyframe flags, surfaces, references, refresh
// flags and quantizers.
void check_key_interval(uint32_t interval, int count) {
  SCOPED_TRACE(testing::Message() << "key interval " << interval);
  StandInVa va;
  auto encoder = open_vp9(va, 64, 48, interval);
  ASSERT_TRUE(encoder);
  // Exactly two surfaces exist after open, and coded pictures alternate between them as
  // reconstruction targets.
  const std::vector<VASurfaceID> surfaces = va.live_surfaces();
  ASSERT_EQ(surfaces.size(), 2u);
  push_pictures(*encoder, 64, 48, count);
  ASSERT_EQ(va.pictures().size(), static_cast<std::size_t>(count));

  // Tracks the expected surface: a key picture uses surface 0 and each inter picture the other
  // one. For interval 3 and 7 pictures the slots run 0,1,0, 0,1,0, 0.
  int slot = 0;
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE(testing::Message() << "picture " << i);
    const RecordedPicture& recorded = va.pictures()[i];
    const bool key = i % static_cast<int>(interval) == 0;
    slot = key ? 0 : 1 - slot;
    EXPECT_EQ(recorded.profile, VAProfileVP9Profile0);
    EXPECT_EQ(recorded.target, surfaces[slot]);
    // The sequence goes with the first picture only.
    EXPECT_EQ(recorded.count(VAEncSequenceParameterBufferType), i == 0 ? 1u : 0u);
    ASSERT_EQ(recorded.buffers.back().type, VAEncPictureParameterBufferType);

    const auto pic = picture_params(recorded);
    EXPECT_EQ(pic.reconstructed_frame, surfaces[slot]);
    EXPECT_EQ(pic.pic_flags.bits.frame_type, key ? 0u : 1u);
    EXPECT_EQ(pic.pic_flags.bits.reset_frame_context, key ? 3u : 0u);
    EXPECT_EQ(pic.ref_flags.bits.force_kf, key ? 1u : 0u);
    EXPECT_EQ(pic.ref_flags.bits.ref_frame_ctrl_l0, key ? 0u : 1u);
    // Every picture refreshes all eight reference slots, since 0xFF has one bit per slot.
    EXPECT_EQ(pic.refresh_frame_flags, 0xFF);
    EXPECT_EQ(pic.luma_ac_qindex, key ? 60 : 80);
    // An inter picture points every reference entry at the previous picture's target, while a key
    // picture leaves all of them invalid.
    for (VASurfaceID reference : pic.reference_frames) {
      EXPECT_EQ(reference, key ? VA_INVALID_SURFACE : va.pictures()[i - 1].target);
    }

    auto packet = encoder->poll_packet();
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->keyframe, key);
    EXPECT_EQ(packet->pts, i);
    EXPECT_EQ(packet->dts, i);
    EXPECT_EQ(packet->duration, 1);
    const auto payload = packet->payload.span();
    // The packet carries back exactly the bytes the hook wrote for this picture and index.
    EXPECT_EQ(std::vector<uint8_t>(payload.begin(), payload.end()), fixed_payload(recorded, i));
  }
  EXPECT_EQ(sequence_buffers(va), 1u);
  const auto seq =
      va.pictures()[0].param<VAEncSequenceParameterBufferVP9>(VAEncSequenceParameterBufferType);
  EXPECT_EQ(seq.max_frame_width, 64u);
  EXPECT_EQ(seq.max_frame_height, 48u);
  // All three distances equal the key interval, so the driver is told the same cadence the encoder
  // follows.
  EXPECT_EQ(seq.kf_min_dist, interval);
  EXPECT_EQ(seq.kf_max_dist, interval);
  EXPECT_EQ(seq.intra_period, interval);
}

TEST(Vp9Encoder, KeyIntervalOneMakesEveryPictureKeyInTheFirstSurface) { check_key_interval(1, 4); }

TEST(Vp9Encoder, KeyIntervalThreeAlternatesSurfacesAfterEachKey) { check_key_interval(3, 7); }

// A decoder's eight reference slots, refreshed by the recorded refresh
// flags with the picture each coded picture becomes: at every inter
// picture the slot it names holds the surface the driver predicts from,
// and every slot the driver is told about holds what it is told.
TEST(Vp9Encoder, DecoderSlotsHoldTheSurfacesTheDriverIsTold) {
  // The intervals range from a key every other picture up to 30, where twelve pictures hold a
  // single key.
  for (uint32_t interval : {2u, 3u, 4u, 30u}) {
    SCOPED_TRACE(interval);
    StandInVa va;
    auto encoder = open_vp9(va, 64, 48, interval);
    ASSERT_TRUE(encoder);
    push_pictures(*encoder, 64, 48, 12);
    // Models a decoder's eight slots, which stay empty until a picture's refresh flags fill them.
    std::array<std::optional<VASurfaceID>, 8> decoder{};
    for (std::size_t i = 0; i < va.pictures().size(); ++i) {
      const auto pic = picture_params(va.pictures()[i]);
      // frame_type 1 marks an inter picture, and only those are checked against the slots.
      if (pic.pic_flags.bits.frame_type == 1) {
        const unsigned named = pic.ref_flags.bits.ref_last_idx;
        ASSERT_TRUE(decoder[named]) << "picture " << i;
        EXPECT_EQ(*decoder[named], pic.reference_frames[named]) << "picture " << i;
        EXPECT_EQ(*decoder[named], va.pictures()[i - 1].target) << "picture " << i;
        for (int slot = 0; slot < 8; ++slot) {
          // Invalid entries are ones the driver is not told about, so they need not match.
          if (pic.reference_frames[slot] == VA_INVALID_SURFACE) continue;
          EXPECT_EQ(decoder[slot], pic.reference_frames[slot]) << "picture " << i;
        }
      }
      // The refresh is applied only after the checks, because an inter picture predicts from the
      // slots as earlier pictures left them. A key picture is not checked but still refreshes
      // them.
      for (int slot = 0; slot < 8; ++slot) {
        if (pic.refresh_frame_flags & (1u << slot)) decoder[slot] = va.pictures()[i].target;
      }
    }
  }
}

TEST(Vp9Encoder, TileColumnsKeepTilesAtMost4096Wide) {
  struct Case {
    uint32_t width;
    unsigned log2;
  };
  // A width just past each multiple of 4096 needs one more doubling of tile columns. 4097 split in
  // two gives tiles about 2049 wide, while 8193 split in two would exceed 4096, so it needs four
  // columns.
  for (const Case c : {Case{1000, 0}, Case{4096, 0}, Case{4097, 1}, Case{8193, 2}}) {
    StandInVa va;
    // Raises the driver's size limit so the 8193-wide case can open at all.
    va.set_max_size(8200, 64);
    auto encoder = open_vp9(va, c.width, 16, 1);
    ASSERT_TRUE(encoder);
    ASSERT_TRUE(encoder->push_frame(nv12_frame(c.width, 16, 0)));
    const auto pic = picture_params(va.pictures()[0]);
    EXPECT_EQ(pic.log2_tile_columns, c.log2) << c.width;
    EXPECT_EQ(pic.log2_tile_rows, 0u);
    EXPECT_EQ(pic.frame_width_src, c.width);
    EXPECT_EQ(pic.frame_width_dst, c.width);
    EXPECT_EQ(pic.frame_height_src, 16u);
  }
}

// The offered lists show VAEntrypointEncSlice and VAEntrypointEncPicture each taken over
// VAEntrypointEncSliceLP, and VLD never picked.
TEST(Vp9Encoder, EntryPointIsTheFirstOfSlicePictureLowPower) {
  struct Case {
    std::vector<VAEntrypoint> offered;
    VAEntrypoint used;
  };
  const std::vector<Case> cases{
      {{VAEntrypointVLD, VAEntrypointEncSliceLP, VAEntrypointEncSlice}, VAEntrypointEncSlice},
      {{VAEntrypointEncSliceLP, VAEntrypointEncPicture}, VAEntrypointEncPicture},
      {{VAEntrypointVLD, VAEntrypointEncSliceLP}, VAEntrypointEncSliceLP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.used);
    StandInVa va;
    va.add_profile(VAProfileVP9Profile0, c.offered);
    auto encoder = open_vp9(va, 64, 48, 3);
    ASSERT_TRUE(encoder);
    push_pictures(*encoder, 64, 48, 2);
    for (const RecordedPicture& recorded : va.pictures()) {
      EXPECT_EQ(recorded.entrypoint, c.used);
    }
    // A packet comes out with whichever entry point was chosen.
    EXPECT_TRUE(encoder->poll_packet());
  }
}

TEST(Vp9Encoder, OpenRefusesWithoutProfileOrEntryPointAndLeavesNothing) {
  struct Case {
    const char* name;
    void (*arrange)(StandInVa&);
    EncoderError error;
  };
  // A missing profile or encode entry point is Unsupported, and a failed query is a back-end
  // failure. Either way nothing is left live and the driver saw no misuse.
  const std::vector<Case> cases{
      {"no VP9 profile", [](StandInVa& va) { va.remove_profile(VAProfileVP9Profile0); },
       EncoderError::Unsupported},
      {"decode only",
       [](StandInVa& va) { va.add_profile(VAProfileVP9Profile0, {VAEntrypointVLD}); },
       EncoderError::Unsupported},
      {"profile query fails", [](StandInVa& va) { va.fail_next(VaCall::QueryConfigProfiles); },
       EncoderError::BackendFailure},
      {"entry point query fails",
       [](StandInVa& va) { va.fail_next(VaCall::QueryConfigEntrypoints); },
       EncoderError::BackendFailure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandInVa va;
    c.arrange(va);
    auto opened = open_encoder(va, encoder_config(kVp9, 64, 48, 1));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), c.error);
    EXPECT_TRUE(va.nothing_live());
    EXPECT_TRUE(va.misuse().empty());
  }
}

// 1000x562 is not a multiple of 16 in either dimension, yet it opens, and stream_info reports the
// requested size.
TEST(Vp9Encoder, AnySizeOpens) {
  StandInVa va;
  auto encoder = open_vp9(va, 1000, 562, 2);
  ASSERT_TRUE(encoder);
  push_pictures(*encoder, 1000, 562, 2);
  EXPECT_EQ(encoder->stream_info().codec, Codec::Vp9);
  EXPECT_EQ(encoder->stream_info().width, 1000u);
  EXPECT_EQ(encoder->stream_info().height, 562u);
}

TEST(Vp9Encoder, SequenceGoesWithThePicturesUntilOneIsCoded) {
  StandInVa va;
  auto encoder = open_vp9(va, 64, 48, 5);
  ASSERT_TRUE(encoder);
  // The driver takes the first picture, then fails waiting for it.
  va.fail_next(VaCall::SyncSurface);
  EXPECT_EQ(encoder->push_frame(nv12_frame(64, 48, 0)).error(), EncoderError::BackendFailure);
  push_pictures(*encoder, 64, 48, 3);
  ASSERT_EQ(va.pictures().size(), 4u);
  // So four pictures are recorded, the first two carrying the sequence, and the first packet out
  // is the second picture's key.
  EXPECT_EQ(va.pictures()[0].count(VAEncSequenceParameterBufferType), 1u);
  EXPECT_EQ(va.pictures()[1].count(VAEncSequenceParameterBufferType), 1u);
  EXPECT_EQ(va.pictures()[2].count(VAEncSequenceParameterBufferType), 0u);
  EXPECT_EQ(va.pictures()[3].count(VAEncSequenceParameterBufferType), 0u);
  // The first picture coded is a key picture.
  EXPECT_EQ(picture_params(va.pictures()[1]).pic_flags.bits.frame_type, 0u);
  auto first = encoder->poll_packet();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->keyframe);
}

TEST(Vp9Encoder, RefusedPicturesChangeNothing) {
  StandInVa va;
  auto encoder = open_vp9(va, 64, 48, 3);
  ASSERT_TRUE(encoder);
  VideoFrame external = nv12_frame(64, 48, 0);
  external.data = ExternalHandle{.kind = 0, .handle = 3};
  EXPECT_EQ(encoder->push_frame(external).error(), EncoderError::Unsupported);
  // A 48-wide frame does not match the opened 64x48 size and is invalid input.
  EXPECT_EQ(encoder->push_frame(nv12_frame(48, 48, 0)).error(), EncoderError::InvalidInput);
  VideoFrame short_frame = nv12_frame(64, 48, 0);
  const auto bytes = std::get<SharedBytes>(short_frame.data);
  // One byte short of the 64x48 NV12 size: 4607 of 4608 bytes.
  short_frame.data = bytes.slice(0, 64 * 48 * 3 / 2 - 1);
  EXPECT_EQ(encoder->push_frame(short_frame).error(), EncoderError::InvalidInput);
  // None of the refusals reached the driver, and the first accepted picture is still a key
  // picture.
  EXPECT_TRUE(va.pictures().empty());
  ASSERT_TRUE(encoder->push_frame(nv12_frame(64, 48, 0)));
  EXPECT_EQ(picture_params(va.pictures()[0]).pic_flags.bits.frame_type, 0u);
  EXPECT_EQ(encoder->set_bitrate(5).error(), EncoderError::Unsupported);
  ASSERT_TRUE(encoder->flush());
  // After flush, pushing is closed while the accepted picture's packet is still waiting to be
  // polled.
  EXPECT_EQ(encoder->push_frame(nv12_frame(64, 48, 1)).error(), EncoderError::Closed);
  EXPECT_TRUE(encoder->poll_packet());
  encoder->release();
  encoder.reset();
  EXPECT_TRUE(va.nothing_live());
  EXPECT_TRUE(va.misuse().empty());
}

}  // namespace
}  // namespace vantorel::test
