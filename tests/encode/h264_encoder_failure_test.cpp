// The H.264 encoder after a picture that failed in the driver: that picture
// never reaches the stream, so the next one is an IDR picture and the GOP
// count starts again from it. A picture refused before the ring advanced
// changes nothing.
#include <gtest/gtest.h>
#include <va/va.h>
#include <va/va_enc_h264.h>

#include <vector>

#include "support/h264_stand_in_encoder.h"
#include "support/stand_in_encoder.h"
#include "support/stand_in_va.h"

namespace vantorel::test {
namespace {

constexpr uint32_t kWidth = 64;
constexpr uint32_t kHeight = 48;

VAEncPictureParameterBufferH264 picture_params_of(const RecordedPicture& picture) {
  return picture.param<VAEncPictureParameterBufferH264>(VAEncPictureParameterBufferType);
}

struct PolledPacket {
  int64_t pts;
  bool keyframe;
  friend bool operator==(const PolledPacket&, const PolledPacket&) = default;
};

std::vector<PolledPacket> poll_all(VideoEncoder& encoder) {
  std::vector<PolledPacket> packets;
  while (auto packet = encoder.poll_packet()) packets.push_back({packet->pts, packet->keyframe});
  return packets;
}

TEST(H264EncoderAfterAFailure, TheNextPictureIsIdrAndTheGopCountsFromIt) {
  for (VaCall call : {VaCall::EndPicture, VaCall::SyncSurface}) {
    SCOPED_TRACE(va_call_name(call));
    StandInVa va;
    use_h264_pcm_encoder(va);
    auto encoder = open_encoder(va, encoder_config(0, kWidth, kHeight, 30));
    ASSERT_TRUE(encoder);
    ASSERT_TRUE((*encoder)->push_frame(nv12_frame(kWidth, kHeight, 0)));
    va.fail_next(call);
    EXPECT_EQ((*encoder)->push_frame(nv12_frame(kWidth, kHeight, 1)).error(),
              EncoderError::BackendFailure);
    for (int i = 2; i < 6; ++i) {
      ASSERT_TRUE((*encoder)->push_frame(nv12_frame(kWidth, kHeight, i))) << i;
    }
    EXPECT_EQ(poll_all(**encoder), (std::vector<PolledPacket>{
                                       {0, true}, {2, true}, {3, false}, {4, false}, {5, false}}));

    // Pictures 2 to 5 are the last four the driver was given.
    const auto& pictures = va.pictures();
    ASSERT_GE(pictures.size(), 5u);
    const RecordedPicture& restart = pictures[pictures.size() - 4];
    const auto idr = picture_params_of(restart);
    EXPECT_EQ(idr.pic_fields.bits.idr_pic_flag, 1u);
    EXPECT_EQ(idr.frame_num, 0);
    EXPECT_EQ(idr.CurrPic.TopFieldOrderCnt, 0);
    EXPECT_EQ(idr.ReferenceFrames[0].picture_id, VA_INVALID_SURFACE);
    EXPECT_EQ(restart.count(VAEncSequenceParameterBufferType), 1u);
    const auto slice = restart.param<VAEncSliceParameterBufferH264>(VAEncSliceParameterBufferType);
    EXPECT_EQ(slice.slice_type, 2);
    EXPECT_EQ(slice.idr_pic_id, 1) << "a new IDR picture id";
    for (std::size_t i = 1; i < 4; ++i) {
      const RecordedPicture& p = pictures[pictures.size() - 4 + i];
      const auto params = picture_params_of(p);
      EXPECT_EQ(params.pic_fields.bits.idr_pic_flag, 0u) << i;
      EXPECT_EQ(params.frame_num, i) << i;
      const auto previous = picture_params_of(pictures[pictures.size() - 5 + i]);
      EXPECT_EQ(params.ReferenceFrames[0].picture_id, previous.CurrPic.picture_id) << i;
    }
    EXPECT_TRUE(va.misuse().empty()) << va.misuse().front();
    (*encoder)->release();
    encoder->reset();
    EXPECT_TRUE(va.nothing_live());
  }
}

// A picture refused before the ring advances (a wrong size) is not a
// failed picture: the run goes on with P pictures.
TEST(H264EncoderAfterAFailure, ARefusedPictureLeavesTheRun) {
  StandInVa va;
  use_h264_pcm_encoder(va);
  auto encoder = open_encoder(va, encoder_config(0, kWidth, kHeight, 30));
  ASSERT_TRUE(encoder);
  ASSERT_TRUE((*encoder)->push_frame(nv12_frame(kWidth, kHeight, 0)));
  EXPECT_EQ((*encoder)->push_frame(nv12_frame(kWidth * 2, kHeight, 1)).error(),
            EncoderError::InvalidInput);
  ASSERT_TRUE((*encoder)->push_frame(nv12_frame(kWidth, kHeight, 2)));
  EXPECT_EQ(poll_all(**encoder), (std::vector<PolledPacket>{{0, true}, {2, false}}));
  const auto params = picture_params_of(va.pictures().back());
  EXPECT_EQ(params.pic_fields.bits.idr_pic_flag, 0u);
  EXPECT_EQ(params.frame_num, 1);
  (*encoder)->release();
}

}  // namespace
}  // namespace vantorel::test
