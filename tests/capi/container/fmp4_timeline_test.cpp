// Remuxes into fragmented MP4 from containers that state no sample
// durations the way MP4 does, read by our own demuxers and written by the
// generic muxer, all through the C interface: VP9 and Opus from WebM (Opus
// blocks without durations, times in milliseconds), Opus from Ogg made by
// ffmpeg and by opusenc (page positions), H.264 and 44.1 kHz AAC from FLV
// (milliseconds, so frame steps of 23 or 24). Each track's timeline must run
// without a gap or an overlap: a fragment's tfdt is the tfdt of the track's
// fragment before it plus the durations of that one's samples, and every
// sample starts at its packet's decode time. Audio fragments are cut by the
// fragment batch alone, whatever the keyframe flags say. ffmpeg reads every
// output without a complaint.
#include <gtest/gtest.h>
#include <vantorel/container.h>

#include <algorithm>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "support/demuxed_sources.h"
#include "support/ffmpeg.h"
#include "support/fmp4_remux.h"
#include "support/made_once.h"
#include "support/mp4_layout.h"

namespace vantorel::test {
namespace {

constexpr std::size_t kDefaultBatch = 30;
constexpr int kMaxReported = 8;

struct Demuxed {
  std::filesystem::path source;
  MuxJob job;
};

std::expected<Demuxed, std::string> demux_source(const DemuxedSource& source, const TempDir&) {
  auto path = made_source(source);
  if (!path) return std::unexpected(path.error());
  auto bytes = read_file(*path);
  if (!bytes) return std::unexpected(bytes.error());
  auto job = demux_with_ours(*bytes, source.demuxer);
  if (!job) return std::unexpected(job.error());
  return Demuxed{*path, std::move(*job)};
}

class Fmp4TimelineTest : public ::testing::TestWithParam<DemuxedSource> {
 protected:
  void SetUp() override {
    if (!source_makeable(GetParam())) {
      GTEST_SKIP() << "this machine lacks an encoder or tool " << GetParam().name << " needs";
    }
    // Each source is demuxed once per process, on first use.
    const auto& made = made_once<demux_source>(GetParam());
    ASSERT_TRUE(made) << made.error();
    run_ = &*made;
  }

  const Demuxed* run_ = nullptr;
};

// The fragments of one track in file order.
std::vector<const LaidOutFragment*> fragments_of(const Mp4Layout& layout, std::uint32_t track_ID) {
  std::vector<const LaidOutFragment*> out;
  for (const auto& f : layout.fragments) {
    if (f.track_ID == track_ID) out.push_back(&f);
  }
  return out;
}

void expect_gapless_track(const Mp4Layout& layout, const MuxTrack& track,
                          const std::vector<CopiedPacket>& pushed, std::size_t batch) {
  const std::uint32_t track_ID = track.track_id + 1;
  EXPECT_EQ(fragment_sizes(layout, track_ID), expected_fragment_sizes(track, pushed, batch));

  const auto fragments = fragments_of(layout, track_ID);
  for (std::size_t k = 0; k + 1 < fragments.size(); ++k) {
    ASSERT_TRUE(fragments[k]->decode_time && fragments[k + 1]->decode_time);
    EXPECT_EQ(*fragments[k + 1]->decode_time,
              *fragments[k]->decode_time + fragments[k]->total_duration())
        << "tfdt of fragment " << k + 1 << " of the track";
  }

  // Decode times summed from tfdt and durations land on the packets' own.
  const Timing timing = timing_of(track, pushed);
  const auto samples = samples_by_track(layout);
  ASSERT_TRUE(samples.contains(track_ID));
  const auto& laid_out = samples.at(track_ID);
  ASSERT_EQ(laid_out.size(), pushed.size());
  int mismatches = 0;
  for (std::size_t i = 0; i < pushed.size(); ++i) {
    const std::int64_t expected = pushed[i].dts * timing.factor + timing.shift;
    if (static_cast<std::int64_t>(laid_out[i].decode_time) != expected &&
        mismatches++ < kMaxReported) {
      ADD_FAILURE() << "sample " << i << " starts at " << laid_out[i].decode_time
                    << ", its packet at " << expected;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST_P(Fmp4TimelineTest, EachTracksFragmentsFollowOneAnotherWithoutAGap) {
  for (std::optional<std::size_t> batch :
       {std::optional<std::size_t>{}, std::optional<std::size_t>{1},
        std::optional<std::size_t>{7}}) {
    SCOPED_TRACE("fragment batch " + (batch ? std::to_string(*batch) : std::string("default")));
    auto bytes = remux_to_fmp4(run_->job, {batch, Polling::kAfterEveryPush});
    ASSERT_TRUE(bytes) << bytes.error();
    auto layout = checked_layout(*bytes);
    ASSERT_TRUE(layout) << layout.error();
    for (const auto& track : run_->job.tracks) {
      SCOPED_TRACE("track " + std::to_string(track.track_id));
      expect_gapless_track(*layout, track, run_->job.packets_of(track.track_id),
                           batch.value_or(kDefaultBatch));
    }
  }
}

TEST_P(Fmp4TimelineTest, FfmpegReadsTheOutputWithoutAComplaint) {
  auto bytes = remux_to_fmp4(run_->job);
  ASSERT_TRUE(bytes) << bytes.error();
  TempDir dir;
  const auto path = dir.file("out.mp4");
  ASSERT_TRUE(write_file(path, *bytes));
  auto ran = ffmpeg_read_through(path);
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(ran->exit_code, 0);
  EXPECT_EQ(ran->err, "");
}

INSTANTIATE_TEST_SUITE_P(Sources, Fmp4TimelineTest, ::testing::ValuesIn(demuxed_sources()),
                         [](const auto& info) { return identifier(info.param); });

}  // namespace
}  // namespace vantorel::test
