// Every VA-API call the H.264 decoder makes, failed in turn through the
// stand-in driver's failure plan: the push answers the status that call's
// failure calls for, nothing the failed step made stays alive, the pool
// keeps its surfaces (the failed picture's surface stays a render target of
// the context and is decoded into again), the session decodes on
// afterwards, and nothing is left alive after close.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/decode_sessions.h"
#include "support/h264_decode_clips.h"
#include "support/stand_in_va.h"

namespace vantorel::test {
namespace {

const H264DecodeClip& main_clip() {
  const auto& made = h264_decode_clip(H264Recipe::Main320);
  if (!made) {
    ADD_FAILURE() << made.error();
    static const H264DecodeClip empty;
    return empty;
  }
  return *made;
}

// Surfaces of the clip's resources: x264 writes max_num_ref_frames 2 (it
// allows one B-frame beside the one reference), so 2 + 1.
constexpr int kSlots = 3;

struct CreationFailure {
  const char* name;
  VaCall call;
  int occurrence;
};

class H264ResourceFailure : public testing::TestWithParam<CreationFailure> {};

TEST_P(H264ResourceFailure, LeavesNoResourcesAndTheNextSliceMakesThem) {
  const H264DecodeClip& clip = main_clip();
  ASSERT_FALSE(clip.packets.empty());
  StandInVa va;
  auto opened = open_h264_session(va);
  ASSERT_EQ(opened.status, VANTOREL_PIPELINE_OK);
  va.fail(GetParam().call, GetParam().occurrence);
  EXPECT_EQ(push_packet(opened.session.get(), clip.packets[0].data),
            VANTOREL_PIPELINE_DECODER_FAILURE);
  EXPECT_TRUE(poll_pictures(opened.session.get()).empty());
  const LiveCounts after = va.live();
  EXPECT_EQ(after.configs, 0);
  EXPECT_EQ(after.surfaces, 0);
  EXPECT_EQ(after.contexts, 0);
  EXPECT_EQ(after.buffers, 0);
  // The parameter sets of the failed packet were kept: the same packet
  // decodes now, and so does the rest of the clip.
  for (const auto& packet : clip.packets) {
    ASSERT_EQ(push_packet(opened.session.get(), packet.data), VANTOREL_PIPELINE_OK);
    EXPECT_EQ(poll_pictures(opened.session.get()).size(), 1u);
  }
  opened.session.reset();
  EXPECT_TRUE(va.nothing_live());
  EXPECT_TRUE(va.misuse().empty()) << va.misuse().front();
}

INSTANTIATE_TEST_SUITE_P(
    Calls, H264ResourceFailure,
    testing::Values(CreationFailure{"QueryConfigProfiles", VaCall::QueryConfigProfiles, 1},
                    CreationFailure{"QueryConfigEntrypoints", VaCall::QueryConfigEntrypoints, 1},
                    CreationFailure{"CreateConfig", VaCall::CreateConfig, 1},
                    CreationFailure{"CreateFirstSurface", VaCall::CreateSurfaces, 1},
                    CreationFailure{"CreateLastSurface", VaCall::CreateSurfaces, kSlots},
                    CreationFailure{"CreateContext", VaCall::CreateContext, 1},
                    CreationFailure{"QueryImageFormats", VaCall::QueryImageFormats, 1}),
    [](const testing::TestParamInfo<CreationFailure>& info) {
      return std::string(info.param.name);
    });

struct PictureFailure {
  const char* name;
  VaCall call;
  int occurrence;  // of the second picture's calls
};

class H264PictureFailure : public testing::TestWithParam<PictureFailure> {};

TEST_P(H264PictureFailure, KeepsThePoolAndDecodesOn) {
  const H264DecodeClip& clip = main_clip();
  ASSERT_GE(clip.packets.size(), 4u);
  StandInVa va;
  auto opened = open_h264_session(va);
  ASSERT_EQ(opened.status, VANTOREL_PIPELINE_OK);
  ASSERT_EQ(push_packet(opened.session.get(), clip.packets[0].data), VANTOREL_PIPELINE_OK);
  ASSERT_EQ(poll_pictures(opened.session.get()).size(), 1u);
  const auto pool = va.live_surfaces();

  va.fail(GetParam().call, GetParam().occurrence);
  EXPECT_EQ(push_packet(opened.session.get(), clip.packets[1].data),
            VANTOREL_PIPELINE_DECODER_FAILURE);
  EXPECT_TRUE(poll_pictures(opened.session.get()).empty());
  const LiveCounts after = va.live();
  EXPECT_EQ(after.buffers, 0);
  EXPECT_EQ(after.images, 0);
  EXPECT_EQ(after.mapped, 0);
  EXPECT_EQ(va.live_surfaces(), pool);  // the same surfaces, all of them

  for (std::size_t i = 2; i < clip.packets.size(); ++i) {
    ASSERT_EQ(push_packet(opened.session.get(), clip.packets[i].data), VANTOREL_PIPELINE_OK)
        << "packet " << i;
    EXPECT_EQ(poll_pictures(opened.session.get()).size(), 1u);
    EXPECT_EQ(std::ranges::count(pool, va.pictures().back().target), 1);
  }
  opened.session.reset();
  EXPECT_TRUE(va.nothing_live());
  EXPECT_TRUE(va.misuse().empty()) << va.misuse().front();
}

INSTANTIATE_TEST_SUITE_P(
    Calls, H264PictureFailure,
    testing::Values(PictureFailure{"PictureParameterBuffer", VaCall::CreateBuffer, 5},
                    PictureFailure{"IqMatrixBuffer", VaCall::CreateBuffer, 6},
                    PictureFailure{"SliceParameterBuffer", VaCall::CreateBuffer, 7},
                    PictureFailure{"SliceDataBuffer", VaCall::CreateBuffer, 8},
                    PictureFailure{"BeginPicture", VaCall::BeginPicture, 2},
                    PictureFailure{"RenderPicture", VaCall::RenderPicture, 2},
                    PictureFailure{"EndPicture", VaCall::EndPicture, 2},
                    PictureFailure{"SyncSurface", VaCall::SyncSurface, 2},
                    PictureFailure{"CreateImage", VaCall::CreateImage, 2},
                    PictureFailure{"GetImage", VaCall::GetImage, 2},
                    PictureFailure{"MapImage", VaCall::MapBuffer, 2}),
    [](const testing::TestParamInfo<PictureFailure>& info) {
      return std::string(info.param.name);
    });

TEST(H264DriverGaps, NoDecodingProfileOrNoNv12ImageIsUnsupported) {
  const H264DecodeClip& clip = main_clip();
  ASSERT_FALSE(clip.packets.empty());
  {
    StandInVa va;
    va.remove_profile(VAProfileH264Main);
    va.remove_profile(VAProfileH264ConstrainedBaseline);
    auto opened = open_h264_session(va);
    ASSERT_EQ(opened.status, VANTOREL_PIPELINE_OK);
    EXPECT_EQ(push_packet(opened.session.get(), clip.packets[0].data),
              VANTOREL_PIPELINE_UNSUPPORTED);
    opened.session.reset();
    EXPECT_TRUE(va.nothing_live());
  }
  {
    // Main streams fall back to Constrained Baseline when the driver only
    // decodes that.
    StandInVa va;
    va.remove_profile(VAProfileH264Main);
    auto opened = open_h264_session(va);
    ASSERT_EQ(push_packet(opened.session.get(), clip.packets[0].data), VANTOREL_PIPELINE_OK);
    ASSERT_EQ(va.pictures().size(), 1u);
    EXPECT_EQ(va.pictures()[0].profile, VAProfileH264ConstrainedBaseline);
  }
  {
    StandInVa va;
    va.set_image_formats({});
    auto opened = open_h264_session(va);
    EXPECT_EQ(push_packet(opened.session.get(), clip.packets[0].data),
              VANTOREL_PIPELINE_UNSUPPORTED);
    opened.session.reset();
    EXPECT_TRUE(va.nothing_live());
  }
}

}  // namespace
}  // namespace vantorel::test
