// The decode session exports: configuration checks at open, the shapes of
// push, poll, flush and close, end of stream, discard, and the bounds on the
// pictures a packet may make and a caller may leave unpolled.
#include <gtest/gtest.h>

#include <vector>

#include "support/decode_sessions.h"
#include "support/h264_decode_clips.h"
#include "support/stand_in_va.h"
#include "vantorel/pipeline.h"

namespace vantorel::test {
namespace {

// Builds the clip through h264_decode_clip and returns its address; on failure it records a
// non-fatal failure and returns null, so each caller must ASSERT_NE before using it.
const H264DecodeClip* main_clip() {
  const auto& made = h264_decode_clip(H264Recipe::Main320);
  if (!made) {
    ADD_FAILURE() << made.error();
    return nullptr;
  }
  return &*made;
}

// Concatenates the runs in order, e.g. runs of 3 and 5 bytes give one 8-byte vector; used to put
// two access units into one packet.
std::vector<uint8_t> joined(std::initializer_list<std::span<const uint8_t>> runs) {
  std::vector<uint8_t> bytes;
  for (auto run : runs) bytes.insert(bytes.end(), run.begin(), run.end());
  return bytes;
}

// One open attempt: codec value, time base denominator over a numerator of 1, option flag, and the
// status open must answer.
struct OpenCase {
  const char* name;
  uint32_t codec;
  uint32_t time_base_den;
  uint32_t option_flag;
  uint32_t status;
};

class DecodeSessionOpen : public testing::TestWithParam<OpenCase> {};

// A session handle must exist exactly when the status is OK, and after resetting it no VA object
// may stay live, so a refused open releases whatever it created.
TEST_P(DecodeSessionOpen, ChecksTheConfigurationInOrder) {
  StandInVa va;
  auto config = vantorel_auto_video_decode_config_new(GetParam().codec, 0, 0, 1,
                                                      GetParam().time_base_den, nullptr, 0);
  config.option_flag = GetParam().option_flag;
  auto opened = open_decode_session(va, config);
  EXPECT_EQ(opened.status, GetParam().status);
  EXPECT_EQ(opened.session != nullptr, GetParam().status == VANTOREL_PIPELINE_OK);
  opened.session.reset();
  EXPECT_TRUE(va.nothing_live());
}

// Each case's name becomes its test name.
INSTANTIATE_TEST_SUITE_P(
    Configurations, DecodeSessionOpen,
    testing::Values(
        OpenCase{"H264", VANTOREL_CODEC_H264, 90000, 0, VANTOREL_PIPELINE_OK},
        // Only the low byte of the codec is looked at.
        OpenCase{"H264InTheLowByte", 0x100, 90000, 0, VANTOREL_PIPELINE_OK},
        OpenCase{"Aac", VANTOREL_CODEC_AAC, 90000, 0, VANTOREL_PIPELINE_UNSUPPORTED},
        OpenCase{"Hevc", VANTOREL_CODEC_HEVC, 90000, 0, VANTOREL_PIPELINE_OK},
        OpenCase{"Av1", VANTOREL_CODEC_AV1, 90000, 0, VANTOREL_PIPELINE_OK},
        OpenCase{"Vp9", VANTOREL_CODEC_VP9, 90000, 0, VANTOREL_PIPELINE_OK},
        OpenCase{"Vp9ZeroDenominator", VANTOREL_CODEC_VP9, 0, 0, VANTOREL_PIPELINE_INVALID_INPUT},
        OpenCase{"Av1OptionFlag", VANTOREL_CODEC_AV1, 90000, 1, VANTOREL_PIPELINE_UNSUPPORTED},
        OpenCase{"ZeroDenominator", VANTOREL_CODEC_H264, 0, 0, VANTOREL_PIPELINE_INVALID_INPUT},
        // The option flag is tested before the time base.
        OpenCase{"OptionFlagFirst", VANTOREL_CODEC_H264, 0, 1, VANTOREL_PIPELINE_UNSUPPORTED},
        OpenCase{"OptionFlagHighBytesIgnored", VANTOREL_CODEC_H264, 90000, 0x100,
                 VANTOREL_PIPELINE_OK}),
    [](const testing::TestParamInfo<OpenCase>& info) { return std::string(info.param.name); });

TEST(DecodeSessionOpen, ArgumentsAndDisplays) {
  StandInVa va;
  // Preset to a non-null pointer that is never used as a session, so the checks below can see
  // whether the export writes null into it.
  vantorel_decode_session* session = reinterpret_cast<vantorel_decode_session*>(&va);
  // The last argument sets codec_config_size to 5 while the configuration bytes stay null.
  auto config = vantorel_auto_video_decode_config_new(VANTOREL_CODEC_H264, 0, 0, 1, 25, nullptr, 5);
  EXPECT_EQ(vantorel_decode_session_open(nullptr, &session), VANTOREL_PIPELINE_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_decode_session_open(&config, nullptr), VANTOREL_PIPELINE_INVALID_ARGUMENT);
  // Configuration bytes NULL with a nonzero size: 1, and the handle NULL.
  auto opened = open_decode_session(va, config);
  EXPECT_EQ(opened.status, VANTOREL_PIPELINE_INVALID_ARGUMENT);
  EXPECT_EQ(opened.session, nullptr);

  // This machine has no render node: the export itself answers 4.
  config.codec_config_size = 0;
  // Set non-null again so the next check proves the export cleared it.
  session = reinterpret_cast<vantorel_decode_session*>(&va);
  EXPECT_EQ(vantorel_decode_session_open(&config, &session), VANTOREL_PIPELINE_UNSUPPORTED);
  EXPECT_EQ(session, nullptr);

  // A stand-in directory without renderD128: no display, nothing probed.
  StandInVa no_nodes(1);
  no_nodes.nodes().remove(0);
  EXPECT_EQ(open_decode_session(no_nodes, config).status, VANTOREL_PIPELINE_UNSUPPORTED);
  EXPECT_EQ(no_nodes.calls(VaCall::GetDisplayDrm), 0);

  // A driver that does not initialise: unsupported, the display released.
  StandInVa failing;
  // Initialize is made to fail so the open must back out after getting a display.
  failing.fail(VaCall::Initialize, 1);
  EXPECT_EQ(open_decode_session(failing, config).status, VANTOREL_PIPELINE_UNSUPPORTED);
  EXPECT_TRUE(failing.nothing_live());
}

TEST(DecodeSessionCalls, NullArgumentsAndAFreshSession) {
  StandInVa va;
  auto opened = open_h264_session(va);
  ASSERT_EQ(opened.status, VANTOREL_PIPELINE_OK);
  vantorel_decode_session* session = opened.session.get();
  vantorel_decoded_video_frame frame{};
  bool has_frame = true;
  // A fresh session with nothing pushed answers OK with has_frame false rather than an error.
  EXPECT_EQ(vantorel_decode_session_poll_frame(session, &frame, &has_frame), VANTOREL_PIPELINE_OK);
  EXPECT_FALSE(has_frame);
  EXPECT_EQ(vantorel_decode_session_poll_frame(nullptr, &frame, &has_frame),
            VANTOREL_PIPELINE_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_decode_session_poll_frame(session, nullptr, &has_frame),
            VANTOREL_PIPELINE_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_decode_session_poll_frame(session, &frame, nullptr),
            VANTOREL_PIPELINE_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_decode_session_push_packet(session, nullptr),
            VANTOREL_PIPELINE_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_decode_session_push_packet(nullptr, nullptr),
            VANTOREL_PIPELINE_INVALID_ARGUMENT);
  vantorel_packet packet{};
  packet.size = 4;  // NULL data with a length
  EXPECT_EQ(vantorel_decode_session_push_packet(session, &packet),
            VANTOREL_PIPELINE_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_decode_session_flush(nullptr), VANTOREL_PIPELINE_INVALID_ARGUMENT);
  // Closing null must return without touching anything.
  vantorel_decode_session_close(nullptr);
  // Malformed payloads: too short, no start code, an empty NAL unit.
  const uint8_t short_run[] = {0, 0};
  const uint8_t no_start[] = {1, 2, 3, 4, 5};
  const uint8_t empty_unit[] = {0, 0, 1};
  // An empty payload is refused the same way as the malformed ones.
  EXPECT_EQ(push_packet(session, {}), VANTOREL_PIPELINE_INVALID_INPUT);
  EXPECT_EQ(push_packet(session, short_run), VANTOREL_PIPELINE_INVALID_INPUT);
  EXPECT_EQ(push_packet(session, no_start), VANTOREL_PIPELINE_INVALID_INPUT);
  EXPECT_EQ(push_packet(session, empty_unit), VANTOREL_PIPELINE_INVALID_INPUT);
}

TEST(DecodeSessionCalls, FlushEndsTheInputAndDiscardDecodesNothing) {
  const H264DecodeClip* clip = main_clip();
  ASSERT_NE(clip, nullptr);
  StandInVa va;
  auto opened = open_h264_session(va);
  vantorel_decode_session* session = opened.session.get();
  // A discarded push answers OK, yet nothing reaches the driver and nothing can be polled.
  EXPECT_EQ(push_packet(session, clip->packets[0].data, 0, 0, /*discard=*/true),
            VANTOREL_PIPELINE_OK);
  EXPECT_TRUE(poll_pictures(session).empty());
  EXPECT_EQ(va.pictures().size(), 0u);

  // The first packet is pushed again, now decoded, with pts 10 and duration 1; the next gets pts
  // 11.
  ASSERT_EQ(push_packet(session, clip->packets[0].data, 10, 1), VANTOREL_PIPELINE_OK);
  ASSERT_EQ(push_packet(session, clip->packets[1].data, 11, 1), VANTOREL_PIPELINE_OK);
  EXPECT_EQ(vantorel_decode_session_flush(session), VANTOREL_PIPELINE_OK);
  // After flush the input is closed: a further push answers DECODER_CLOSED, and a second flush
  // still answers OK.
  EXPECT_EQ(push_packet(session, clip->packets[2].data, 12, 1), VANTOREL_PIPELINE_DECODER_CLOSED);
  EXPECT_EQ(vantorel_decode_session_flush(session), VANTOREL_PIPELINE_OK);
  // Pictures decoded before the flush stay pollable, in push order, and draining them leaves the
  // queue empty.
  const auto pictures = poll_pictures(session);
  ASSERT_EQ(pictures.size(), 2u);
  EXPECT_EQ(pictures[0].pts, 10);
  EXPECT_EQ(pictures[1].pts, 11);
  EXPECT_TRUE(poll_pictures(session).empty());
}

TEST(DecodeSessionCalls, TwoPicturesOfOnePacketComeOutInDecodeOrderWithItsTimes) {
  const H264DecodeClip* clip = main_clip();
  ASSERT_NE(clip, nullptr);
  StandInVa va;
  auto opened = open_h264_session(va);
  const auto both = joined({clip->packets[0].data, clip->packets[1].data});
  // Both pictures of the packet take the packet's pts 7 and duration 3.
  ASSERT_EQ(push_packet(opened.session.get(), both, 7, 3), VANTOREL_PIPELINE_OK);
  const auto pictures = poll_pictures(opened.session.get());
  ASSERT_EQ(pictures.size(), 2u);
  for (const auto& picture : pictures) {
    EXPECT_EQ(picture.pts, 7);
    EXPECT_EQ(picture.duration, 3);
  }
  ASSERT_EQ(va.pictures().size(), 2u);
  // The fourth buffer the driver got for each picture starts with the slice's NAL header; its low
  // five bits give the type, 5 for the IDR slice and 1 for the next, which shows packet order
  // kept.
  EXPECT_EQ(va.pictures()[0].buffers[3].bytes[0] & 0x1F, 5);  // the IDR slice first
  EXPECT_EQ(va.pictures()[1].buffers[3].bytes[0] & 0x1F, 1);
}

TEST(DecodeSessionBounds, APacketMakesAtMostFourPictures) {
  const H264DecodeClip* clip = main_clip();
  ASSERT_NE(clip, nullptr);
  StandInVa va;
  auto opened = open_h264_session(va);
  // The first access unit (parameter sets and an IDR slice) and four more
  // copies of its IDR slice: five pictures asked of one packet.
  std::span<const uint8_t> idr;
  for (auto unit : nal_units_of(clip->packets[0].data)) {
    // Keeps the last unit whose type is 5, the IDR slice.
    if ((unit[0] & 0x1F) == 5) idr = unit;
  }
  std::vector<uint8_t> packet(clip->packets[0].data);
  for (int i = 0; i < 4; ++i) {
    // Four-byte start code before each copied slice.
    packet.insert(packet.end(), {0, 0, 0, 1});
    packet.insert(packet.end(), idr.begin(), idr.end());
  }
  // The push decodes four pictures, then refuses the fifth slice with INVALID_INPUT; the four stay
  // pollable.
  EXPECT_EQ(push_packet(opened.session.get(), packet), VANTOREL_PIPELINE_INVALID_INPUT);
  EXPECT_EQ(poll_pictures(opened.session.get()).size(), 4u);
  EXPECT_EQ(va.pictures().size(), 4u);  // the fifth slice never reached the driver
  // The next packet starts its own count.
  EXPECT_EQ(push_packet(opened.session.get(), clip->packets[0].data), VANTOREL_PIPELINE_OK);
}

TEST(DecodeSessionBounds, SixteenUnpolledPicturesHoldFurtherPushes) {
  const H264DecodeClip* clip = main_clip();
  ASSERT_NE(clip, nullptr);
  // Seventeen packets are used, each making one picture.
  ASSERT_GE(clip->packets.size(), 20u);
  StandInVa va;
  auto opened = open_h264_session(va);
  for (std::size_t i = 0; i < 16; ++i) {
    ASSERT_EQ(push_packet(opened.session.get(), clip->packets[i].data), VANTOREL_PIPELINE_OK);
  }
  // Sixteen pictures wait unpolled, so the seventeenth push is refused before the driver sees it.
  EXPECT_EQ(push_packet(opened.session.get(), clip->packets[16].data),
            VANTOREL_PIPELINE_INVALID_INPUT);
  EXPECT_EQ(va.pictures().size(), 16u);  // refused without decoding
  vantorel_decoded_video_frame frame{};
  bool has_frame = false;
  ASSERT_EQ(vantorel_decode_session_poll_frame(opened.session.get(), &frame, &has_frame),
            VANTOREL_PIPELINE_OK);
  ASSERT_TRUE(has_frame);
  // Polling one picture leaves fifteen queued, room for the push below, after which sixteen are
  // polled back.
  vantorel_decoded_video_frame_free(&frame);
  EXPECT_EQ(push_packet(opened.session.get(), clip->packets[16].data), VANTOREL_PIPELINE_OK);
  EXPECT_EQ(poll_pictures(opened.session.get()).size(), 16u);
}

TEST(DecodeSessionConfig, ParameterSetsFromTheConfigurationAndTheConfiguredMaximum) {
  const H264DecodeClip* clip = main_clip();
  ASSERT_NE(clip, nullptr);
  // The first access unit's SPS and PPS as the configuration; the stream
  // then carries only slices.
  std::vector<uint8_t> config;
  std::vector<uint8_t> slice;
  // Type 7 and 8 units go to config, type 5 to slice, type 6 is dropped by the continue below, and
  // any other type also lands in config; each kept unit is prefixed with a four-byte start code.
  for (auto unit : nal_units_of(clip->packets[0].data)) {
    const int type = unit[0] & 0x1F;
    auto& into = type == 7 || type == 8 ? config : type == 5 ? slice : config;
    if (type == 6) continue;
    into.insert(into.end(), {0, 0, 0, 1});
    into.insert(into.end(), unit.begin(), unit.end());
  }
  {
    StandInVa va;
    auto opened = open_h264_session(va, config);
    ASSERT_EQ(opened.status, VANTOREL_PIPELINE_OK);
    // The slice alone decodes to one picture, its parameter sets taken from the configuration.
    EXPECT_EQ(push_packet(opened.session.get(), slice), VANTOREL_PIPELINE_OK);
    EXPECT_EQ(poll_pictures(opened.session.get()).size(), 1u);
  }
  {
    // A malformed configuration still opens; the slice then has no SPS.
    const uint8_t broken[] = {0, 0, 1, 0x67, 77};
    StandInVa va;
    auto opened = open_h264_session(va, broken);
    ASSERT_EQ(opened.status, VANTOREL_PIPELINE_OK);
    EXPECT_EQ(push_packet(opened.session.get(), slice), VANTOREL_PIPELINE_INVALID_INPUT);
  }
  struct MaxCase {
    uint32_t width, height, status;
  };
  // With rounding to multiples of 16, 312 by 232 is treated as 320 by 240 and passes like the
  // first case, while 304 and 224 are already multiples of 16 and stay too small for the clip.
  for (const MaxCase c : {MaxCase{320, 240, VANTOREL_PIPELINE_OK},
                          MaxCase{312, 232, VANTOREL_PIPELINE_OK},  // rounded up to 16
                          MaxCase{304, 240, VANTOREL_PIPELINE_INVALID_INPUT},
                          MaxCase{320, 224, VANTOREL_PIPELINE_INVALID_INPUT},
                          MaxCase{0, 16, VANTOREL_PIPELINE_OK}}) {  // one 0: no limit
    StandInVa va;
    // The last two arguments set the configured maximum width and height.
    auto opened = open_h264_session(va, {}, c.width, c.height);
    EXPECT_EQ(push_packet(opened.session.get(), clip->packets[0].data), c.status)
        << c.width << "x" << c.height;
    // A refused packet is rejected before any surface is created.
    if (c.status != VANTOREL_PIPELINE_OK) {
      EXPECT_EQ(va.calls(VaCall::CreateSurfaces), 0);
    }
  }
}

TEST(DecodeSessionFault, ATrappedFaultPoisonsTheSessionAndCloseReleasesIt) {
  const H264DecodeClip* clip = main_clip();
  ASSERT_NE(clip, nullptr);
  StandInVa va;
  // An image narrower than the surface it was made for breaks the driver's
  // side of the read-back: a fault, not an error kind.
  va.set_image_layout(ImageLayout{.width_shrink = 16});
  auto opened = open_h264_session(va);
  vantorel_decode_session* session = opened.session.get();
  // Stderr is captured to check the report printed when the fault is trapped.
  testing::internal::CaptureStderr();
  // The trapped fault answers FAULT once; the later push, poll and flush each answer POISONED.
  EXPECT_EQ(push_packet(session, clip->packets[0].data), VANTOREL_PIPELINE_FAULT);
  const std::string report = testing::internal::GetCapturedStderr();
  EXPECT_NE(report.find("VA image smaller"), std::string::npos) << report;
  EXPECT_EQ(push_packet(session, clip->packets[1].data), VANTOREL_PIPELINE_POISONED);
  vantorel_decoded_video_frame frame{};
  bool has_frame = false;
  EXPECT_EQ(vantorel_decode_session_poll_frame(session, &frame, &has_frame),
            VANTOREL_PIPELINE_POISONED);
  EXPECT_EQ(vantorel_decode_session_flush(session), VANTOREL_PIPELINE_POISONED);
  // Null arguments still answer 1 before the mark is looked at.
  EXPECT_EQ(vantorel_decode_session_poll_frame(session, nullptr, &has_frame),
            VANTOREL_PIPELINE_INVALID_ARGUMENT);
  EXPECT_EQ(va.live().images, 0);  // released as the fault unwound
  EXPECT_EQ(va.live().mapped, 0);
  opened.session.reset();  // close releases a poisoned session
  EXPECT_TRUE(va.nothing_live());
}

// Close with three packets' pictures still queued must release every VA object, record no misuse,
// and call Terminate last.
TEST(DecodeSessionClose, ReleasesEveryVaObjectDisplayLast) {
  const H264DecodeClip* clip = main_clip();
  ASSERT_NE(clip, nullptr);
  StandInVa va;
  auto opened = open_h264_session(va);
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_EQ(push_packet(opened.session.get(), clip->packets[i].data), VANTOREL_PIPELINE_OK);
  }
  EXPECT_EQ(va.live().displays, 1);
  opened.session.reset();  // with pictures still queued
  EXPECT_TRUE(va.nothing_live());
  // The message streams only when the check fails, so front() is never called on an empty list.
  EXPECT_TRUE(va.misuse().empty()) << va.misuse().front();
  const auto calls = va.call_sequence();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), VaCall::Terminate);
}

}  // namespace
}  // namespace vantorel::test
