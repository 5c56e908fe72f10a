// H.264 and HEVC streams read from FLV (made by ffmpeg and by GStreamer) and
// MPEG-TS (H.264 and HEVC) state their picture size only in the SPS: our
// demuxers hand the tracks out without one. Remuxed through the generic
// muxer's C interface by a caller that knows no size, the fragmented MP4
// must carry ffprobe's size of the source in the tkhd and in the sample
// entry (cropping applied: no source is a whole number of macroblocks or
// coding blocks high), and ffprobe must read that size back.
#include <gtest/gtest.h>
#include <vantorel/container.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "support/demuxed_sources.h"
#include "support/ffmpeg.h"
#include "support/fmp4_remux.h"
#include "support/mp4_layout.h"

namespace vantorel::test {
namespace {

// The sources whose containers give no picture size.
std::vector<DemuxedSource> sizeless_sources() {
  std::vector<DemuxedSource> out;
  for (DemuxedSource& source : demuxed_sources()) {
    if (source.demuxer == OurDemuxer::kFlv || source.demuxer == OurDemuxer::kTs) {
      out.push_back(std::move(source));
    }
  }
  return out;
}

std::expected<PictureDimensions, std::string> probed_size(const std::filesystem::path& file) {
  auto fields = ffprobe_stream(file, "width,height", "v:0");
  if (!fields) return std::unexpected(fields.error());
  if (!fields->contains("width") || !fields->contains("height")) {
    return std::unexpected("ffprobe gives no picture size for " + file.string());
  }
  return PictureDimensions{static_cast<std::uint32_t>(std::stoul(fields->at("width"))),
                           static_cast<std::uint32_t>(std::stoul(fields->at("height")))};
}

class RemuxPictureSizeTest : public ::testing::TestWithParam<DemuxedSource> {};

TEST_P(RemuxPictureSizeTest, TheOutputCarriesTheSourcesSizeFromItsSps) {
  const DemuxedSource& source = GetParam();
  if (!source_makeable(source)) {
    GTEST_SKIP() << "this machine lacks an encoder or tool " << source.name << " needs";
  }
  const auto path = made_source(source);
  ASSERT_TRUE(path) << path.error();
  const auto expected = probed_size(*path);
  ASSERT_TRUE(expected) << expected.error();
  ASSERT_NE(expected->height % 16, 0u);  // a size the SPS crops
  const auto bytes = read_file(*path);
  ASSERT_TRUE(bytes) << bytes.error();
  auto job = demux_with_ours(*bytes, source.demuxer);
  ASSERT_TRUE(job) << job.error();

  auto video = std::ranges::find_if(job->tracks, [](const MuxTrack& t) { return t.video; });
  ASSERT_NE(video, job->tracks.end());
  ASSERT_TRUE(video->codec == VANTOREL_CODEC_H264 || video->codec == VANTOREL_CODEC_HEVC);
  // Whatever the demuxer says, the caller passes on no size.
  video->width = 0;
  video->height = 0;

  const auto output = remux_to_fmp4(*job);
  ASSERT_TRUE(output) << output.error();
  const auto layout = checked_layout(*output);
  ASSERT_TRUE(layout) << layout.error();
  auto written = std::ranges::find_if(
      layout->tracks, [&](const LaidOutTrack& t) { return t.track_ID == video->track_id + 1; });
  ASSERT_NE(written, layout->tracks.end());
  EXPECT_EQ(written->tkhd_size, *expected);
  ASSERT_TRUE(written->entry_size);
  EXPECT_EQ(*written->entry_size, *expected);

  TempDir dir;
  const auto remuxed = dir.file("remuxed.mp4");
  ASSERT_TRUE(write_file(remuxed, *output));
  const auto read_back = probed_size(remuxed);
  ASSERT_TRUE(read_back) << read_back.error();
  EXPECT_EQ(*read_back, *expected);
}

INSTANTIATE_TEST_SUITE_P(Sources, RemuxPictureSizeTest, ::testing::ValuesIn(sizeless_sources()),
                         [](const auto& info) { return identifier(info.param); });

}  // namespace
}  // namespace vantorel::test
