// Encode sessions with HEVC and VP9 encoders, end to end through the C
// interface on the stand-in VA driver (which writes a short fixed payload
// per picture): ffprobe reads the finished MP4 with the codec's sample
// entry and configuration box, one packet per picture with its keyframe
// flag, and the pts, dts and durations as written.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "support/ffmpeg.h"
#include "support/fixed_payload_encoder.h"
#include "support/mp4_layout.h"
#include "support/raw_video.h"
#include "support/stand_in_va.h"
#include "support/video_encode_session.h"

namespace vantorel::test {
namespace {

struct SessionCase {
  vantorel_codec codec;
  uint32_t width;
  uint32_t height;
  uint32_t gop;
  int pictures;
  const char* profile;  // as ffprobe names it
  int level = 0;        // HEVC: general_level_idc as ffprobe reads it from the file
};

std::string_view codec_name(vantorel_codec codec) {
  return codec == VANTOREL_CODEC_HEVC ? "hevc" : "vp9";
}

std::string case_name(const ::testing::TestParamInfo<SessionCase>& info) {
  const SessionCase& c = info.param;
  return std::string(codec_name(c.codec)) + "_" + std::to_string(c.width) + "x" +
         std::to_string(c.height) + "_gop" + std::to_string(c.gop);
}

// The picture times written: mostly one tick apart, with a gap of two
// every fourth picture, so that durations are not all alike.
std::vector<int64_t> picture_times(int count) {
  std::vector<int64_t> pts;
  int64_t t = 0;
  for (int i = 0; i < count; ++i) {
    pts.push_back(t);
    t += (i % 4 == 2) ? 2 : 1;
  }
  return pts;
}

// The sample the muxer stores for a payload: each 4-byte start code of
// HEVC's Annex B becomes the 4-byte length of its NAL unit; VP9 frames
// stay as they are.
Bytes stored_sample(vantorel_codec codec, const Bytes& payload) {
  if (codec != VANTOREL_CODEC_HEVC) return payload;
  const uint8_t start[] = {0, 0, 0, 1};
  Bytes out;
  auto at = std::search(payload.begin(), payload.end(), std::begin(start), std::end(start));
  while (at != payload.end()) {
    const auto nal = at + 4;
    const auto next = std::search(nal, payload.end(), std::begin(start), std::end(start));
    const auto size = static_cast<uint32_t>(next - nal);
    out.insert(out.end(),
               {uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size)});
    out.insert(out.end(), nal, next);
    at = next;
  }
  return out;
}

bool contains(std::span<const uint8_t> bytes, std::string_view text) {
  return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

class HevcVp9Session : public ::testing::TestWithParam<SessionCase> {};

TEST_P(HevcVp9Session, FfprobeReadsThePacketsAsWritten) {
  const SessionCase c = GetParam();
  StandInVa va;
  use_fixed_payload_encoder(va);
  auto config = vantorel_auto_video_encode_config_new(c.codec, c.width, c.height, 1, 30);
  config.gop_length = c.gop;
  EncodeSessionPtr session = open_session_on(va, config);
  ASSERT_TRUE(session);

  const std::vector<int64_t> pts = picture_times(c.pictures);
  for (int i = 0; i < c.pictures; ++i) {
    const int64_t duration = i + 1 < c.pictures ? pts[i + 1] - pts[i] : 1;
    ASSERT_EQ(write_picture(session.get(), moving_nv12(c.width, c.height, i), c.width, c.height,
                            pts[i], duration),
              0u)
        << "picture " << i;
  }
  TempDir dir;
  const auto path = dir.file("out.mp4");
  auto file = finish_into(session.release(), path);
  ASSERT_TRUE(file) << file.error();
  EXPECT_TRUE(va.nothing_live());
  EXPECT_TRUE(va.misuse().empty());
  ASSERT_EQ(va.pictures().size(), static_cast<std::size_t>(c.pictures));

  auto layout = checked_layout(*file);
  ASSERT_TRUE(layout) << layout.error();
  ASSERT_EQ(layout->tracks.size(), 1u);
  const bool hevc = c.codec == VANTOREL_CODEC_HEVC;
  EXPECT_EQ(layout->tracks[0].sample_entry, hevc ? "hvc1" : "vp09");
  ASSERT_FALSE(layout->fragments.empty());
  // The durations as written, from the fragments' sample runs (ffprobe
  // reports its own guess for fragmented files).
  const auto samples = samples_by_track(*layout);
  ASSERT_EQ(samples.size(), 1u);
  const auto& track = samples.begin()->second;
  ASSERT_EQ(track.size(), static_cast<std::size_t>(c.pictures));
  for (int i = 0; i < c.pictures; ++i) {
    EXPECT_EQ(track[i].decode_time, static_cast<uint64_t>(pts[i])) << "sample " << i;
    EXPECT_EQ(track[i].sample.duration, i + 1 < c.pictures ? pts[i + 1] - pts[i] : 1)
        << "sample " << i;
    EXPECT_EQ(track[i].sample.sync(), i % static_cast<int>(c.gop) == 0) << "sample " << i;
  }
  const auto header = std::span<const uint8_t>(*file).first(layout->fragments[0].moof_offset);
  EXPECT_TRUE(contains(header, hevc ? "hvcC" : "vpcC"));

  auto report = ffprobe_report(path, "codec_name,profile,level,width,height,time_base");
  ASSERT_TRUE(report) << report.error();
  ASSERT_EQ(report->streams.size(), 1u);
  auto& stream = report->streams[0];
  EXPECT_EQ(stream["codec_name"], codec_name(c.codec));
  EXPECT_EQ(stream["width"], std::to_string(c.width));
  EXPECT_EQ(stream["height"], std::to_string(c.height));
  EXPECT_EQ(stream["time_base"], "1/30");
  EXPECT_EQ(stream["profile"], c.profile);
  if (c.level != 0) {
    EXPECT_EQ(stream["level"], std::to_string(c.level));
  }

  ASSERT_EQ(report->packets.size(), static_cast<std::size_t>(c.pictures));
  for (int i = 0; i < c.pictures; ++i) {
    SCOPED_TRACE(testing::Message() << "packet " << i);
    const ProbedPacket& p = report->packets[i];
    EXPECT_EQ(p.keyframe(), i % static_cast<int>(c.gop) == 0);
    EXPECT_EQ(p.pts, pts[i]);
    EXPECT_EQ(p.dts, pts[i]);
    const Bytes payload = fixed_payload(va.pictures()[i], i);
    EXPECT_EQ(p.md5, md5_hex(stored_sample(c.codec, payload)));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, HevcVp9Session,
    ::testing::Values(SessionCase{VANTOREL_CODEC_HEVC, 64, 48, 1, 5, "Main", 30},
                      SessionCase{VANTOREL_CODEC_HEVC, 320, 240, 4, 9, "Main", 60},
                      SessionCase{VANTOREL_CODEC_HEVC, 1280, 720, 2, 3, "Main", 93},
                      SessionCase{VANTOREL_CODEC_VP9, 64, 48, 1, 4, "Profile 0"},
                      SessionCase{VANTOREL_CODEC_VP9, 330, 250, 3, 7, "Profile 0"}),
    case_name);

}  // namespace
}  // namespace vantorel::test
