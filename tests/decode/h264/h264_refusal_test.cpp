// What real encoders write by default and the decoder's subset leaves out:
// each refused with its status through the C interface, with what was
// decoded before the refusal still handed out and the session usable.
#include <gtest/gtest.h>

#include "support/decode_sessions.h"
#include "support/h264_decode_clips.h"
#include "support/stand_in_va.h"

namespace vantorel::test {
namespace {

struct RefusalCase {
  const char* name;
  H264Recipe recipe;
  // Pictures decoded before the first refused packet, and that packet's
  // status.
  std::size_t pictures_before;
  uint32_t status;
};

class H264Refusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(H264Refusal, RefusesWithItsStatus) {
  const auto& made = h264_decode_clip(GetParam().recipe);
  ASSERT_TRUE(made) << made.error();
  StandInVa va;
  auto opened = open_h264_session(va);
  ASSERT_EQ(opened.status, VANTOREL_PIPELINE_OK);
  std::size_t pictures = 0;
  uint32_t refusal = VANTOREL_PIPELINE_OK;
  for (const auto& packet : made->packets) {
    refusal = push_packet(opened.session.get(), packet.data, packet.pts);
    pictures += poll_pictures(opened.session.get()).size();
    if (refusal != VANTOREL_PIPELINE_OK) break;
  }
  EXPECT_EQ(refusal, GetParam().status);
  EXPECT_EQ(pictures, GetParam().pictures_before);
  // Still usable: an empty-payload discard packet and a flush answer 0.
  EXPECT_EQ(push_packet(opened.session.get(), {}, 0, 0, true), VANTOREL_PIPELINE_OK);
  EXPECT_EQ(vantorel_decode_session_flush(opened.session.get()), VANTOREL_PIPELINE_OK);
  opened.session.reset();
  EXPECT_TRUE(va.nothing_live());
}

INSTANTIATE_TEST_SUITE_P(
    EncoderDefaults, H264Refusal,
    testing::Values(
        // High profile: its SPS is refused, nothing is decoded.
        RefusalCase{"X264Default", H264Recipe::X264Default, 0, VANTOREL_PIPELINE_UNSUPPORTED},
        // Baseline without B-frames: picture order count type 2.
        RefusalCase{"X264Baseline", H264Recipe::X264Baseline, 0, VANTOREL_PIPELINE_UNSUPPORTED},
        // Two slices: the first slice's picture is decoded and queued, the
        // second slice (first_mb_in_slice not 0) refused.
        RefusalCase{"TwoSlices", H264Recipe::TwoSlices, 1, VANTOREL_PIPELINE_UNSUPPORTED},
        // CABAC: the IDR picture (an I slice) decodes, the first P slice
        // is refused.
        RefusalCase{"CabacP", H264Recipe::CabacP, 1, VANTOREL_PIPELINE_UNSUPPORTED},
        // x264 -refs 2: the first P slice has one reference to choose from;
        // the next names two active references.
        RefusalCase{"TwoActiveReferences", H264Recipe::TwoReferences, 2,
                    VANTOREL_PIPELINE_UNSUPPORTED}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantorel::test
