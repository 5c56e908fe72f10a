// VA-API video encoders through the C interface on the stand-in driver:
// the open table, the H.264 ring and parameter buffers as the driver
// received them, and every VA failure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/h264_stand_in_encoder.h"
#include "support/raw_video.h"
#include "support/stand_in_va.h"
#include "support/video_encode_session.h"

namespace vantorel::test {
namespace {

// H.264 at the given size with a 1/30 time base; all other fields take the constructor's defaults.
vantorel_auto_video_encode_config h264(uint32_t w, uint32_t h) {
  return vantorel_auto_video_encode_config_h264(w, h, 1, 30);
}

// The H.264 constructor sets gop_length to 1 and leaves bitrate, option flag, device and reserved
// fields at zero. The generic _new constructor gives the same defaults.
TEST(VideoEncoderConfig, ConstructorsFillTheDefaults) {
  const auto c = vantorel_auto_video_encode_config_h264(640, 480, 1001, 30000);
  EXPECT_EQ(c.codec, VANTOREL_CODEC_H264);
  EXPECT_EQ(c.width, 640u);
  EXPECT_EQ(c.height, 480u);
  EXPECT_EQ(c.time_base_num, 1001u);
  EXPECT_EQ(c.time_base_den, 30000u);
  EXPECT_EQ(c.bitrate, 0u);
  EXPECT_EQ(c.option_flag, 0);
  EXPECT_EQ(c.device.device_kind, 0u);
  EXPECT_EQ(c.device.device_pointer, 0u);
  EXPECT_EQ(c.device.device_handle, 0u);
  EXPECT_EQ(c.gop_length, 1u);
  EXPECT_EQ(c.reserved_flag, 0);
  EXPECT_EQ(c.reserved_a, 0u);
  EXPECT_EQ(c.reserved_b, 0u);
  const auto n = vantorel_auto_video_encode_config_new(VANTOREL_CODEC_VP9, 1000, 8, 1, 25);
  EXPECT_EQ(n.codec, VANTOREL_CODEC_VP9);
  EXPECT_EQ(n.gop_length, 1u);
  EXPECT_EQ(n.time_base_den, 25u);
}

TEST(VideoEncoderOpen, NullPointers) {
  const auto config = h264(64, 48);
  // A sentinel that is only compared, never dereferenced, to show that a refused open leaves out
  // as it was.
  vantorel_auto_encoder* out = reinterpret_cast<vantorel_auto_encoder*>(0x1);
  EXPECT_EQ(vantorel_auto_encoder_open(nullptr, &out), 1u);
  EXPECT_EQ(out, reinterpret_cast<vantorel_auto_encoder*>(0x1));  // not written
  EXPECT_EQ(vantorel_auto_encoder_open(&config, nullptr), 1u);
  // Closing NULL is accepted and does nothing.
  vantorel_auto_encoder_close(nullptr);
}

TEST(VideoEncoderOpen, WithoutADriverTheOpenFailsCleanly) {
  // The real platform: no render node opens a display here.
  const auto config = h264(64, 48);
  vantorel_auto_encoder* out = reinterpret_cast<vantorel_auto_encoder*>(0x1);
  // Without a StandInVa the real platform is used, and its failure to open a display answers 6
  // with out set to NULL.
  const uint32_t status = vantorel_auto_encoder_open(&config, &out);
  EXPECT_EQ(status, 6u);
  EXPECT_EQ(out, nullptr);
}

TEST(VideoEncoderOpen, TheOpenTable) {
  using C = vantorel_auto_video_encode_config&;
  const OpenCase cases[] = {
      {"h264 640x480", h264(640, 480), 0},
      {"h264 zero width", h264(0, 480), 5},
      {"h264 zero height", h264(640, 0), 5},
      {"h264 width 1000", h264(1000, 480), 4},
      {"h264 height 488+4", h264(640, 492), 4},
      {"zero width before the multiple rule", h264(0, 7), 5},
      {"option flag", config_with(h264(640, 480), [](C c) { c.option_flag = 1; }), 4},
      {"option flag before the time base",
       config_with(h264(640, 480),
                   [](C c) {
                     c.option_flag = 1;
                     c.time_base_den = 0;
                   }),
       4},
      {"time base 0", config_with(h264(640, 480), [](C c) { c.time_base_den = 0; }), 5},
      {"gop 0", config_with(h264(640, 480), [](C c) { c.gop_length = 0; }), 5},
      {"gop 30", config_with(h264(640, 480), [](C c) { c.gop_length = 30; }), 0},
      {"side above 1048575", h264(1048576, 16), 5},
      // Passes the side rule; its coded buffer would need more than 32 bits.
      {"coded buffer beyond 32 bits", h264(37888, 37888), 5},
      {"larger than the driver allows", h264(4112, 16), 6},
      {"hevc", vantorel_auto_video_encode_config_new(VANTOREL_CODEC_HEVC, 640, 480, 1, 30), 0},
      {"vp9", vantorel_auto_video_encode_config_new(VANTOREL_CODEC_VP9, 640, 480, 1, 30), 0},
      {"av1", vantorel_auto_video_encode_config_new(VANTOREL_CODEC_AV1, 640, 480, 1, 30), 4},
      {"codec 256 is not H.264",
       vantorel_auto_video_encode_config_new(static_cast<vantorel_codec>(256), 640, 480, 1, 30), 4},
      {"codec before everything",
       vantorel_auto_video_encode_config_new(VANTOREL_CODEC_AV1, 0, 0, 1, 0), 4},
      {"device kind 6", config_with(h264(640, 480), [](C c) { c.device.device_kind = 6; }), 1},
      {"device kind 6 before the codec",
       config_with(h264(0, 0),
                   [](C c) {
                     c.codec = VANTOREL_CODEC_AV1;
                     c.device.device_kind = 6;
                   }),
       1},
      {"device kind 3 without a pointer",
       config_with(h264(640, 480), [](C c) { c.device.device_kind = 3; }), 0},
      {"device kind 5 without a handle",
       config_with(h264(640, 480), [](C c) { c.device.device_kind = 5; }), 0},
      {"reserved fields unread",
       config_with(h264(640, 480),
                   [](C c) {
                     c.reserved_flag = 9;
                     c.reserved_a = 9;
                     c.reserved_b = 9;
                   }),
       0},
  };
  // expect_open_table runs each row and compares its status with the expected code.
  expect_open_table(cases);
}

TEST(VideoEncoderOpen, MakesItsObjectsAsTheDriverExpects) {
  StandInVa va;
  EncoderPtr encoder;
  ASSERT_EQ(open_encoder_on(va, h264(64, 48), encoder), 0u);
  // A 64x48 open makes one display, one config, one context and four surfaces.
  EXPECT_EQ(va.live(), (LiveCounts{.displays = 1, .configs = 1, .contexts = 1, .surfaces = 4}));
  const auto surfaces = va.live_surfaces();
  ASSERT_EQ(surfaces.size(), 4u);
  for (VASurfaceID id : surfaces) {
    const auto attributes = va.surface_attributes(id);
    ASSERT_EQ(attributes.size(), 2u);
    EXPECT_EQ(attributes[0].type, VASurfaceAttribUsageHint);
    EXPECT_EQ(attributes[0].value.value.i, VA_SURFACE_ATTRIB_USAGE_HINT_ENCODER);
    EXPECT_EQ(attributes[1].type, VASurfaceAttribPixelFormat);
    EXPECT_EQ(static_cast<uint32_t>(attributes[1].value.value.i), uint32_t{VA_FOURCC_NV12});
  }
  const auto& log = va.call_log();
  // The first CreateConfig call in the log gives the config id whose attributes the driver
  // recorded: only rate control, set to constant QP.
  const auto config = std::find_if(
      log.begin(), log.end(), [](const CallRecord& r) { return r.call == VaCall::CreateConfig; });
  ASSERT_NE(config, log.end());
  const auto attributes = va.config_attributes(config->id);
  ASSERT_EQ(attributes.size(), 1u);
  EXPECT_EQ(attributes[0].type, VAConfigAttribRateControl);
  EXPECT_EQ(attributes[0].value, uint32_t{VA_RC_CQP});
}

// Release goes in reverse order of creation: context, surfaces, config,
// and the display last.
TEST(VideoEncoderOpen, CloseReleasesInReverseOrder) {
  StandInVa va;
  EncoderPtr encoder;
  ASSERT_EQ(open_encoder_on(va, h264(64, 48), encoder), 0u);
  // Calls made during the open are cut off below, leaving only what the encoder's destruction
  // asked of the driver.
  const std::size_t before = va.call_sequence().size();
  encoder.reset();
  auto sequence = va.call_sequence();
  sequence.erase(sequence.begin(), sequence.begin() + static_cast<std::ptrdiff_t>(before));
  // Four DestroySurfaces calls, one for each surface counted at open.
  EXPECT_EQ(sequence, (std::vector<VaCall>{VaCall::DestroyContext, VaCall::DestroySurfaces,
                                           VaCall::DestroySurfaces, VaCall::DestroySurfaces,
                                           VaCall::DestroySurfaces, VaCall::DestroyConfig,
                                           VaCall::Terminate}));
  EXPECT_TRUE(va.nothing_live());
  EXPECT_TRUE(va.misuse().empty());
}

TEST(VideoEncoderOpen, EveryVaFailureAtOpenLeavesNothing) {
  const VaCall calls[] = {VaCall::GetDisplayDrm, VaCall::Initialize, VaCall::CreateConfig,
                          VaCall::CreateSurfaces, VaCall::CreateContext};
  for (VaCall call : calls) {
    for (int occurrence : {1, 2, 4}) {
      // Only CreateSurfaces is also failed at its second and fourth use, covering a failure after
      // some surfaces already exist.
      if (call != VaCall::CreateSurfaces && occurrence > 1) continue;
      SCOPED_TRACE(std::string(va_call_name(call)) + " #" + std::to_string(occurrence));
      StandInVa va;
      va.fail(call, occurrence);
      {
        EncoderPtr encoder;
        EXPECT_EQ(open_encoder_on(va, h264(64, 48), encoder), 6u);
        EXPECT_FALSE(encoder);
      }
      EXPECT_TRUE(va.nothing_live());
      EXPECT_TRUE(va.misuse().empty());
    }
  }
}

// The picture parameters' fields that carry the ring, per recorded picture.
struct RingRow {
  // Set when the picture parameters carry the IDR flag.
  bool idr;
  uint32_t frame_num;
  int32_t order_count;
  uint16_t idr_pic_id;
  bool has_reference;
};

std::vector<RingRow> recorded_ring(const StandInVa& va) {
  std::vector<RingRow> rows;
  for (const RecordedPicture& p : va.pictures()) {
    const auto pic = p.param<VAEncPictureParameterBufferH264>(VAEncPictureParameterBufferType);
    const auto slice = p.param<VAEncSliceParameterBufferH264>(VAEncSliceParameterBufferType);
    // A picture counts as having a reference when its first reference slot holds a real surface
    // rather than VA_INVALID_SURFACE.
    rows.push_back({pic.pic_fields.bits.idr_pic_flag != 0, pic.frame_num,
                    pic.CurrPic.TopFieldOrderCnt, slice.idr_pic_id,
                    pic.ReferenceFrames[0].picture_id != VA_INVALID_SURFACE});
  }
  return rows;
}

void write_pictures(vantorel_encode_session* session, uint32_t w, uint32_t h, int count) {
  for (int i = 0; i < count; ++i) {
    const Bytes picture = moving_nv12(w, h, i);
    // Each picture gets its own content from its index, and the index is also passed to
    // write_picture.
    ASSERT_EQ(write_picture(session, picture, w, h, i), 0u) << "picture " << i;
  }
}

TEST(H264EncoderRing, GopThreeAsTheDriverSawIt) {
  StandInVa va;
  // A session encoding 64x48 with a GOP of 3.
  auto session = open_pcm_session(va, 64, 48, 3);
  ASSERT_TRUE(session);
  write_pictures(session.get(), 64, 48, 7);
  const auto rows = recorded_ring(va);
  ASSERT_EQ(rows.size(), 7u);
  // GOP 3 over seven pictures: IDR at 0, 3 and 6, with frame_num restarting at each.
  const bool idr[] = {true, false, false, true, false, false, true};
  const uint32_t frame_num[] = {0, 1, 2, 0, 1, 2, 0};
  uint16_t next_idr_pic_id = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE("picture " + std::to_string(i));
    const RecordedPicture& p = va.pictures()[i];
    EXPECT_EQ(rows[i].idr, idr[i]);
    EXPECT_EQ(rows[i].frame_num, frame_num[i]);
    // The order count is twice frame_num; for example, picture 5 has frame_num 2 and order count
    // 4.
    EXPECT_EQ(rows[i].order_count, static_cast<int32_t>(2 * frame_num[i]));
    EXPECT_EQ(rows[i].has_reference, !idr[i]);
    // Each IDR picture takes the next idr_pic_id: 0, 1, 2.
    if (idr[i]) EXPECT_EQ(rows[i].idr_pic_id, next_idr_pic_id++);
    // A sequence buffer exactly with IDR pictures, rendered first.
    EXPECT_EQ(p.count(VAEncSequenceParameterBufferType), idr[i] ? 1u : 0u);
    ASSERT_FALSE(p.buffers.empty());
    if (idr[i]) EXPECT_EQ(p.buffers.front().type, VAEncSequenceParameterBufferType);
    const auto pic = p.param<VAEncPictureParameterBufferH264>(VAEncPictureParameterBufferType);
    EXPECT_EQ(pic.pic_fields.bits.reference_pic_flag, 1u);
    EXPECT_EQ(pic.CurrPic.picture_id, p.target);
    const auto slice = p.param<VAEncSliceParameterBufferH264>(VAEncSliceParameterBufferType);
    EXPECT_EQ(slice.slice_type, idr[i] ? 2 : 0);
    // 64x48 in 16x16 macroblocks is 4 by 3, so 12 per slice.
    EXPECT_EQ(slice.num_macroblocks, 12u);
    if (!idr[i]) {
      // The reference is the previous picture's surface.
      EXPECT_EQ(pic.ReferenceFrames[0].picture_id, va.pictures()[i - 1].target);
      // frame_idx names the reference by its frame_num, one below the current picture's.
      EXPECT_EQ(pic.ReferenceFrames[0].frame_idx, frame_num[i] - 1);
      EXPECT_EQ(slice.RefPicList0[0].picture_id, va.pictures()[i - 1].target);
    }
    if (idr[i]) {
      const auto seq = p.param<VAEncSequenceParameterBufferH264>(VAEncSequenceParameterBufferType);
      // intra_period follows the GOP of 3, and ip_period 1 means no B pictures between P pictures.
      EXPECT_EQ(seq.intra_period, 3u);
      EXPECT_EQ(seq.ip_period, 1u);
      EXPECT_EQ(seq.level_idc, 30);
      EXPECT_EQ(seq.picture_width_in_mbs, 4);
      EXPECT_EQ(seq.picture_height_in_mbs, 3);
    }
  }
}

TEST(H264EncoderRing, GopOneMakesReferenceIdrPicturesOnly) {
  StandInVa va;
  auto session = open_pcm_session(va, 64, 48, 1);
  ASSERT_TRUE(session);
  write_pictures(session.get(), 64, 48, 4);
  const auto rows = recorded_ring(va);
  ASSERT_EQ(rows.size(), 4u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_TRUE(rows[i].idr);
    EXPECT_EQ(rows[i].frame_num, 0u);
    // With GOP 1, idr_pic_id simply counts the pictures: 0 to 3.
    EXPECT_EQ(rows[i].idr_pic_id, i);
    EXPECT_FALSE(rows[i].has_reference);
    const auto& p = va.pictures()[i];
    EXPECT_EQ(p.count(VAEncSequenceParameterBufferType), 1u);
    EXPECT_EQ(p.param<VAEncPictureParameterBufferH264>(VAEncPictureParameterBufferType)
                  .pic_fields.bits.reference_pic_flag,
              1u);
  }
}

TEST(H264EncoderRing, WithoutReferenceSupportEveryPictureIsKey) {
  // With the driver's maximum reference count set to either value, a GOP of 3 still yields only
  // IDR pictures.
  for (uint32_t value : {0u, 0x80000000u}) {
    StandInVa va;
    va.set_attribute(VAProfileH264ConstrainedBaseline, VAEntrypointEncSlice,
                     VAConfigAttribEncMaxRefFrames, value);
    auto session = open_pcm_session(va, 64, 48, 3);
    ASSERT_TRUE(session);
    write_pictures(session.get(), 64, 48, 3);
    for (const auto& row : recorded_ring(va)) EXPECT_TRUE(row.idr) << std::hex << value;
  }
  // A failed query counts as no reference support.
  StandInVa va;
  // Fails the first attribute query, which the encoder then treats as having no references.
  va.fail(VaCall::GetConfigAttributes, 1);
  auto session = open_pcm_session(va, 64, 48, 3);
  ASSERT_TRUE(session);
  write_pictures(session.get(), 64, 48, 3);
  for (const auto& row : recorded_ring(va)) EXPECT_TRUE(row.idr);
}

TEST(H264EncoderRing, WithADeviceTheImportModeMakesKeyPicturesFromCpuPictures) {
  StandInVa va;
  use_h264_pcm_encoder(va);
  auto config = h264(64, 48);
  config.gop_length = 3;
  // Only the kind matters here; the handle field stays zero.
  config.device.device_kind = 5;  // a device by handle, whatever the handle
  EncoderPtr encoder;
  ASSERT_EQ(open_encoder_on(va, config, encoder), 0u);
  vantorel_encode_session* session = nullptr;
  // encoder.release() gives the encoder to the session, and owned then closes the session.
  ASSERT_EQ(vantorel_encode_session_open(encoder.release(), &session), 0u);
  EncodeSessionPtr owned(session);
  write_pictures(session, 64, 48, 3);
  const auto rows = recorded_ring(va);
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& row : rows) EXPECT_TRUE(row.idr);
}

TEST(H264EncoderFailures, EveryVaFailureInAPushAnswersSixAndTheNextPictureIsIdr) {
  const VaCall calls[] = {VaCall::CreateImage,  VaCall::GetImage,      VaCall::MapBuffer,
                          VaCall::UnmapBuffer,  VaCall::PutImage,      VaCall::CreateBuffer,
                          VaCall::BeginPicture, VaCall::RenderPicture, VaCall::EndPicture,
                          VaCall::SyncSurface};
  for (VaCall call : calls) {
    // The call's occurrences per picture differ; failing the n-th call of
    // the kind within the second picture covers each use of it.
    for (int within = 1; within <= 4; ++within) {
      StandInVa va;
      auto session = open_pcm_session(va, 64, 48, 3);
      ASSERT_TRUE(session);
      const Bytes first = moving_nv12(64, 48, 0);
      ASSERT_EQ(write_picture(session.get(), first, 64, 48, 0), 0u);
      // The IDR picture made one buffer more (its sequence parameters)
      // than the P picture that follows.
      const int done = va.calls(call);
      // The first picture was an IDR, which made one buffer more than the following P picture. For
      // example, five CreateBuffer calls there mean four for a P picture, so within runs 1 to 4.
      const int per_picture = done - (call == VaCall::CreateBuffer ? 1 : 0);
      // Stops once within passes the number of uses of this call in one picture.
      if (within > per_picture) break;
      SCOPED_TRACE(std::string(va_call_name(call)) + " #" + std::to_string(within));
      // done plus within picks the within-th use of the call inside the second picture.
      va.fail(call, done + within);
      // Snapshot taken to show that the failed push neither frees nor adds surfaces.
      const auto surfaces = va.live_surfaces();
      const Bytes second = moving_nv12(64, 48, 1);
      EXPECT_EQ(write_picture(session.get(), second, 64, 48, 1), 6u);
      EXPECT_EQ(va.live_surfaces(), surfaces) << "surfaces stay in their slots";
      EXPECT_EQ(va.live().buffers, 0) << "every buffer made for the picture is gone";
      EXPECT_EQ(va.live().images, 0);
      EXPECT_EQ(va.live().mapped, 0);
      // The failed picture never reached the stream, so nothing may refer
      // to it: the next is an IDR picture, and the GOP counts from it.
      for (int index = 2; index < 4; ++index) {
        const Bytes next = moving_nv12(64, 48, index);
        ASSERT_EQ(write_picture(session.get(), next, 64, 48, index), 0u);
        const auto last = va.pictures().back().param<VAEncPictureParameterBufferH264>(
            VAEncPictureParameterBufferType);
        // The picture at index 2 is the new IDR with frame_num 0, and index 3 follows with
        // frame_num 1.
        EXPECT_EQ(last.frame_num, index - 2);
        EXPECT_EQ(last.pic_fields.bits.idr_pic_flag, index == 2 ? 1u : 0u);
      }
      session.reset();
      EXPECT_TRUE(va.nothing_live());
      // A buffer whose unmap failed is still mapped when it is destroyed:
      // the driver's own failure, reported as such.
      if (call != VaCall::UnmapBuffer) EXPECT_TRUE(va.misuse().empty()) << va.misuse().front();
    }
  }
}

TEST(H264EncoderFailures, MalformedCodedOutputIsABackendFailure) {
  struct Case {
    std::string name;
    // Applied to the coded output after the real hook has filled it.
    std::function<void(CodedOutput&)> spoil;
  };
  const Case cases[] = {
      {"segment cycle", [](CodedOutput& c) { c.cycle = true; }},
      {"segment claims more than the buffer",
       [](CodedOutput& c) { c.claimed_sizes[0] = c.capacity + 1; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StandInVa va;
    auto session = open_pcm_session(va, 64, 48, 1);
    ASSERT_TRUE(session);
    auto pcm = h264_pcm_encode_hook();
    // Runs the normal PCM encode, keeps its status, then spoils what it wrote, so the push has to
    // catch the damage when reading the result.
    va.set_encode_hook([&](EncodeRequest& request) {
      const VAStatus status = pcm(request);
      c.spoil(request.coded);
      return status;
    });
    const Bytes picture = moving_nv12(64, 48, 0);
    EXPECT_EQ(write_picture(session.get(), picture, 64, 48, 0), 6u);
    session.reset();
    EXPECT_TRUE(va.nothing_live());
  }
}

TEST(H264EncoderFailures, AnImageTooSmallForThePictureIsABackendFailure) {
  StandInVa va;
  auto session = open_pcm_session(va, 64, 48, 1);
  ASSERT_TRUE(session);
  // An image one byte too small answers 6 and leaves no image alive.
  va.set_image_layout({.size_adjust = -1});
  const Bytes picture = moving_nv12(64, 48, 0);
  EXPECT_EQ(write_picture(session.get(), picture, 64, 48, 0), 6u);
  EXPECT_EQ(va.live().images, 0);
  // A padded pitch and offset planes are read correctly: the same picture now encodes with 0.
  va.set_image_layout({.pitch_padding = 16, .offset0 = 32, .plane_gap = 48});
  EXPECT_EQ(write_picture(session.get(), picture, 64, 48, 1), 0u);
  session.reset();
  EXPECT_TRUE(va.nothing_live());
}

}  // namespace
}  // namespace vantorel::test
