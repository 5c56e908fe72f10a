// Every VA-API call the HEVC, VP9 and AV1 decoders make, failed in turn
// through the stand-in driver's failure plan: the push answers the back-end
// failure status, nothing the failed step made stays alive, the surface pool
// stays whole, the session decodes on afterwards, and nothing is left alive
// after close. A driver without the codec's profile or NV12 images is
// unsupported.
#include <gtest/gtest.h>

#include <string>

#include "support/codec_clips.h"
#include "support/decode_sessions.h"
#include "support/stand_in_va.h"

namespace vantorel::test {
namespace {

struct CodecCase {
  const char* name;
  vantorel_codec codec;
  CodecClip clip;
  VAProfile profile;
  // Also picks the failing call for the last-surface case: HEVC's 3 fails the third CreateSurfaces
  // call, after two surfaces were already made.
  int surfaces;
  int buffers_per_picture;
};

const CodecCase kCodecs[] = {
    {"Hevc", VANTOREL_CODEC_HEVC, CodecClip::HevcQvga, VAProfileHEVCMain, 3, 4},
    {"Vp9", VANTOREL_CODEC_VP9, CodecClip::Vp9Cif, VAProfileVP9Profile0, 9, 3},
    {"Av1", VANTOREL_CODEC_AV1, CodecClip::Av1Qvga, VAProfileAV1Profile0, 1, 3},
};

// Opening alone is expected to create nothing in the driver: the creation failures below are armed
// after open and only show up in the first push.
DecodeOpen open_codec(StandInVa& va, const CodecCase& c) {
  return open_decode_session(
      va, vantorel_auto_video_decode_config_new(c.codec, 0, 0, 1, 90000, nullptr, 0));
}

struct Failure {
  const char* name;
  VaCall call;
  int occurrence;  // -1: the last surface of the pool; -2: the last buffer of the picture
};

// Failures while the first packet builds the decoder; the session must undo the partial build, so
// no config, surface, context or buffer may stay alive.
const Failure kCreationFailures[] = {
    {"QueryConfigProfiles", VaCall::QueryConfigProfiles, 1},
    {"QueryConfigEntrypoints", VaCall::QueryConfigEntrypoints, 1},
    {"CreateConfig", VaCall::CreateConfig, 1},
    {"CreateFirstSurface", VaCall::CreateSurfaces, 1},
    {"CreateLastSurface", VaCall::CreateSurfaces, -1},
    {"CreateContext", VaCall::CreateContext, 1},
    {"QueryImageFormats", VaCall::QueryImageFormats, 1},
};

// Failures while a later packet decodes a picture, after the pool already exists; the pool must
// survive them.
const Failure kPictureFailures[] = {
    {"CreateFirstBuffer", VaCall::CreateBuffer, 1},
    {"CreateLastBuffer", VaCall::CreateBuffer, -2},
    {"BeginPicture", VaCall::BeginPicture, 1},
    {"RenderPicture", VaCall::RenderPicture, 1},
    {"EndPicture", VaCall::EndPicture, 1},
    {"SyncSurface", VaCall::SyncSurface, 1},
    {"CreateImage", VaCall::CreateImage, 1},
    {"GetImage", VaCall::GetImage, 1},
    {"MapBuffer", VaCall::MapBuffer, 1},
};

using Param = std::tuple<CodecCase, Failure>;

// Joins the codec and failure names, giving test names such as "HevcCreateConfig" or
// "Av1MapBuffer".
std::string param_name(const testing::TestParamInfo<Param>& info) {
  return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
}

class CodecResourceFailure : public testing::TestWithParam<Param> {};

TEST_P(CodecResourceFailure, LeavesNothingAndTheNextPacketMakesThem) {
  const auto& [codec, failure] = GetParam();
  const TracedClip& clip = codec_clip(codec.clip);
  // A clip that could not be loaded skips the case instead of failing it.
  if (!clip.error.empty()) GTEST_SKIP() << clip.error;
  StandInVa va;
  auto opened = open_codec(va, codec);
  ASSERT_EQ(opened.status, VANTOREL_PIPELINE_OK);
  // For HEVC's CreateLastSurface this arms call 3, so the two surfaces made before it must be
  // destroyed again by the failed push.
  va.fail(failure.call, failure.occurrence == -1 ? codec.surfaces : failure.occurrence);
  EXPECT_EQ(push_packet(opened.session.get(), clip.packets.packets[0].data),
            VANTOREL_PIPELINE_DECODER_FAILURE);
  EXPECT_TRUE(poll_pictures(opened.session.get()).empty());
  const LiveCounts after = va.live();
  EXPECT_EQ(after.configs, 0);
  EXPECT_EQ(after.surfaces, 0);
  EXPECT_EQ(after.contexts, 0);
  EXPECT_EQ(after.buffers, 0);
  // Every packet, the first one included, must rebuild the decoder from nothing and yield exactly
  // one picture.
  for (const auto& packet : clip.packets.packets) {
    ASSERT_EQ(push_packet(opened.session.get(), packet.data), VANTOREL_PIPELINE_OK);
    EXPECT_EQ(poll_pictures(opened.session.get()).size(), 1u);
  }
  EXPECT_EQ(va.live().surfaces, codec.surfaces);
  // Dropping the session closes it; the driver must then report no live object and no misuse of
  // its calls.
  opened.session.reset();
  EXPECT_TRUE(va.nothing_live());
  EXPECT_TRUE(va.misuse().empty());
}

INSTANTIATE_TEST_SUITE_P(Calls, CodecResourceFailure,
                         testing::Combine(testing::ValuesIn(kCodecs),
                                          testing::ValuesIn(kCreationFailures)),
                         param_name);

class CodecPictureFailure : public testing::TestWithParam<Param> {};

TEST_P(CodecPictureFailure, KeepsThePoolAndDecodesOn) {
  const auto& [codec, failure] = GetParam();
  const TracedClip& clip = codec_clip(codec.clip);
  if (!clip.error.empty()) GTEST_SKIP() << clip.error;
  const auto& packets = clip.packets.packets;
  // Packet 0 builds the pool, packet 1 fails, and at least two more are needed to show decoding
  // continues.
  ASSERT_GE(packets.size(), 4u);
  StandInVa va;
  auto opened = open_codec(va, codec);
  ASSERT_EQ(opened.status, VANTOREL_PIPELINE_OK);
  // The first packet decodes normally so the pool and its call counts exist before the failure is
  // armed.
  ASSERT_EQ(push_packet(opened.session.get(), packets[0].data), VANTOREL_PIPELINE_OK);
  EXPECT_EQ(poll_pictures(opened.session.get()).size(), 1u);
  // The target is counted from the calls already made: for VP9's CreateLastBuffer, packet 0 made 3
  // buffers, so call 3 + 3 = 6 fails, the last buffer of packet 1's picture.
  const int within = failure.occurrence == -2 ? codec.buffers_per_picture : failure.occurrence;
  va.fail(failure.call, va.calls(failure.call) + within);
  EXPECT_EQ(push_packet(opened.session.get(), packets[1].data), VANTOREL_PIPELINE_DECODER_FAILURE);
  EXPECT_TRUE(poll_pictures(opened.session.get()).empty());
  const LiveCounts after = va.live();
  // Images and mappings are checked too, since reading a picture back goes through CreateImage,
  // GetImage and MapBuffer.
  EXPECT_EQ(after.surfaces, codec.surfaces);
  EXPECT_EQ(after.buffers, 0);
  EXPECT_EQ(after.images, 0);
  EXPECT_EQ(after.mapped, 0);
  for (std::size_t i = 2; i < packets.size(); ++i) {
    ASSERT_EQ(push_packet(opened.session.get(), packets[i].data), VANTOREL_PIPELINE_OK) << i;
    EXPECT_EQ(poll_pictures(opened.session.get()).size(), 1u);
  }
  opened.session.reset();
  EXPECT_TRUE(va.nothing_live());
  EXPECT_TRUE(va.misuse().empty());
}

INSTANTIATE_TEST_SUITE_P(Calls, CodecPictureFailure,
                         testing::Combine(testing::ValuesIn(kCodecs),
                                          testing::ValuesIn(kPictureFailures)),
                         param_name);

// Three drivers per codec: the profile removed, the profile offering only an encode entry point,
// and no image formats at all; open still succeeds and the first push reports unsupported.
TEST(CodecDriverOffers, MissingProfileEntryPointOrNv12IsUnsupported) {
  for (const CodecCase& codec : kCodecs) {
    const TracedClip& clip = codec_clip(codec.clip);
    // GTEST_SKIP returns from the whole test, so one missing clip also skips the codecs after it.
    if (!clip.error.empty()) GTEST_SKIP() << clip.error;
    for (int variant = 0; variant < 3; ++variant) {
      StandInVa va;
      if (variant == 0) va.remove_profile(codec.profile);
      if (variant == 1) va.add_profile(codec.profile, {VAEntrypointEncSlice});
      if (variant == 2) va.set_image_formats({});
      auto opened = open_codec(va, codec);
      ASSERT_EQ(opened.status, VANTOREL_PIPELINE_OK);
      EXPECT_EQ(push_packet(opened.session.get(), clip.packets.packets[0].data),
                VANTOREL_PIPELINE_UNSUPPORTED)
          << codec.name << " variant " << variant;
      opened.session.reset();
      EXPECT_TRUE(va.nothing_live());
    }
  }
}

}  // namespace
}  // namespace vantorel::test
