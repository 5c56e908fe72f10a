// The HEVC encoder on the stand-in VA driver: what it gives the driver for
// every picture (read back from the recorded parameter buffers), the
// packets it makes of the driver's output, and its refusals.
#include "encode/hevc/hevc_encoder.h"

#include <gtest/gtest.h>
#include <va/va_enc_hevc.h>

#include <vector>

#include "support/fixed_payload_encoder.h"
#include "support/stand_in_encoder.h"
#include "support/stand_in_va.h"

namespace vantorel::test {
namespace {

// Passed as the first argument of encoder_config in every test in this file.
constexpr uint32_t kHevc = 1;

// surfaces is va.live_surfaces() read right after open, and the tests index it by ring slot, so
// open must have created exactly the ring's surfaces in slot order.
struct Opened {
  std::unique_ptr<VideoEncoder> encoder;
  std::vector<VASurfaceID> surfaces;  // by ring slot
};

// Installs the fixed-payload encoder before opening, so every packet's bytes can be predicted with
// fixed_payload. A failed open records a failure and returns an Opened with a null encoder, which
// the callers' ASSERT_TRUE then catches.
Opened open_hevc(StandInVa& va, uint32_t width, uint32_t height, uint32_t gop) {
  use_fixed_payload_encoder(va);
  auto opened = open_encoder(va, encoder_config(kHevc, width, height, gop));
  if (!opened) {
    ADD_FAILURE() << "open answered " << int(opened.error());
    return {};
  }
  return {std::move(*opened), va.live_surfaces()};
}

void expect_invalid(const VAPictureHEVC& entry) {
  EXPECT_EQ(entry.picture_id, VA_INVALID_SURFACE);
  EXPECT_EQ(entry.flags, uint32_t{VA_PICTURE_HEVC_INVALID});
}

// Pushes `count` pictures and checks every recorded picture and packet
// against the ring of GOP length `gop` (the effective one).
void push_and_check_ring(StandInVa& va, Opened& hevc, uint32_t width, uint32_t height, uint32_t gop,
                         int count) {
  // Four surfaces whatever the gop, one per ring slot.
  ASSERT_EQ(hevc.surfaces.size(), 4u);
  // All pictures are pushed before any packet is polled, so the encoder must queue its packets;
  // pictures()[i] is then the i-th submission.
  for (int i = 0; i < count; ++i) {
    ASSERT_TRUE(hevc.encoder->push_frame(nv12_frame(width, height, i))) << "picture " << i;
  }
  ASSERT_EQ(va.pictures().size(), static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE(testing::Message() << "picture " << i);
    const RecordedPicture& recorded = va.pictures()[i];
    // Position in the run decides everything. For example, at gop 4 picture 6 has in_run 2: a P
    // picture with POC 2 coded into slot 2's surface and referring to POC 1. At gop 6 picture 4
    // has in_run 4, and 4 % 4 puts it in slot 0.
    const int in_run = i % static_cast<int>(gop);
    const bool idr = in_run == 0;
    const int slot = in_run % 4;
    EXPECT_EQ(recorded.profile, VAProfileHEVCMain);
    EXPECT_EQ(recorded.entrypoint, VAEntrypointEncSlice);
    EXPECT_EQ(recorded.target, hevc.surfaces[slot]);

    // Sequence (IDR only), picture, slice: in that order.
    std::vector<VABufferType> types;
    for (const RecordedBuffer& buffer : recorded.buffers) types.push_back(buffer.type);
    std::vector<VABufferType> want{VAEncPictureParameterBufferType, VAEncSliceParameterBufferType};
    if (idr) want.insert(want.begin(), VAEncSequenceParameterBufferType);
    EXPECT_EQ(types, want);
    if (idr) {
      const auto seq =
          recorded.param<VAEncSequenceParameterBufferHEVC>(VAEncSequenceParameterBufferType);
      // intra_period is the gop from 2 up and 1 otherwise; ip_period is 0 when a run has no P
      // pictures.
      EXPECT_EQ(seq.intra_period, gop >= 2 ? gop : 1);
      EXPECT_EQ(seq.ip_period, gop >= 2 ? 1u : 0u);
      EXPECT_EQ(seq.pic_width_in_luma_samples, width);
      EXPECT_EQ(seq.pic_height_in_luma_samples, height);
    }

    const auto pic =
        recorded.param<VAEncPictureParameterBufferHEVC>(VAEncPictureParameterBufferType);
    const auto slice = recorded.param<VAEncSliceParameterBufferHEVC>(VAEncSliceParameterBufferType);
    EXPECT_EQ(pic.decoded_curr_pic.picture_id, hevc.surfaces[slot]);
    EXPECT_EQ(pic.decoded_curr_pic.pic_order_cnt, in_run);
    EXPECT_EQ(pic.nal_unit_type, idr ? 19 : 1);
    EXPECT_EQ(pic.pic_fields.bits.idr_pic_flag, idr ? 1u : 0u);
    EXPECT_EQ(pic.pic_fields.bits.coding_type, idr ? 1u : 2u);
    EXPECT_EQ(pic.pic_fields.bits.reference_pic_flag, 1u);
    EXPECT_EQ(slice.slice_type, idr ? 2 : 1);
    // CTUs are 32x32 and both sides round up: 320x240 gives 10 x 8 = 80.
    EXPECT_EQ(slice.num_ctu_in_slice, ((width + 31) / 32) * ((height + 31) / 32));
    if (idr) {
      expect_invalid(pic.reference_frames[0]);
      expect_invalid(slice.ref_pic_list0[0]);
    } else {
      // The previous picture: the surface the driver coded it into.
      const VASurfaceID previous = va.pictures()[i - 1].target;
      EXPECT_EQ(pic.reference_frames[0].picture_id, previous);
      EXPECT_EQ(pic.reference_frames[0].pic_order_cnt, in_run - 1);
      EXPECT_EQ(pic.reference_frames[0].flags, uint32_t{VA_PICTURE_HEVC_RPS_ST_CURR_BEFORE});
      EXPECT_EQ(slice.ref_pic_list0[0].picture_id, previous);
      EXPECT_EQ(slice.ref_pic_list0[0].pic_order_cnt, in_run - 1);
    }
    // Entries 1 to 14 of both arrays stay invalid, so only one reference is ever named.
    for (int e = 1; e < 15; ++e) {
      expect_invalid(pic.reference_frames[e]);
      expect_invalid(slice.ref_pic_list0[e]);
    }

    auto packet = hevc.encoder->poll_packet();
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->keyframe, idr);
    // pts and dts both equal the push index, one tick per picture.
    EXPECT_EQ(packet->pts, i);
    EXPECT_EQ(packet->dts, i);
    EXPECT_EQ(packet->duration, 1);
    EXPECT_EQ(packet->track_id, 0u);
    EXPECT_FALSE(packet->discard);
    const auto payload = packet->payload.span();
    // The payload must equal what fixed_payload gives for that recorded submission and index, so
    // the packet holds the driver's output unchanged.
    EXPECT_EQ(std::vector<uint8_t>(payload.begin(), payload.end()), fixed_payload(recorded, i));
  }
  // Exactly one packet per picture: after count polls the queue is empty.
  EXPECT_FALSE(hevc.encoder->poll_packet());
}

TEST(HevcEncoder, GopOneMakesEveryPictureIdrWithItsSequence) {
  StandInVa va;
  Opened hevc = open_hevc(va, 320, 240, 1);
  ASSERT_TRUE(hevc.encoder);
  push_and_check_ring(va, hevc, 320, 240, 1, 5);
}

TEST(HevcEncoder, GopFourRunsIdrAndThreePPicturesOnThePreviousSurface) {
  StandInVa va;
  Opened hevc = open_hevc(va, 320, 240, 4);
  ASSERT_TRUE(hevc.encoder);
  push_and_check_ring(va, hevc, 320, 240, 4, 9);
}

TEST(HevcEncoder, LongGopCyclesTheFourSurfaces) {
  StandInVa va;
  Opened hevc = open_hevc(va, 64, 48, 6);
  ASSERT_TRUE(hevc.encoder);
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(hevc.encoder->push_frame(nv12_frame(64, 48, i)));
  // Slots run 0 to 3 and then wrap to 0 and 1; the seventh picture starts a new run, so it goes to
  // slot 0, not slot 2.
  const std::vector<int> slots{0, 1, 2, 3, 0, 1, 0};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(va.pictures()[i].target, hevc.surfaces[slots[i]]) << "picture " << i;
  }
}

TEST(HevcEncoder, DriverWithoutReferencesMakesEveryPictureIdr) {
  // With either attribute value the encoder gets no reference, so a requested gop of 4 must behave
  // as gop 1, with every picture an IDR on slot 0.
  for (uint32_t refs : {0u, 0x80000000u}) {
    SCOPED_TRACE(refs);
    StandInVa va;
    va.set_attribute(VAProfileHEVCMain, VAEntrypointEncSlice, VAConfigAttribEncMaxRefFrames, refs);
    Opened hevc = open_hevc(va, 64, 48, 4);
    ASSERT_TRUE(hevc.encoder);
    push_and_check_ring(va, hevc, 64, 48, 1, 3);
  }
}

TEST(HevcEncoder, LevelFollowsThePictureSize) {
  struct Case {
    uint32_t width, height;
    int level;
  };
  for (const Case c :
       {Case{64, 48, 30}, Case{640, 480, 90}, Case{1280, 720, 93}, Case{1920, 1080, 120}}) {
    StandInVa va;
    Opened hevc = open_hevc(va, c.width, c.height, 1);
    ASSERT_TRUE(hevc.encoder);
    ASSERT_TRUE(hevc.encoder->push_frame(nv12_frame(c.width, c.height, 0)));
    const auto seq =
        va.pictures()[0].param<VAEncSequenceParameterBufferHEVC>(VAEncSequenceParameterBufferType);
    EXPECT_EQ(seq.general_level_idc, c.level) << c.width << "x" << c.height;
    EXPECT_EQ(seq.general_profile_idc, 1);
  }
}

TEST(HevcEncoder, StreamInfoDescribesTheConfiguredStream) {
  StandInVa va;
  Opened hevc = open_hevc(va, 640, 480, 1);
  ASSERT_TRUE(hevc.encoder);
  const StreamInfo& info = hevc.encoder->stream_info();
  EXPECT_EQ(info.kind, StreamKind::Video);
  EXPECT_EQ(info.codec, Codec::Hevc);
  EXPECT_EQ(info.width, 640u);
  EXPECT_EQ(info.height, 480u);
  EXPECT_EQ(info.time_base.num, 1u);
  EXPECT_EQ(info.time_base.den, 30u);
  EXPECT_TRUE(info.codec_private.empty());
}

TEST(HevcEncoder, RefusedPicturesChangeNothing) {
  StandInVa va;
  Opened hevc = open_hevc(va, 64, 48, 4);
  ASSERT_TRUE(hevc.encoder);
  // Three bad frames follow: an external handle, a height of 40, and a buffer one byte short. None
  // of them may reach the driver or advance the ring.
  VideoFrame external = nv12_frame(64, 48, 0);
  external.data = ExternalHandle{.kind = 1, .handle = 5};
  EXPECT_EQ(hevc.encoder->push_frame(external).error(), EncoderError::Unsupported);
  EXPECT_EQ(hevc.encoder->push_frame(nv12_frame(64, 40, 0)).error(), EncoderError::InvalidInput);
  VideoFrame short_frame = nv12_frame(64, 48, 0);
  const auto bytes = std::get<SharedBytes>(short_frame.data);
  short_frame.data = bytes.slice(0, bytes.size() - 1);
  EXPECT_EQ(hevc.encoder->push_frame(short_frame).error(), EncoderError::InvalidInput);
  EXPECT_TRUE(va.pictures().empty());

  // The ring did not move: the first picture coded is the IDR one.
  ASSERT_TRUE(hevc.encoder->push_frame(nv12_frame(64, 48, 0)));
  // A sequence buffer on the first submission marks it as an IDR, so the refused pushes took no
  // ring position.
  EXPECT_EQ(va.pictures()[0].count(VAEncSequenceParameterBufferType), 1u);
  EXPECT_EQ(hevc.encoder->set_bitrate(1000000).error(), EncoderError::Unsupported);

  // After flush, pushes are refused as Closed, but the one queued packet is still delivered.
  // release and reset must then free every driver object and leave no recorded misuse.
  ASSERT_TRUE(hevc.encoder->flush());
  EXPECT_EQ(hevc.encoder->push_frame(nv12_frame(64, 48, 1)).error(), EncoderError::Closed);
  EXPECT_TRUE(hevc.encoder->poll_packet());
  EXPECT_FALSE(hevc.encoder->poll_packet());
  hevc.encoder->release();
  hevc.encoder.reset();
  EXPECT_TRUE(va.nothing_live());
  EXPECT_TRUE(va.misuse().empty());
}

}  // namespace
}  // namespace vantorel::test
