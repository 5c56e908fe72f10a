// The fragmented MP4 muxer's output played through a browser's Media Source
// Extensions: ffmpeg (and opusenc and GStreamer) make tiny sources, our MP4,
// WebM, Ogg, FLV or MPEG-TS demuxer hands out their tracks and packets as
// they are (FLV and MPEG-TS give no picture size: the muxer takes it from
// the SPS), the muxer (through the C interface) writes them into fragments,
// and headless Chromium appends each file whole to a SourceBuffer. Chromium
// must take every byte without an error, buffer each file as one range with
// no gap (a gap would mean a fragment whose tfdt does not carry on from the
// one before), covering every packet's presentation time, and play it.
// Starting Chromium takes seconds, so one test runs one page holding every
// case.
#include <gtest/gtest.h>
#include <vantorel/container.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/demuxed_sources.h"
#include "support/ffmpeg.h"
#include "support/fmp4_remux.h"
#include "support/mp4_layout.h"
#include "support/mse_page.h"

namespace vantorel::test {
namespace {

// How far playback must get, in seconds, unless the element ends first.
constexpr double kPlayTo = 0.2;
// Slack for the times the browser reports, which it rounds to microseconds.
constexpr double kRounding = 1e-3;

// ---- Sources and cases --------------------------------------------------------

struct MseCase {
  std::string name;
  const char* encoder;
  std::vector<std::string> recipe;  // ffmpeg arguments before the output path
  // Every browser must take this one; the others may be missing from a build.
  bool required = false;
  // Set for a source our demuxer of another container reads (name, encoder
  // and recipe then unused); empty for an MP4 our MP4 demuxer reads.
  std::optional<DemuxedSource> demuxed = std::nullopt;
};

// A 128x72 test picture at 30 frames a second and a 48 kHz sine, as ffmpeg
// inputs; the durations are in the filter strings.
const char* const kPicture = "testsrc2=size=128x72:rate=30:duration=";
const char* const kSine = "sine=frequency=440:sample_rate=48000:duration=";

const MseCase kMp4Cases[] = {
    // superfast rather than ultrafast: it keeps the 8x8 transform, a High
    // profile tool, so the stream really is High.
    {"h264_aac",
     "libx264",
     {"-f",      "lavfi",     "-i",         std::string(kPicture) + "1",
      "-f",      "lavfi",     "-i",         std::string(kSine) + "1",
      "-map",    "0:v",       "-map",       "1:a",
      "-c:v",    "libx264",   "-profile:v", "high",
      "-preset", "superfast", "-bf",        "2",
      "-g",      "10",        "-pix_fmt",   "yuv420p",
      "-c:a",    "aac",       "-b:a",       "64k",
      "-ac",     "2"},
     true},
    {"vp9",
     "libvpx-vp9",
     {"-f", "lavfi", "-i", std::string(kPicture) + "0.5", "-c:v", "libvpx-vp9", "-deadline",
      "realtime", "-cpu-used", "8", "-g", "10", "-pix_fmt", "yuv420p"}},
    {"opus",
     "libopus",
     {"-f", "lavfi", "-i", std::string(kSine) + "0.5", "-c:a", "libopus", "-b:a", "24k", "-ac",
      "2"}},
};

// The MP4 cases, then one per source of another container.
std::vector<MseCase> all_cases() {
  std::vector<MseCase> cases(std::begin(kMp4Cases), std::end(kMp4Cases));
  for (DemuxedSource& source : demuxed_sources()) {
    cases.push_back({identifier(source), "", {}, false, std::move(source)});
  }
  return cases;
}

bool makeable(const MseCase& c) {
  return c.demuxed ? source_makeable(*c.demuxed) : ffmpeg_has_encoder(c.encoder);
}

// ---- Remuxing -------------------------------------------------------------------

struct Remuxed {
  MuxJob job;
  Bytes output;
  std::string type;  // MIME type with codecs for the SourceBuffer
};

// The MP4 reader gives no sample rate or channel count: ffprobe does.
std::expected<void, std::string> fill_audio_formats(MuxJob& job,
                                                    const std::filesystem::path& source) {
  auto probe = ffprobe_report(source, kTrackStreamFields);
  if (!probe) return std::unexpected(probe.error());
  for (auto& track : job.tracks) {
    const auto index = stream_with_track_ID(*probe, track.track_id + 1);
    if (track.video || !index) continue;
    const auto& fields = probe->streams[static_cast<std::size_t>(*index)];
    track.sample_rate = static_cast<std::uint32_t>(std::stoul(fields.at("sample_rate")));
    track.channels = static_cast<std::uint16_t>(std::stoul(fields.at("channels")));
  }
  return {};
}

// avc1.PPCCLL from the profile, constraint flags and level of an avcC.
std::expected<std::string, std::string> avc1_codec(std::span<const std::uint8_t> avcc) {
  if (avcc.size() < 4) return std::unexpected("no avcC in the output");
  char codec[16];
  std::snprintf(codec, sizeof codec, "avc1.%02x%02x%02x", avcc[1], avcc[2], avcc[3]);
  return codec;
}

// hvc1.<space><profile>.<compatibility>.<tier><level>[.<constraint bytes>]
// from an hvcC: the compatibility flags with their bit order reversed, the
// constraint bytes without the trailing zero ones.
std::expected<std::string, std::string> hvc1_codec(std::span<const std::uint8_t> hvcc) {
  if (hvcc.size() < 13) return std::unexpected("no hvcC in the output");
  static constexpr const char* kSpaces[] = {"", "A", "B", "C"};
  const bool high_tier = (hvcc[1] >> 5) & 1;
  // Bit k of the flags (first bit written first) becomes bit k of the value.
  std::uint32_t reversed = 0;
  for (unsigned bit = 0; bit < 32; ++bit) {
    reversed |= ((static_cast<std::uint32_t>(hvcc[2 + bit / 8]) >> (7 - bit % 8)) & 1u) << bit;
  }
  char head[48];
  std::snprintf(head, sizeof head, "hvc1.%s%u.%X.%c%u", kSpaces[hvcc[1] >> 6], hvcc[1] & 0x1Fu,
                reversed, high_tier ? 'H' : 'L', hvcc[12]);
  std::string codec = head;
  std::size_t kept = 6;  // constraint bytes at 6 to 11
  while (kept > 0 && hvcc[5 + kept] == 0) --kept;
  for (std::size_t i = 0; i < kept; ++i) {
    char byte[4];
    std::snprintf(byte, sizeof byte, ".%X", hvcc[6 + i]);
    codec += byte;
  }
  return codec;
}

std::expected<std::string, std::string> codec_parameter(const MuxTrack& track,
                                                        const LaidOutTrack& written) {
  switch (track.codec) {
    case VANTOREL_CODEC_H264:
      return avc1_codec(written.config);
    case VANTOREL_CODEC_HEVC:
      return hvc1_codec(written.config);
    case VANTOREL_CODEC_AAC:
      // The audio object type is the first 5 bits of the AAC configuration.
      if (written.config.empty() || (written.config[0] >> 3) != 2) {
        return std::unexpected("the AAC track is not AAC-LC");
      }
      return "mp4a.40.2";
    case VANTOREL_CODEC_VP9:
      return "vp09.00.10.08";  // profile 0, level 1, 8 bits: what the recipe encodes
    case VANTOREL_CODEC_OPUS:
      return "opus";
    default:
      return std::unexpected("no codecs parameter for codec " + std::to_string(track.codec));
  }
}

// The SourceBuffer's type, from the codec configurations the muxer wrote.
std::expected<std::string, std::string> source_buffer_type(const MuxJob& job,
                                                           std::span<const std::uint8_t> file) {
  auto layout = read_mp4_layout(file);
  if (!layout) return std::unexpected(layout.error());
  std::string codecs;
  bool video = false;
  for (const auto& track : job.tracks) {
    auto written = std::ranges::find_if(
        layout->tracks, [&](const LaidOutTrack& t) { return t.track_ID == track.track_id + 1; });
    if (written == layout->tracks.end()) return std::unexpected("a track is missing in the moov");
    auto codec = codec_parameter(track, *written);
    if (!codec) return codec;
    codecs += (codecs.empty() ? "" : ", ") + *codec;
    video = video || track.video;
  }
  return std::string(video ? "video/mp4" : "audio/mp4") + "; codecs=\"" + codecs + "\"";
}

std::expected<MuxJob, std::string> demux_case(const MseCase& c) {
  if (c.demuxed) {
    auto source = made_source(*c.demuxed);
    if (!source) return std::unexpected(source.error());
    auto bytes = read_file(*source);
    if (!bytes) return std::unexpected(bytes.error());
    return demux_with_ours(*bytes, c.demuxed->demuxer);
  }
  const auto& source = made_by_ffmpeg("mse_" + c.name + ".mp4", c.recipe);
  if (!source) return std::unexpected(source.error());
  auto bytes = read_file(*source);
  if (!bytes) return std::unexpected(bytes.error());
  auto job = demux_mp4_job(*bytes);
  if (!job) return std::unexpected(job.error());
  if (auto filled = fill_audio_formats(*job, *source); !filled) {
    return std::unexpected(filled.error());
  }
  return job;
}

std::expected<Remuxed, std::string> remux_case(const MseCase& c) {
  auto job = demux_case(c);
  if (!job) return std::unexpected(job.error());
  Remuxed run;
  run.job = std::move(*job);
  auto output = remux_to_fmp4(run.job);
  if (!output) return std::unexpected(output.error());
  run.output = std::move(*output);
  auto type = source_buffer_type(run.job, run.output);
  if (!type) return std::unexpected(type.error());
  run.type = std::move(*type);
  return run;
}

// ---- One Chromium run for every case ----------------------------------------------

struct PageRun {
  std::map<std::string, std::expected<Remuxed, std::string>> remuxed;  // by case name
  std::expected<std::map<std::string, MseOutcome>, std::string> outcomes;
};

PageRun run_page(const TempDir& dir) {
  PageRun run{{}, std::map<std::string, MseOutcome>{}};
  std::vector<MseStream> streams;
  for (const MseCase& c : all_cases()) {
    if (!makeable(c)) continue;
    auto& made = run.remuxed.emplace(c.name, remux_case(c)).first->second;
    if (made) streams.push_back({c.name, made->type, made->output});
  }
  if (streams.empty()) return run;
  const auto page = dir.file("mse.html");
  const std::string html = mse_page_html(streams, kPlayTo);
  const auto* begin = reinterpret_cast<const std::uint8_t*>(html.data());
  if (auto written = write_file(page, {begin, html.size()}); !written) {
    run.outcomes = std::unexpected(written.error());
    return run;
  }
  run.outcomes = run_mse_page(page, dir.file("profile"));
  return run;
}

// ---- What the buffered range must cover ---------------------------------------------

// A track's presentation interval in seconds on the muxer's timeline (its
// times moved by the constant shift that makes a negative first decode time
// 0), and the longest packet it holds.
struct Coverage {
  double start = 0;
  double end = 0;
  double longest = 0;
};

// `packets` must not be empty.
Coverage coverage_of(const MuxTrack& track, const std::vector<CopiedPacket>& packets) {
  const double tick =
      static_cast<double>(track.time_base_num) / static_cast<double>(track.time_base_den);
  const std::int64_t shift = packets.front().dts < 0 ? -packets.front().dts : 0;
  Coverage c{1e300, -1e300, 0};
  for (std::size_t i = 0; i < packets.size(); ++i) {
    // A sample lasts until the next decode time; the last keeps its own duration.
    const std::int64_t duration =
        i + 1 < packets.size() ? packets[i + 1].dts - packets[i].dts : packets[i].duration;
    const double start = static_cast<double>(packets[i].pts + shift) * tick;
    c.start = std::min(c.start, start);
    c.end = std::max(c.end, start + static_cast<double>(duration) * tick);
    c.longest = std::max(c.longest, static_cast<double>(duration) * tick);
  }
  return c;
}

// Where one SourceBuffer's single range must lie. Until the stream is ended
// a SourceBuffer holding several tracks buffers up to where all of them have
// data, so the range ends at the earliest track end. Chromium starts it at
// the earliest frame of the first media segment appended, which fills a
// small hole at the start of the tracks that begin later: the start lies
// between the earliest and the latest track start.
struct ExpectedRange {
  double earliest_start = 1e300;
  double latest_start = -1e300;
  double end = 1e300;
  double slack = 0;  // one frame or audio packet, plus rounding
};

ExpectedRange expected_range(const MuxJob& job) {
  ExpectedRange r;
  for (const auto& track : job.tracks) {
    const auto packets = job.packets_of(track.track_id);
    if (packets.empty()) continue;
    const Coverage c = coverage_of(track, packets);
    r.earliest_start = std::min(r.earliest_start, c.start);
    r.latest_start = std::max(r.latest_start, c.start);
    r.end = std::min(r.end, c.end);
    r.slack = std::max(r.slack, c.longest + kRounding);
  }
  return r;
}

std::string ranges_text(const std::vector<MseRange>& ranges) {
  std::string text;
  for (const auto& r : ranges) {
    text += " [" + std::to_string(r.start) + ", " + std::to_string(r.end) + ")";
  }
  return text.empty() ? " none" : text;
}

// ---- The test -------------------------------------------------------------------------

std::string errors_text(const MseOutcome& outcome) {
  std::string all;
  for (const auto& e : outcome.errors) all += "\n  " + e;
  return all;
}

void expect_buffered_without_a_gap(const MuxJob& job, const MseOutcome& outcome) {
  const std::string buffered = "buffered:" + ranges_text(outcome.buffered);
  ASSERT_EQ(outcome.buffered.size(), 1u) << buffered << errors_text(outcome);
  const MseRange& range = outcome.buffered.front();
  const ExpectedRange expected = expected_range(job);
  EXPECT_GE(range.start, expected.earliest_start - expected.slack) << buffered;
  EXPECT_LE(range.start, expected.latest_start + expected.slack) << buffered;
  EXPECT_NEAR(range.end, expected.end, expected.slack) << buffered;
}

void expect_playback_advanced(const MseOutcome& outcome) {
  ASSERT_TRUE(outcome.played_to) << "the page did not get to play" << errors_text(outcome);
  EXPECT_TRUE(outcome.ended || *outcome.played_to > kPlayTo)
      << "playback stopped at " << *outcome.played_to << errors_text(outcome);
}

TEST(MsePlaybackTest, ChromiumBuffersAndPlaysEveryRemuxWithoutAnError) {
  if (!chromium_available()) GTEST_SKIP() << "chromium is not on PATH";
  if (!ffmpeg_available()) GTEST_SKIP() << "ffmpeg/ffprobe not on PATH";
  TempDir dir;
  const PageRun run = run_page(dir);
  ASSERT_TRUE(run.outcomes) << run.outcomes.error();
  for (const MseCase& c : all_cases()) {
    SCOPED_TRACE(c.name);
    const auto made = run.remuxed.find(c.name);
    if (made == run.remuxed.end()) {
      std::cout << "[   NOTE   ] " << c.name << ": this machine cannot make the source\n";
      continue;
    }
    if (!made->second) {
      ADD_FAILURE() << made->second.error();
      continue;
    }
    const Remuxed& remuxed = *made->second;
    const auto found = run.outcomes->find(c.name);
    if (found == run.outcomes->end()) {
      ADD_FAILURE() << "the page reported nothing";
      continue;
    }
    const MseOutcome& outcome = found->second;
    if (!outcome.supported) {
      if (c.required) {
        ADD_FAILURE() << "MediaSource.isTypeSupported(" << remuxed.type << ") is false";
      }
      std::cout << "[   NOTE   ] " << c.name << ": this Chromium does not take " << remuxed.type
                << "\n";
      continue;
    }
    EXPECT_TRUE(outcome.errors.empty()) << remuxed.type << errors_text(outcome);
    expect_buffered_without_a_gap(remuxed.job, outcome);
    expect_playback_advanced(outcome);
  }
}

// RFC 4648's examples, which cover every padding case.
TEST(MsePageTest, Base64MatchesTheStandardsExamples) {
  const std::pair<std::string_view, std::string_view> kVectors[] = {{"", ""},
                                                                    {"f", "Zg=="},
                                                                    {"fo", "Zm8="},
                                                                    {"foo", "Zm9v"},
                                                                    {"foob", "Zm9vYg=="},
                                                                    {"fooba", "Zm9vYmE="},
                                                                    {"foobar", "Zm9vYmFy"}};
  for (auto [plain, encoded] : kVectors) {
    const auto* begin = reinterpret_cast<const std::uint8_t*>(plain.data());
    EXPECT_EQ(base64({begin, plain.size()}), encoded) << plain;
  }
  const std::uint8_t high[] = {0xFB, 0xFF, 0xBF};
  EXPECT_EQ(base64(high), "+/+/");
}

}  // namespace
}  // namespace vantorel::test
