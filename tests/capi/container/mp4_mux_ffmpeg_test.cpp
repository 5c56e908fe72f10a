// The fragmented MP4 muxer, driven through the C interface, checked with
// ffmpeg as the independent reader: ffmpeg encodes tiny sources, their
// packets come from our own MP4 demuxer or from ffmpeg's demuxer (MPEG-TS
// with Annex B video and ADTS audio, WebM), we remux them, and ffmpeg must
// decode the result without a complaint into the same frames, list the same
// packets and describe the same streams. Every output also goes through the
// tests' own box-level layout check.
#include <gtest/gtest.h>
#include <vantorel/container.h>

#include <algorithm>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "support/ffmpeg.h"
#include "support/fmp4_remux.h"
#include "support/mp4_layout.h"

namespace vantorel::test {
namespace {

// Mismatches listed per comparison before the rest are only counted.
constexpr int kMaxReported = 8;
constexpr std::size_t kDefaultBatch = 30;

// ---- Sources ---------------------------------------------------------------

// `seconds` of a 128x72 test picture at 30 frames a second.
std::vector<std::string> video_source(const char* seconds) {
  return {"-f", "lavfi", "-i", std::string("testsrc2=size=128x72:rate=30:duration=") + seconds};
}

std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

const std::vector<std::string> kAudioSource{"-f", "lavfi", "-i",
                                            "sine=frequency=440:sample_rate=48000:duration=1"};

using MadeFile = std::expected<std::filesystem::path, std::string>;

MadeFile make_source(const std::string& name);

// A stream copy of another source into the container `name` names (MPEG-TS
// turns H.264 and HEVC into Annex B and AAC into ADTS).
MadeFile copied_from(const std::string& name, const std::string& from) {
  const MadeFile& origin = make_source(from);
  if (!origin) return origin;
  return made_by_ffmpeg(name, {"-i", origin->string(), "-c", "copy"});
}

MadeFile make_source(const std::string& name) {
  if (name == "h264_aac.mp4") {
    return made_by_ffmpeg(name,
                          join({video_source("1"),
                                kAudioSource,
                                {"-map",      "0:v", "-map", "1:a", "-c:v", "libx264",  "-preset",
                                 "ultrafast", "-bf", "2",    "-g",  "10",   "-pix_fmt", "yuv420p",
                                 "-c:a",      "aac", "-b:a", "64k", "-ac",  "2"}}));
  }
  if (name == "h264_aac.ts") return copied_from(name, "h264_aac.mp4");
  if (name == "hevc.mp4") {
    return made_by_ffmpeg(name, join({video_source("0.5"),
                                      {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                                       "log-level=error:keyint=10", "-pix_fmt", "yuv420p"}}));
  }
  if (name == "hevc.ts") return copied_from(name, "hevc.mp4");
  if (name == "vp9.mp4") {
    return made_by_ffmpeg(name, join({video_source("0.5"),
                                      {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used",
                                       "8", "-g", "10", "-pix_fmt", "yuv420p"}}));
  }
  if (name == "av1.mp4") {
    if (ffmpeg_has_encoder("libaom-av1")) {
      return made_by_ffmpeg(name, join({video_source("0.34"),
                                        {"-c:v", "libaom-av1", "-cpu-used", "8", "-usage",
                                         "realtime", "-g", "5", "-pix_fmt", "yuv420p"}}));
    }
    return made_by_ffmpeg(name,
                          join({video_source("0.34"),
                                {"-c:v", "libsvtav1", "-preset", "12", "-pix_fmt", "yuv420p"}}));
  }
  if (name == "opus.mp4" || name == "opus_mono.webm") {
    const bool mono = name == "opus_mono.webm";
    return made_by_ffmpeg(
        name, join({kAudioSource, {"-c:a", "libopus", "-b:a", "24k", "-ac", mono ? "1" : "2"}}));
  }
  return std::unexpected("no recipe for " + name);
}

// ---- Cases -------------------------------------------------------------------

enum class Feed {
  kOurDemuxer,     // MP4 sources: packets and configuration records from our demuxer
  kFfmpegPackets,  // everything else: packets as ffmpeg's demuxer gives them
};

struct RemuxCase {
  const char* name;
  const char* source;
  Feed feed;
  std::vector<const char*> encoders;  // any one of them will do
  // What ffprobe calls each stream of the source, in our track order.
  std::vector<const char*> streams;
};

void PrintTo(const RemuxCase& c, std::ostream* os) { *os << c.name; }

const RemuxCase kCases[] = {
    {"h264_aac_mp4", "h264_aac.mp4", Feed::kOurDemuxer, {"libx264"}, {"v:0", "a:0"}},
    {"h264_aac_ts", "h264_aac.ts", Feed::kFfmpegPackets, {"libx264"}, {"v:0", "a:0"}},
    {"hevc_mp4", "hevc.mp4", Feed::kOurDemuxer, {"libx265"}, {"v:0"}},
    {"hevc_ts", "hevc.ts", Feed::kFfmpegPackets, {"libx265"}, {"v:0"}},
    {"vp9_mp4", "vp9.mp4", Feed::kOurDemuxer, {"libvpx-vp9"}, {"v:0"}},
    {"av1_mp4", "av1.mp4", Feed::kOurDemuxer, {"libaom-av1", "libsvtav1"}, {"v:0"}},
    {"opus_mp4", "opus.mp4", Feed::kOurDemuxer, {"libopus"}, {"a:0"}},
    {"opus_webm", "opus_mono.webm", Feed::kFfmpegPackets, {"libopus"}, {"a:0"}},
};

bool encoder_available(const RemuxCase& c) {
  return std::ranges::any_of(c.encoders, [](const char* e) { return ffmpeg_has_encoder(e); });
}

// ---- One remux with everything ffmpeg says about it -------------------------

struct Remuxed {
  std::filesystem::path source;
  ProbeReport source_probe;
  MuxJob job;
  std::filesystem::path output;
  Bytes output_bytes;
  ProbeReport output_probe;
};

std::expected<MuxJob, std::string> job_for(const RemuxCase& c, const std::filesystem::path& source,
                                           const ProbeReport& probe, const TempDir& dir) {
  if (c.feed == Feed::kOurDemuxer) {
    auto bytes = read_file(source);
    if (!bytes) return std::unexpected(bytes.error());
    auto job = demux_mp4_job(*bytes);
    if (!job) return job;
    // The MP4 reader gives no sample rate or channel count; ffprobe does.
    for (auto& track : job->tracks) {
      const auto index = stream_with_track_ID(probe, track.track_id + 1);
      if (track.video || !index) continue;
      const auto& fields = probe.streams[static_cast<std::size_t>(*index)];
      track.sample_rate = static_cast<std::uint32_t>(std::stoul(fields.at("sample_rate")));
      track.channels = static_cast<std::uint16_t>(std::stoul(fields.at("channels")));
    }
    return job;
  }
  std::vector<FfmpegTrack> tracks;
  for (std::size_t i = 0; i < c.streams.size(); ++i) {
    auto track = ffmpeg_track(source, probe, dir, c.streams[i], static_cast<std::uint32_t>(i));
    if (!track) return std::unexpected(track.error());
    if (track->track.codec == VANTOREL_CODEC_OPUS) {
      auto bytes = read_file(source);
      if (!bytes) return std::unexpected(bytes.error());
      auto head = find_opus_head(*bytes);
      if (!head) return std::unexpected(head.error());
      track->track.codec_config = std::move(*head);
    }
    tracks.push_back(std::move(*track));
  }
  return interleave(std::move(tracks));
}

std::expected<Remuxed, std::string> remux_case(const RemuxCase& c) {
  static TempDir dir;
  Remuxed run;
  const MadeFile& source = make_source(c.source);
  if (!source) return std::unexpected(source.error());
  run.source = *source;
  auto source_probe = ffprobe_report(run.source, kTrackStreamFields);
  if (!source_probe) return std::unexpected(source_probe.error());
  run.source_probe = std::move(*source_probe);
  auto job = job_for(c, run.source, run.source_probe, dir);
  if (!job) return std::unexpected(job.error());
  run.job = std::move(*job);
  auto bytes = remux_to_fmp4(run.job);
  if (!bytes) return std::unexpected(bytes.error());
  run.output_bytes = std::move(*bytes);
  run.output = dir.file(std::string(c.name) + ".mp4");
  if (auto written = write_file(run.output, run.output_bytes); !written) {
    return std::unexpected(written.error());
  }
  auto output_probe = ffprobe_report(run.output, kTrackStreamFields);
  if (!output_probe) return std::unexpected(output_probe.error());
  run.output_probe = std::move(*output_probe);
  return run;
}

// Each case is remuxed once per process, on first use.
const std::expected<Remuxed, std::string>& remuxed(const RemuxCase& c) {
  static std::map<std::string, std::expected<Remuxed, std::string>> runs;
  if (auto found = runs.find(c.name); found != runs.end()) return found->second;
  return runs.emplace(c.name, remux_case(c)).first->second;
}

// ---- What the output must hold ----------------------------------------------

bool is_annex_b(const Bytes& data) {
  return (data.size() >= 3 && data[0] == 0 && data[1] == 0 && data[2] == 1) ||
         (data.size() >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1);
}

bool is_adts(const Bytes& data) {
  return data.size() >= 7 && data[0] == 0xFF && (data[1] & 0xF6) == 0xF0;
}

// Sample i lasts until the next packet's decode time, across fragment
// boundaries; the very last one (closed by flush) keeps its own duration, or
// the one before it when it has none.
std::vector<std::int64_t> expected_durations(const std::vector<CopiedPacket>& packets,
                                             std::int64_t factor) {
  std::vector<std::int64_t> durations;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    if (i + 1 < packets.size()) {
      durations.push_back(
          std::max<std::int64_t>(1, (packets[i + 1].dts - packets[i].dts) * factor));
    } else if (packets[i].duration != 0) {
      durations.push_back(packets[i].duration * factor);
    } else {
      durations.push_back(durations.empty() ? 1 : durations.back());
    }
  }
  return durations;
}

// The payload ffmpeg's own MP4 muxer stores for each packet of one stream of
// `source` (Annex B turned into length prefixes), as ffprobe lists it.
std::expected<std::vector<ProbedPacket>, std::string> ffmpeg_remux_packets(
    const std::filesystem::path& source, const std::string& select, const TempDir& dir) {
  const auto path = dir.file("reference.mp4");
  const std::vector<std::string> args{"-i", source.string(), "-map",       "0:" + select,
                                      "-c", "copy",          path.string()};
  if (auto ran = run_ffmpeg(args); !ran) return std::unexpected(ran.error());
  return ffprobe_packets(path);
}

// The size and MD5 each sample must have in the output.
struct ExpectedPayload {
  std::size_t size = 0;
  std::string md5;
};

// Tracks whose packets the muxer rewrites: Annex B video without a
// configuration record, and ADTS audio without one.
bool converts_annex_b(const MuxTrack& track, const std::vector<CopiedPacket>& packets) {
  return track.codec_config.empty() &&
         (track.codec == VANTOREL_CODEC_H264 || track.codec == VANTOREL_CODEC_HEVC) &&
         !packets.empty() && is_annex_b(packets.front().data);
}

bool strips_adts(const MuxTrack& track, const std::vector<CopiedPacket>& packets) {
  return track.codec_config.empty() && track.codec == VANTOREL_CODEC_AAC && !packets.empty() &&
         is_adts(packets.front().data);
}

std::expected<std::vector<ExpectedPayload>, std::string> expected_payloads(
    const MuxTrack& track, const std::vector<CopiedPacket>& packets, const Remuxed& run,
    const std::string& select) {
  std::vector<ExpectedPayload> out;
  if (converts_annex_b(track, packets)) {
    TempDir dir;
    auto reference = ffmpeg_remux_packets(run.source, select, dir);
    if (!reference) return std::unexpected(reference.error());
    for (const auto& p : *reference) out.push_back({p.size, p.md5});
    return out;
  }
  const bool adts = strips_adts(track, packets);
  for (const auto& packet : packets) {
    std::span<const std::uint8_t> payload = packet.data;
    if (adts && is_adts(packet.data)) {
      const bool protection_absent = (packet.data[1] & 1) != 0;
      payload = payload.subspan(protection_absent ? 7 : 9);
    }
    out.push_back({payload.size(), md5_hex(payload)});
  }
  return out;
}

// ---- The suite ----------------------------------------------------------------

class Mp4MuxFfmpegTest : public ::testing::TestWithParam<RemuxCase> {
 protected:
  void SetUp() override {
    if (!ffmpeg_available()) GTEST_SKIP() << "ffmpeg/ffprobe not on PATH";
    if (!encoder_available(GetParam())) {
      GTEST_SKIP() << "this ffmpeg has none of the encoders " << GetParam().name << " needs";
    }
    const auto& made = remuxed(GetParam());
    ASSERT_TRUE(made) << made.error();
    run_ = &*made;
  }

  // Our track i and the selector naming it in the source and the output.
  std::string select(std::size_t track_index) const { return GetParam().streams.at(track_index); }

  // The source's ffprobe stream index for our track i.
  int source_index(std::size_t track_index) const {
    auto index = stream_index(run_->source_probe, select(track_index));
    if (!index) ADD_FAILURE() << "the source has no stream " << select(track_index);
    return index.value_or(-1);
  }

  const Remuxed* run_ = nullptr;
};

TEST_P(Mp4MuxFfmpegTest, FfmpegReadsTheOutputWithoutAComplaint) {
  auto ran = ffmpeg_read_through(run_->output);
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(ran->exit_code, 0);
  EXPECT_EQ(ran->err, "");
}

// The hash columns only: timestamps move by the negative-dts shift.
TEST_P(Mp4MuxFfmpegTest, DecodedFramesEqualTheSources) {
  auto source = decode_streams(run_->source, GetParam().streams);
  auto output = decode_streams(run_->output, GetParam().streams);
  ASSERT_TRUE(source) << source.error();
  ASSERT_TRUE(output) << output.error();
  ASSERT_EQ(source->errors, "") << "the source itself does not decode cleanly";
  EXPECT_EQ(output->errors, "");
  for (std::size_t i = 0; i < GetParam().streams.size(); ++i) {
    SCOPED_TRACE("stream " + select(i));
    const auto& theirs = source->hashes[i];
    const auto& ours = output->hashes[i];
    ASSERT_FALSE(theirs.empty());
    EXPECT_EQ(ours.size(), theirs.size());
    int mismatches = 0;
    for (std::size_t f = 0; f < std::min(ours.size(), theirs.size()); ++f) {
      if (ours[f] != theirs[f] && mismatches++ < kMaxReported) {
        ADD_FAILURE() << "frame " << f << " decodes differently";
      }
    }
    EXPECT_EQ(mismatches, 0);
  }
}

TEST_P(Mp4MuxFfmpegTest, StreamsAreDescribedAsTheSources) {
  const auto& out = run_->output_probe.streams;
  ASSERT_EQ(out.size(), run_->job.tracks.size());
  for (std::size_t i = 0; i < run_->job.tracks.size(); ++i) {
    const MuxTrack& track = run_->job.tracks[i];
    SCOPED_TRACE("track " + std::to_string(track.track_id));
    auto index = stream_with_track_ID(run_->output_probe, track.track_id + 1);
    ASSERT_TRUE(index) << "no stream with track_ID " << track.track_id + 1;
    const auto& ours = out[static_cast<std::size_t>(*index)];
    const int theirs = source_index(i);
    ASSERT_GE(theirs, 0);
    const auto& source_fields = run_->source_probe.streams[static_cast<std::size_t>(theirs)];
    for (const char* key : {"codec_name", "width", "height", "sample_rate", "channels"}) {
      if (!source_fields.contains(key)) continue;
      ASSERT_TRUE(ours.contains(key)) << key;
      EXPECT_EQ(ours.at(key), source_fields.at(key)) << key;
    }
    const Timing timing = timing_of(track, run_->job.packets_of(track.track_id));
    EXPECT_EQ(ours.at("time_base"), "1/" + std::to_string(timing.timescale));
  }
}

// One packet's differences, or "" when it matches.
std::string packet_difference(const ProbedPacket& got, std::int64_t pts, std::int64_t dts,
                              const ExpectedPayload& payload, bool key) {
  std::ostringstream diff;
  if (got.pts != pts) diff << " pts " << got.pts.value_or(-1) << " expected " << pts << ";";
  if (got.dts != dts) diff << " dts " << got.dts.value_or(-1) << " expected " << dts << ";";
  if (got.size != payload.size) {
    diff << " size " << got.size << " expected " << payload.size << ";";
  } else if (got.md5 != payload.md5) {
    diff << " data differs;";
  }
  if (got.keyframe() != key) diff << " flags " << got.flags << " expected key " << key << ";";
  return diff.str();
}

// ffprobe's packet table of the output against the packets pushed: every
// timestamp moved by the track's constant shift (and scaled when the time
// base needs it), payloads as converted, keyframe flags kept. Durations are
// checked against the trun entries themselves: in fragmented files ffprobe
// derives them from the codec (none for VP9, 1024 for every AAC frame, the
// Opus frame length) rather than reading them.
TEST_P(Mp4MuxFfmpegTest, PacketTableMatchesThePushedPackets) {
  auto layout = read_mp4_layout(run_->output_bytes);
  ASSERT_TRUE(layout) << layout.error();
  const auto laid_out = samples_by_track(*layout);
  for (std::size_t t = 0; t < run_->job.tracks.size(); ++t) {
    const MuxTrack& track = run_->job.tracks[t];
    SCOPED_TRACE("track " + std::to_string(track.track_id));
    const auto pushed = run_->job.packets_of(track.track_id);
    const Timing timing = timing_of(track, pushed);
    auto index = stream_with_track_ID(run_->output_probe, track.track_id + 1);
    ASSERT_TRUE(index);
    const auto probed = packets_of_stream(run_->output_probe, *index);
    ASSERT_EQ(probed.size(), pushed.size());
    auto payloads = expected_payloads(track, pushed, *run_, select(t));
    ASSERT_TRUE(payloads) << payloads.error();
    ASSERT_EQ(payloads->size(), pushed.size());
    const auto durations = expected_durations(pushed, timing.factor);
    ASSERT_EQ(durations.size(), pushed.size());
    ASSERT_TRUE(laid_out.contains(track.track_id + 1));
    const auto& samples = laid_out.at(track.track_id + 1);
    ASSERT_EQ(samples.size(), pushed.size());
    int mismatches = 0;
    for (std::size_t i = 0; i < pushed.size(); ++i) {
      const auto& p = pushed[i];
      std::string diff =
          packet_difference(*probed[i], p.pts * timing.factor + timing.shift,
                            p.dts * timing.factor + timing.shift, (*payloads)[i], p.keyframe != 0);
      if (samples[i].sample.duration != durations[i]) {
        diff += " trun duration " + std::to_string(samples[i].sample.duration) + " expected " +
                std::to_string(durations[i]) + ";";
      }
      if (!diff.empty() && mismatches++ < kMaxReported) {
        ADD_FAILURE() << "packet " << i << ":" << diff;
      }
    }
    EXPECT_EQ(mismatches, 0);
  }
}

// ffprobe's packet table of the output against its table of the source: the
// same packets with the same keyframe flags and pts - dts, each track's
// timestamps at one constant distance from the source's.
TEST_P(Mp4MuxFfmpegTest, PacketTableMatchesTheSourcesTable) {
  for (std::size_t t = 0; t < run_->job.tracks.size(); ++t) {
    const MuxTrack& track = run_->job.tracks[t];
    SCOPED_TRACE("track " + std::to_string(track.track_id));
    auto out_index = stream_with_track_ID(run_->output_probe, track.track_id + 1);
    ASSERT_TRUE(out_index);
    const auto ours = packets_of_stream(run_->output_probe, *out_index);
    const auto theirs = packets_of_stream(run_->source_probe, source_index(t));
    ASSERT_EQ(ours.size(), theirs.size());
    const auto pushed = run_->job.packets_of(track.track_id);
    const bool rewritten = converts_annex_b(track, pushed) || strips_adts(track, pushed);
    std::optional<std::int64_t> pts_offset;
    std::optional<std::int64_t> dts_offset;
    int mismatches = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) {
      const ProbedPacket& a = *ours[i];
      const ProbedPacket& b = *theirs[i];
      std::ostringstream diff;
      if (!a.pts || !a.dts || !b.pts || !b.dts) {
        diff << " missing timestamps;";
      } else {
        if (!pts_offset) pts_offset = *a.pts - *b.pts;
        if (!dts_offset) dts_offset = *a.dts - *b.dts;
        if (*a.pts - *b.pts != *pts_offset) diff << " pts offset " << *a.pts - *b.pts << ";";
        if (*a.dts - *b.dts != *dts_offset) diff << " dts offset " << *a.dts - *b.dts << ";";
      }
      if (a.keyframe() != b.keyframe()) diff << " flags " << a.flags << " vs " << b.flags << ";";
      if (!rewritten && a.md5 != b.md5) diff << " data differs;";
      if (!diff.str().empty() && mismatches++ < kMaxReported) {
        ADD_FAILURE() << "packet " << i << ":" << diff.str();
      }
    }
    EXPECT_EQ(mismatches, 0);
  }
}

// The layout check on the output (each fragment's tfdt carrying on from the
// end of the track's previous one included), plus what this job makes of
// it: one trak and one trex per track with track_ID = track id + 1,
// fragments cut where the rules say, and each fragment's tfdt at its first
// packet's (shifted) decode time.
void expect_layout_follows_the_job(std::span<const std::uint8_t> bytes, const MuxJob& job,
                                   std::size_t batch) {
  auto layout = checked_layout(bytes);
  ASSERT_TRUE(layout) << layout.error();
  std::vector<std::uint32_t> ids;
  for (const auto& track : job.tracks) ids.push_back(track.track_id + 1);
  std::vector<std::uint32_t> traks;
  for (const auto& track : layout->tracks) traks.push_back(track.track_ID);
  std::vector<std::uint32_t> trexes = layout->trex_track_ids;
  std::ranges::sort(ids);
  std::ranges::sort(traks);
  std::ranges::sort(trexes);
  EXPECT_EQ(traks, ids);
  EXPECT_EQ(trexes, ids);
  const auto samples = samples_by_track(*layout);
  for (const auto& track : job.tracks) {
    SCOPED_TRACE("track " + std::to_string(track.track_id));
    const auto pushed = job.packets_of(track.track_id);
    const Timing timing = timing_of(track, pushed);
    EXPECT_EQ(fragment_sizes(*layout, track.track_id + 1),
              expected_fragment_sizes(track, pushed, batch));
    const auto found = samples.find(track.track_id + 1);
    ASSERT_NE(found, samples.end());
    ASSERT_EQ(found->second.size(), pushed.size());
    for (std::size_t i = 0; i < pushed.size(); ++i) {
      const TrackSample& s = found->second[i];
      const bool first_of_fragment = i == 0 || found->second[i - 1].fragment != s.fragment;
      if (!first_of_fragment) continue;
      EXPECT_EQ(static_cast<std::int64_t>(s.decode_time),
                pushed[i].dts * timing.factor + timing.shift)
          << "tfdt of the fragment starting at sample " << i;
    }
  }
}

TEST_P(Mp4MuxFfmpegTest, LayoutIsSoundAndFragmentsAreCutByTheRules) {
  expect_layout_follows_the_job(run_->output_bytes, run_->job, kDefaultBatch);
}

// Polling after every push or once at the end hands out the same bytes, for
// the default fragment batch and for small ones, and every one of these
// files is laid out soundly.
TEST_P(Mp4MuxFfmpegTest, PollingOnceAtTheEndGivesTheSameBytes) {
  for (std::optional<std::size_t> batch :
       {std::optional<std::size_t>{}, std::optional<std::size_t>{1},
        std::optional<std::size_t>{7}}) {
    SCOPED_TRACE("fragment batch " + (batch ? std::to_string(*batch) : std::string("default")));
    auto every = remux_to_fmp4(run_->job, {batch, Polling::kAfterEveryPush});
    auto once = remux_to_fmp4(run_->job, {batch, Polling::kOnceAtEnd});
    ASSERT_TRUE(every) << every.error();
    ASSERT_TRUE(once) << once.error();
    EXPECT_TRUE(*every == *once) << every->size() << " bytes vs " << once->size();
    if (!batch) {
      EXPECT_TRUE(*every == run_->output_bytes) << "a second run wrote other bytes";
    }
    expect_layout_follows_the_job(*once, run_->job, batch.value_or(kDefaultBatch));
  }
}

TEST_P(Mp4MuxFfmpegTest, GStreamerDecodesTheOutput) {
  if (!tool_runs("gst-inspect-1.0", "qtdemux")) {
    GTEST_SKIP() << "gst-launch-1.0 with qtdemux is not installed";
  }
  const std::vector<std::string> args{"-q", "playbin", "uri=file://" + run_->output.string(),
                                      "video-sink=fakesink sync=false",
                                      "audio-sink=fakesink sync=false"};
  auto ran = run_tool("gst-launch-1.0", args);
  ASSERT_TRUE(ran) << ran.error();
  if (ran->err.find("missing a plug-in") != std::string::npos) {
    GTEST_SKIP() << "this GStreamer has no decoder for the stream:\n" << ran->err;
  }
  EXPECT_EQ(ran->exit_code, 0) << ran->err;
  EXPECT_EQ(ran->err.find("ERROR"), std::string::npos) << ran->err;
  EXPECT_EQ(ran->err.find("WARNING"), std::string::npos) << ran->err;
}

INSTANTIATE_TEST_SUITE_P(Sources, Mp4MuxFfmpegTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantorel::test
