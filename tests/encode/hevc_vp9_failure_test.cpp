// Every VA-API failure the HEVC and VP9 encoders can meet, planned on the
// stand-in driver: an open that fails leaves nothing behind; a push that
// fails answers a back-end failure, leaves no buffer, image or mapping
// behind, and the next picture is a key picture again; after close nothing
// is live.
#include <gtest/gtest.h>
#include <va/va.h>
#include <va/va_enc_hevc.h>
#include <va/va_enc_vp9.h>

#include <string>
#include <vector>

#include "encode/vaapi_encoder.h"
#include "support/fixed_payload_encoder.h"
#include "support/stand_in_encoder.h"
#include "support/stand_in_va.h"

namespace vantorel::test {
namespace {

struct CodecCase {
  uint32_t codec;
  const char* name;
  int parameter_buffers;  // made for a picture after the first
};

class UploadEncoderFailures : public ::testing::TestWithParam<CodecCase> {};

std::string codec_name(const ::testing::TestParamInfo<CodecCase>& info) { return info.param.name; }

constexpr uint32_t kWidth = 64;
constexpr uint32_t kHeight = 48;

// A planned failure of one call of a push: the `nth` time (1 = the first)
// the push makes it.
struct PushFailure {
  VaCall call;
  int nth;
};

// The calls of one push after the first, in the order it makes them.
std::vector<PushFailure> push_failures(int parameter_buffers) {
  std::vector<PushFailure> failures{
      {VaCall::CreateImage, 1}, {VaCall::GetImage, 1}, {VaCall::MapBuffer, 1},
      {VaCall::UnmapBuffer, 1}, {VaCall::PutImage, 1}, {VaCall::CreateBuffer, 1},
  };
  for (int i = 0; i < parameter_buffers; ++i) failures.push_back({VaCall::CreateBuffer, 2 + i});
  for (VaCall call :
       {VaCall::BeginPicture, VaCall::RenderPicture, VaCall::EndPicture, VaCall::SyncSurface}) {
    failures.push_back({call, 1});
  }
  failures.push_back({VaCall::MapBuffer, 2});
  failures.push_back({VaCall::UnmapBuffer, 2});
  return failures;
}

bool is_key(const RecordedPicture& picture) {
  if (picture.profile == VAProfileHEVCMain) {
    return picture.param<VAEncPictureParameterBufferHEVC>(VAEncPictureParameterBufferType)
               .pic_fields.bits.idr_pic_flag != 0;
  }
  return picture.param<VAEncPictureParameterBufferVP9>(VAEncPictureParameterBufferType)
             .pic_flags.bits.frame_type == 0;
}

TEST_P(UploadEncoderFailures, FailedPushLeavesNothingAndRestartsWithAKeyPicture) {
  const CodecCase c = GetParam();
  for (const PushFailure& failure : push_failures(c.parameter_buffers)) {
    SCOPED_TRACE(testing::Message() << va_call_name(failure.call) << " #" << failure.nth);
    StandInVa va;
    use_fixed_payload_encoder(va);
    auto encoder = open_encoder(va, encoder_config(c.codec, kWidth, kHeight, 10));
    ASSERT_TRUE(encoder);
    const LiveCounts opened = va.live();
    ASSERT_TRUE((*encoder)->push_frame(nv12_frame(kWidth, kHeight, 0)));
    ASSERT_TRUE((*encoder)->push_frame(nv12_frame(kWidth, kHeight, 1)));

    va.fail(failure.call, va.calls(failure.call) + failure.nth);
    EXPECT_EQ((*encoder)->push_frame(nv12_frame(kWidth, kHeight, 2)).error(),
              EncoderError::BackendFailure);
    EXPECT_EQ(va.live(), opened);

    ASSERT_TRUE((*encoder)->push_frame(nv12_frame(kWidth, kHeight, 3)));
    ASSERT_TRUE((*encoder)->push_frame(nv12_frame(kWidth, kHeight, 4)));
    const auto& pictures = va.pictures();
    ASSERT_GE(pictures.size(), 4u);
    EXPECT_TRUE(is_key(pictures[pictures.size() - 2]));
    EXPECT_FALSE(is_key(pictures.back()));

    std::vector<bool> keys;
    while (auto packet = (*encoder)->poll_packet()) keys.push_back(packet->keyframe);
    EXPECT_EQ(keys, (std::vector<bool>{true, false, true, false}));
    (*encoder)->release();
    encoder->reset();
    EXPECT_TRUE(va.nothing_live());
    // A buffer whose unmap failed is still mapped when it is destroyed:
    // the driver's own failure, reported as such.
    if (failure.call != VaCall::UnmapBuffer) {
      EXPECT_TRUE(va.misuse().empty()) << va.misuse().front();
    }
  }
}

// A coded segment list that loops, or a segment claiming more bytes than
// the coded buffer holds, is a back-end failure and not an endless walk or
// an overread.
TEST_P(UploadEncoderFailures, MalformedCodedSegmentsAreBackEndFailures) {
  const CodecCase c = GetParam();
  struct Malformed {
    const char* name;
    void (*spoil)(CodedOutput&);
  };
  const std::vector<Malformed> cases{
      {"cycle", [](CodedOutput& coded) { coded.cycle = true; }},
      {"oversized", [](CodedOutput& coded) { coded.claimed_sizes[0] = coded.capacity + 1; }},
      {"huge", [](CodedOutput& coded) { coded.claimed_sizes[0] = 0xFFFFFFFFu; }},
  };
  for (const Malformed& m : cases) {
    SCOPED_TRACE(m.name);
    StandInVa va;
    int seen = 0;
    va.set_encode_hook([&seen, &m, base = fixed_payload_encode_hook()](EncodeRequest& r) {
      const VAStatus status = base(r);
      if (seen++ == 1) m.spoil(r.coded);
      return status;
    });
    auto encoder = open_encoder(va, encoder_config(c.codec, kWidth, kHeight, 10));
    ASSERT_TRUE(encoder);
    ASSERT_TRUE((*encoder)->push_frame(nv12_frame(kWidth, kHeight, 0)));
    EXPECT_EQ((*encoder)->push_frame(nv12_frame(kWidth, kHeight, 1)).error(),
              EncoderError::BackendFailure);
    ASSERT_TRUE((*encoder)->push_frame(nv12_frame(kWidth, kHeight, 2)));
    (*encoder)->release();
    encoder->reset();
    EXPECT_TRUE(va.nothing_live());
    EXPECT_TRUE(va.misuse().empty());
  }
}

TEST_P(UploadEncoderFailures, FailedOpenLeavesNothing) {
  const CodecCase c = GetParam();
  std::vector<PushFailure> failures{
      {VaCall::GetDisplayDrm, 1},  {VaCall::Initialize, 1},     {VaCall::CreateConfig, 1},
      {VaCall::CreateSurfaces, 1}, {VaCall::CreateSurfaces, 2}, {VaCall::CreateContext, 1},
  };
  if (c.codec == 1) {
    failures.push_back({VaCall::CreateSurfaces, 3});
    failures.push_back({VaCall::CreateSurfaces, 4});
  } else {
    failures.push_back({VaCall::QueryConfigProfiles, 1});
    failures.push_back({VaCall::QueryConfigEntrypoints, 1});
  }
  for (const PushFailure& failure : failures) {
    SCOPED_TRACE(testing::Message() << va_call_name(failure.call) << " #" << failure.nth);
    StandInVa va;
    va.fail(failure.call, failure.nth);
    auto opened = open_encoder(va, encoder_config(c.codec, kWidth, kHeight, 4));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), EncoderError::BackendFailure);
    EXPECT_TRUE(va.nothing_live());
    EXPECT_TRUE(va.misuse().empty());
  }
}

// The import input mode (tried first when a device is named) is refused
// before the driver is touched.
TEST_P(UploadEncoderFailures, ImportModeIsRefusedBeforeTheDriver) {
  StandInVa va;
  VideoEncoderConfig config = encoder_config(GetParam().codec, kWidth, kHeight, 4);
  config.input_mode = EncoderInputMode::Import;
  auto opened = VaapiEncoder::open(config, va.platform());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), EncoderError::Unsupported);
  EXPECT_EQ(va.calls(VaCall::GetDisplayDrm), 0);
}

INSTANTIATE_TEST_SUITE_P(Codecs, UploadEncoderFailures,
                         ::testing::Values(CodecCase{1, "hevc", 2}, CodecCase{3, "vp9", 1}),
                         codec_name);

// A failed reference query is no failure of the open: the HEVC encoder
// then makes only IDR pictures.
TEST(HevcEncoderFailures, FailedReferenceQueryMeansIdrOnly) {
  StandInVa va;
  use_fixed_payload_encoder(va);
  va.fail_next(VaCall::GetConfigAttributes);
  auto encoder = open_encoder(va, encoder_config(1, kWidth, kHeight, 4));
  ASSERT_TRUE(encoder);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE((*encoder)->push_frame(nv12_frame(kWidth, kHeight, i)));
  for (const RecordedPicture& picture : va.pictures()) EXPECT_TRUE(is_key(picture));
}

}  // namespace
}  // namespace vantorel::test
