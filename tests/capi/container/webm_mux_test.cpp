// The WebM variant of the generic muxer through its exported functions: the
// format choice, call order and statuses, and end to end against ffmpeg:
// ffmpeg encodes tiny WebM sources, its demuxer hands us their packets, we
// mux them again, and ffmpeg must read the result without a complaint into
// the same packets and the same decoded frames, while mkvmerge accepts the
// file.
#include <gtest/gtest.h>
#include <vantorel/container.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/opus_header.h"
#include "support/container_handles.h"
#include "support/ffmpeg.h"
#include "support/fmp4_remux.h"
#include "container/webm/webm_readback.h"

namespace vantorel::test {
namespace {

// Only the first this-many mismatching packets of a stream become separate failures; every
// mismatch is still counted.
constexpr int kMaxReported = 8;

// Asks for the WebM variant of the generic muxer. FormatOneWritesWebmAndOthersMp4 shows that the
// values 0 and 5 give the MP4 one instead.
MuxerPtr webm_muxer() {
  return MuxerPtr(vantorel_muxer_create_for_format(VANTOREL_MUXER_FORMAT_WEBM));
}

// A 48 kHz stereo Opus track. The default time base of 1/48000 makes pts count samples, and num
// and den can be overridden to hit the zero checks.
MuxTrack opus_track(std::uint32_t id, std::uint64_t num = 1, std::uint32_t den = 48000) {
  return MuxTrack{.track_id = id,
                  .codec = VANTOREL_CODEC_OPUS,
                  .video = false,
                  .time_base_num = num,
                  .time_base_den = den,
                  .sample_rate = 48000,
                  .channels = 2};
}

// A 64×48 VP9 track whose time base of 1/1000 counts milliseconds.
MuxTrack vp9_track(std::uint32_t id) {
  return MuxTrack{.track_id = id,
                  .codec = VANTOREL_CODEC_VP9,
                  .video = true,
                  .time_base_num = 1,
                  .time_base_den = 1000,
                  .width = 64,
                  .height = 48};
}

// Builds a packet whose dts equals its pts, with a single-byte payload unless another is given.
CopiedPacket packet(std::uint32_t track, std::int64_t pts, Bytes data = {0x11}) {
  return CopiedPacket{track, pts, pts, 0, 1, 0, std::move(data)};
}

// Collects every byte the muxer has ready. A failed poll fails the test, but the bytes gathered so
// far are still returned.
Bytes polled(vantorel_muxer* muxer) {
  Bytes out;
  auto result = poll_into(muxer, out);
  EXPECT_TRUE(result) << result.error();
  return out;
}

// ---- Formats, call order, statuses ------------------------------------------

TEST(WebmMuxApi, FormatOneWritesWebmAndOthersMp4) {
  MuxerPtr webm = webm_muxer();
  ASSERT_NE(webm, nullptr);
  ASSERT_EQ(add_track(webm.get(), opus_track(1)), VANTOREL_CONTAINER_OK);
  ASSERT_EQ(vantorel_muxer_begin(webm.get()), VANTOREL_CONTAINER_OK);
  // Begin alone must already have written the EBML header at the very start of the output.
  const Bytes header = polled(webm.get());
  ASSERT_GE(header.size(), kEbmlHeader.size());
  EXPECT_TRUE(std::equal(kEbmlHeader.begin(), kEbmlHeader.end(), header.begin()));
  // The MP4 begin writes nothing.
  for (std::uint32_t format : {0u, 5u}) {
    // Formats 0 and 5 both give a muxer whose begin writes nothing for polling to return.
    MuxerPtr mp4(vantorel_muxer_create_for_format(format));
    ASSERT_NE(mp4, nullptr);
    ASSERT_EQ(add_track(mp4.get(), opus_track(1)), VANTOREL_CONTAINER_OK);
    ASSERT_EQ(vantorel_muxer_begin(mp4.get()), VANTOREL_CONTAINER_OK);
    EXPECT_TRUE(polled(mp4.get()).empty()) << "format " << format;
  }
}

TEST(WebmMuxApi, CallsOutOfOrderGiveWrongState) {
  MuxerPtr muxer = webm_muxer();
  std::uint8_t* data = reinterpret_cast<std::uint8_t*>(1);
  std::size_t length = 1;
  // Before begin, poll, push and flush are all refused, and the sentinel data and length are there
  // to catch any write.
  EXPECT_EQ(vantorel_muxer_poll_bytes(muxer.get(), &data, &length), VANTOREL_CONTAINER_WRONG_STATE);
  EXPECT_EQ(push_packet(muxer.get(), packet(1, 0)), VANTOREL_CONTAINER_WRONG_STATE);
  EXPECT_EQ(vantorel_muxer_flush(muxer.get()), VANTOREL_CONTAINER_WRONG_STATE);
  ASSERT_EQ(add_track(muxer.get(), opus_track(1)), VANTOREL_CONTAINER_OK);
  ASSERT_EQ(vantorel_muxer_begin(muxer.get()), VANTOREL_CONTAINER_OK);
  // Begin runs only once, and no track can be added after it.
  EXPECT_EQ(vantorel_muxer_begin(muxer.get()), VANTOREL_CONTAINER_WRONG_STATE);
  EXPECT_EQ(add_track(muxer.get(), opus_track(2)), VANTOREL_CONTAINER_WRONG_STATE);
  // Argument checks still answer INVALID_ARGUMENT once the muxer has begun.
  EXPECT_EQ(vantorel_muxer_poll_bytes(muxer.get(), nullptr, &length),
            VANTOREL_CONTAINER_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_muxer_push_packet(muxer.get(), nullptr), VANTOREL_CONTAINER_INVALID_ARGUMENT);
}

TEST(WebmMuxApi, TrackStatuses) {
  // Copies a track and applies one change to the copy, so each case differs from a valid track in
  // a single field.
  const auto with = [](MuxTrack track, auto change) {
    change(track);
    return track;
  };
  // Codecs WebM can't carry give UNSUPPORTED_CODEC, and a track id of 0 or one already in use
  // gives WEBM_MUX_ERROR. A zero time-base part or a configuration over 16 MiB gives
  // INVALID_ARGUMENT, while 2 MiB is taken.
  const struct {
    const char* name;
    MuxTrack track;
    vantorel_container_status status;
  } kCases[] = {
      {"VP9 video", vp9_track(2), VANTOREL_CONTAINER_OK},
      {"H.264", with(vp9_track(2), [](MuxTrack& t) { t.codec = VANTOREL_CODEC_H264; }),
       VANTOREL_CONTAINER_UNSUPPORTED_CODEC},
      {"MP3", with(opus_track(2), [](MuxTrack& t) { t.codec = VANTOREL_CODEC_MP3; }),
       VANTOREL_CONTAINER_UNSUPPORTED_CODEC},
      {"raw video", with(vp9_track(2), [](MuxTrack& t) { t.codec = VANTOREL_CODEC_RAW_VIDEO; }),
       VANTOREL_CONTAINER_UNSUPPORTED_CODEC},
      {"codec outside the numbering", with(vp9_track(2), [](MuxTrack& t) { t.codec = 99; }),
       VANTOREL_CONTAINER_UNSUPPORTED_CODEC},
      {"track id 0", opus_track(0), VANTOREL_CONTAINER_WEBM_MUX_ERROR},
      {"track id in use", opus_track(1), VANTOREL_CONTAINER_WEBM_MUX_ERROR},
      {"zero numerator", opus_track(2, 0, 48000), VANTOREL_CONTAINER_INVALID_ARGUMENT},
      {"zero denominator", opus_track(2, 1, 0), VANTOREL_CONTAINER_INVALID_ARGUMENT},
      // Over MP4's 1 MiB bound, well inside WebM's.
      {"2 MiB configuration",
       with(opus_track(2), [](MuxTrack& t) { t.codec_config.resize(2 << 20); }),
       VANTOREL_CONTAINER_OK},
      {"configuration over 16 MiB",
       with(opus_track(2), [](MuxTrack& t) { t.codec_config.resize((16 << 20) + 1); }),
       VANTOREL_CONTAINER_INVALID_ARGUMENT},
  };
  // Each case gets a fresh muxer that already holds track 1. That is why "track id in use"
  // collides, and why the cases don't affect one another.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    MuxerPtr muxer = webm_muxer();
    ASSERT_EQ(add_track(muxer.get(), opus_track(1)), VANTOREL_CONTAINER_OK);
    EXPECT_EQ(add_track(muxer.get(), c.track), c.status);
  }
  MuxerPtr muxer = webm_muxer();
  // Every other field of the record is valid, so the refusal comes only from a size given without
  // a pointer.
  vantorel_track_config config = opus_track(1).record();
  config.codec_config_size = 3;  // with a NULL pointer
  EXPECT_EQ(vantorel_muxer_add_audio_track(muxer.get(), &config),
            VANTOREL_CONTAINER_INVALID_ARGUMENT);
}

// Packets of an unknown track give their own status and write nothing; an
// empty payload is a block of its own.
TEST(WebmMuxApi, PacketStatusesAndOutput) {
  MuxerPtr muxer = webm_muxer();
  ASSERT_EQ(add_track(muxer.get(), opus_track(1)), VANTOREL_CONTAINER_OK);
  ASSERT_EQ(vantorel_muxer_begin(muxer.get()), VANTOREL_CONTAINER_OK);
  // Drops the header, so later polls show only what the pushes produced.
  polled(muxer.get());
  // Track 2 was never added; the muxer refuses the packet and writes nothing for it.
  EXPECT_EQ(push_packet(muxer.get(), packet(2, 0)), VANTOREL_CONTAINER_NO_SUCH_TRACK);
  ASSERT_EQ(push_packet(muxer.get(), packet(1, 0, {})), VANTOREL_CONTAINER_OK);
  // One second at 1/48000. The read-back cluster lists it as 1000, so block times come out in
  // milliseconds.
  ASSERT_EQ(push_packet(muxer.get(), packet(1, 48000)), VANTOREL_CONTAINER_OK);
  EXPECT_TRUE(polled(muxer.get()).empty()) << "the Cluster is still open";
  // A second flush is accepted and adds no cluster, since only one is read back.
  ASSERT_EQ(vantorel_muxer_flush(muxer.get()), VANTOREL_CONTAINER_OK);
  ASSERT_EQ(vantorel_muxer_flush(muxer.get()), VANTOREL_CONTAINER_OK);
  const auto clusters = read_clusters(polled(muxer.get()));
  ASSERT_EQ(clusters.size(), 1u);
  EXPECT_EQ(clusters[0].times(), (std::vector<std::int64_t>{0, 1000}));
  ASSERT_EQ(clusters[0].blocks.size(), 2u);
  // With an empty payload the block body is 4 bytes, the header of a block of track 1 and nothing
  // more.
  EXPECT_EQ(clusters[0].blocks[0].body_size, 4u);
}

// ---- End to end against ffmpeg and mkvmerge ------------------------------------

std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
  // Concatenates the option lists in the order given, which is the order ffmpeg receives them.
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

struct E2eCase {
  const char* name;
  std::vector<std::string> video_codec;  // ffmpeg output options
  std::vector<std::string> audio_codec;
  std::vector<const char*> encoders;  // all needed
  // Packets from our own WebM demuxer instead of ffmpeg's, for the source
  // named without the "_ours" suffix.
  bool our_demuxer = false;
};

// Lets gtest show a case by its name in test output instead of as raw bytes.
void PrintTo(const E2eCase& c, std::ostream* os) { *os << c.name; }

// Both sources last 1.2 seconds; they are mapped as video and audio input in remux.
const std::vector<std::string> kVideoSource{"-f", "lavfi", "-i",
                                            "testsrc2=size=128x72:rate=30:duration=1.2"};
const std::vector<std::string> kAudioSource{"-f", "lavfi", "-i",
                                            "sine=frequency=440:sample_rate=48000:duration=1.2"};

// Each "_ours" case reuses the source file of the case named without the suffix and differs only
// in which demuxer supplies the packets.
const E2eCase kCases[] = {
    {"vp9_opus",
     {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-g", "10"},
     {"-c:a", "libopus", "-b:a", "24k"},
     {"libvpx-vp9", "libopus"}},
    {"vp8_vorbis",
     {"-c:v", "libvpx", "-deadline", "realtime", "-cpu-used", "8", "-g", "10"},
     {"-c:a", "libvorbis", "-q:a", "1"},
     {"libvpx", "libvorbis"}},
    {"av1_opus",
     {"-c:v", "libaom-av1", "-cpu-used", "8", "-usage", "realtime", "-g", "10"},
     {"-c:a", "libopus", "-b:a", "24k", "-ac", "1"},
     {"libaom-av1", "libopus"}},
    {"vp9_opus_ours",
     {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-g", "10"},
     {"-c:a", "libopus", "-b:a", "24k"},
     {"libvpx-vp9", "libopus"},
     true},
    {"vp8_vorbis_ours",
     {"-c:v", "libvpx", "-deadline", "realtime", "-cpu-used", "8", "-g", "10"},
     {"-c:a", "libvorbis", "-q:a", "1"},
     {"libvpx", "libvorbis"},
     true},
};

// In this order the streams become track ids 1 and 2 in job_for, and index s maps to track s + 1
// in the tests.
const std::vector<const char*> kStreams{"v:0", "a:0"};

// The CodecPrivate of the source's track of `type` (1 video, 2 audio).
std::optional<Bytes> source_codec_private(const Bytes& file, std::uint64_t type) {
  // Walks three levels of elements. The first entry whose 0x83 child equals `type` wins; such an
  // entry without a 0x63A2 child gives empty bytes, and nullopt means that no entry matched.
  for (const Element& top : read_elements(file)) {
    if (top.id != 0x18538067) continue;
    for (const Element& level1 : read_elements(top.body)) {
      if (level1.id != 0x1654AE6B) continue;
      for (const Element& entry : read_elements(level1.body)) {
        const auto track_type = find_child(entry.body, 0x83);
        if (!track_type || read_uint(*track_type) != type) continue;
        const auto codec_private = find_child(entry.body, 0x63A2);
        return codec_private ? Bytes(codec_private->begin(), codec_private->end()) : Bytes{};
      }
    }
  }
  return std::nullopt;
}

// Opus timestamps in this library keep the pre-skip in: the WebM muxer writes
// it as the track's CodecDelay, which players (ffprobe too) take off every
// timestamp of the track. The delay in the track's time base, rounded as
// ffmpeg rounds it; 0 for a track without an OpusHead.
std::int64_t codec_delay(const MuxTrack& track) {
  // Only Opus tracks with a readable OpusHead have a delay. For example, a pre-skip of 312 at a
  // 48000 decode rate in a 1/1000 time base gives llround(6.5) = 7.
  if (track.codec != VANTOREL_CODEC_OPUS) return 0;
  const std::optional<OpusHeader> head = parse_opus_head(track.codec_config);
  if (!head) return 0;
  return std::llround(head->pre_skip / double(kOpusDecodeRate) * double(track.time_base_den) /
                      double(track.time_base_num));
}

// Builds the list of tracks and packets to push, either from the library's own WebM demuxer or
// from ffmpeg's packets of each stream.
std::expected<MuxJob, std::string> job_for(const std::filesystem::path& source,
                                           const TempDir& dir, bool our_demuxer) {
  if (our_demuxer) {
    auto file = read_file(source);
    if (!file) return std::unexpected(file.error());
    return demux_job(*file, VANTOREL_DEMUXER_FORMAT_WEBM);
  }
  auto probe = ffprobe_report(source, kTrackStreamFields);
  if (!probe) return std::unexpected(probe.error());
  auto file = read_file(source);
  if (!file) return std::unexpected(file.error());
  std::vector<FfmpegTrack> tracks;
  for (std::size_t i = 0; i < kStreams.size(); ++i) {
    // Track ids are WebM track numbers, which start at 1.
    auto track = ffmpeg_track(source, *probe, dir, kStreams[i], static_cast<std::uint32_t>(i + 1));
    if (!track) return std::unexpected(track.error());
    // The codec configuration is taken straight from the source file's track entry, so the output
    // carries the same bytes.
    auto codec_private = source_codec_private(*file, track->track.video ? 1 : 2);
    if (!codec_private) return std::unexpected("the source has no such TrackEntry");
    track->track.codec_config = std::move(*codec_private);
    // ffmpeg hands out Opus times with the pre-skip taken off already.
    const std::int64_t delay = codec_delay(track->track);
    for (CopiedPacket& p : track->packets) {
      p.pts += delay;
      p.dts += delay;
    }
    tracks.push_back(std::move(*track));
  }
  // Merges the per-track packet lists into the single push order the job holds.
  return interleave(std::move(tracks));
}

std::string status_text(const char* call, vantorel_container_status status) {
  // The status is printed as its number, so a failure names the call and the code it gave.
  return std::string(call) + " gave status " + std::to_string(status);
}

// Runs the required call order: add every track, begin, push each packet, flush, and poll. The
// first step that fails ends the run, and its error names the call.
std::expected<Bytes, std::string> mux_webm(const MuxJob& job, Polling polling) {
  MuxerPtr muxer = webm_muxer();
  if (!muxer) return std::unexpected("no WebM muxer");
  for (const auto& track : job.tracks) {
    if (auto status = add_track(muxer.get(), track); status != VANTOREL_CONTAINER_OK) {
      return std::unexpected(status_text("add_track", status));
    }
  }
  if (auto status = vantorel_muxer_begin(muxer.get()); status != VANTOREL_CONTAINER_OK) {
    return std::unexpected(status_text("begin", status));
  }
  Bytes out;
  for (const auto& p : job.packets) {
    if (auto status = push_packet(muxer.get(), p); status != VANTOREL_CONTAINER_OK) {
      return std::unexpected(status_text("push_packet", status));
    }
    // With kOnceAtEnd the bytes stay inside the muxer until the final poll;
    // PollingOnceGivesTheSameBytes checks that both ways produce the same file.
    if (polling == Polling::kAfterEveryPush) {
      if (auto polled_now = poll_into(muxer.get(), out); !polled_now) {
        return std::unexpected(polled_now.error());
      }
    }
  }
  if (auto status = vantorel_muxer_flush(muxer.get()); status != VANTOREL_CONTAINER_OK) {
    return std::unexpected(status_text("flush", status));
  }
  if (auto polled_now = poll_into(muxer.get(), out); !polled_now) {
    return std::unexpected(polled_now.error());
  }
  return out;
}

struct Remuxed {
  std::filesystem::path source;
  MuxJob job;
  Bytes bytes;
  std::filesystem::path output;
};

std::expected<Remuxed, std::string> remux(const E2eCase& c) {
  // The directory is static, so the output files outlive this call; later tests read them through
  // the paths kept in Remuxed.
  static TempDir dir;
  std::string source_name(c.name);
  // Strips "_ours" so this case asks ffmpeg for the same source file as its base case.
  if (c.our_demuxer) source_name.erase(source_name.rfind("_ours"));
  const auto& source =
      made_by_ffmpeg(source_name + ".webm", join({kVideoSource,
                                                          kAudioSource,
                                                          {"-map", "0:v", "-map", "1:a"},
                                                          c.video_codec,
                                                          c.audio_codec}));
  if (!source) return std::unexpected(source.error());
  // The output is named after the case itself, so a base case and its "_ours" twin write different
  // files.
  Remuxed run{*source, {}, {}, dir.file(std::string(c.name) + "_out.webm")};
  auto job = job_for(run.source, dir, c.our_demuxer);
  if (!job) return std::unexpected(job.error());
  run.job = std::move(*job);
  auto bytes = mux_webm(run.job, Polling::kAfterEveryPush);
  if (!bytes) return std::unexpected(bytes.error());
  run.bytes = std::move(*bytes);
  if (auto written = write_file(run.output, run.bytes); !written) {
    return std::unexpected(written.error());
  }
  return run;
}

// Each case is remuxed once per process, on first use.
const std::expected<Remuxed, std::string>& remuxed(const E2eCase& c) {
  // Failures are cached as well, so a broken case fails each of its tests with the same error
  // without being remuxed again.
  static std::map<std::string, std::expected<Remuxed, std::string>> runs;
  if (auto found = runs.find(c.name); found != runs.end()) return found->second;
  return runs.emplace(c.name, remux(c)).first->second;
}

class WebmMuxFfmpegTest : public ::testing::TestWithParam<E2eCase> {
 protected:
  void SetUp() override {
    // Skips before remuxed() runs, so a missing tool or encoder never produces a cached failure.
    if (!ffmpeg_available()) GTEST_SKIP() << "ffmpeg/ffprobe not on PATH";
    for (const char* encoder : GetParam().encoders) {
      if (!ffmpeg_has_encoder(encoder)) GTEST_SKIP() << "this ffmpeg has no " << encoder;
    }
    const auto& made = remuxed(GetParam());
    ASSERT_TRUE(made) << made.error();
    // The pointer refers into the static map, whose entries stay in place while other cases are
    // added.
    run_ = &*made;
  }

  const Remuxed* run_ = nullptr;
};

TEST_P(WebmMuxFfmpegTest, FfmpegReadsTheOutputSilently) {
  auto ran = ffmpeg_read_through(run_->output);
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(ran->exit_code, 0);
  // Reading through must succeed and print nothing on stderr, not even a warning.
  EXPECT_EQ(ran->err, "");
}

// One row of ffprobe's packet table, timestamps moved back by `shift`.
std::string packet_row(const ProbedPacket& p, std::int64_t shift = 0) {
  const auto time = [&](const std::optional<std::int64_t>& t) {
    return t ? std::to_string(*t - shift) : std::string("N/A");
  };
  std::ostringstream row;
  row << "pts " << time(p.pts) << " dts " << time(p.dts) << " duration " << p.duration << " size "
      << p.size << " flags " << p.flags << " md5 " << p.md5;
  return row.str();
}

// ffprobe lists the same packets, stream by stream, as for the source. The
// packets ffmpeg copies out of the source come with every time moved by one
// constant (ffmpeg lifts negative times when it writes them out); ours must
// carry exactly the times pushed, so they differ from the source's by that
// same constant in every stream.
TEST_P(WebmMuxFfmpegTest, PacketTableEqualsTheSources) {
  auto theirs = ffprobe_report(run_->source, kTrackStreamFields);
  auto ours = ffprobe_report(run_->output, kTrackStreamFields);
  ASSERT_TRUE(theirs) << theirs.error();
  ASSERT_TRUE(ours) << ours.error();
  std::optional<std::int64_t> shift;
  for (std::size_t s = 0; s < kStreams.size(); ++s) {
    SCOPED_TRACE(kStreams[s]);
    const auto source_index = stream_index(*theirs, kStreams[s]);
    const auto output_index = stream_index(*ours, kStreams[s]);
    ASSERT_TRUE(source_index && output_index);
    const auto a = packets_of_stream(*ours, *output_index);
    const auto b = packets_of_stream(*theirs, *source_index);
    const auto pushed = run_->job.packets_of(static_cast<std::uint32_t>(s + 1));
    ASSERT_EQ(a.size(), b.size());
    ASSERT_EQ(a.size(), pushed.size());
    ASSERT_FALSE(a.empty());
    ASSERT_TRUE(b.front()->pts);
    // The shift comes from the first packet of the first stream, and every later packet in both
    // streams must match with that same value.
    if (!shift) shift = pushed.front().pts - *b.front()->pts;
    const std::int64_t delay = codec_delay(*run_->job.track(static_cast<std::uint32_t>(s + 1)));
    int mismatches = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
      const std::string mine = packet_row(*a[i], *shift);
      const std::string source = packet_row(*b[i]);
      // ffprobe must show each of our packets at its pushed pts less the track's codec delay; a
      // difference here with equal rows would still count as a mismatch.
      const bool exact = a[i]->pts == pushed[i].pts - delay;
      if ((mine != source || !exact) && mismatches++ < kMaxReported) {
        ADD_FAILURE() << "packet " << i << ", pushed at " << pushed[i].pts << ":\n  ours   " << mine
                      << "\n  source " << source;
      }
    }
    EXPECT_EQ(mismatches, 0);
  }
}

TEST_P(WebmMuxFfmpegTest, DecodedFramesEqualTheSources) {
  // Each result holds one frame hash list per entry of kStreams, in the same order.
  auto source = decode_streams(run_->source, kStreams);
  auto output = decode_streams(run_->output, kStreams);
  ASSERT_TRUE(source) << source.error();
  ASSERT_TRUE(output) << output.error();
  // The source must decode cleanly first, so that a failure here points at our file rather than at
  // ffmpeg's encoding.
  ASSERT_EQ(source->errors, "") << "the source itself does not decode cleanly";
  EXPECT_EQ(output->errors, "");
  for (std::size_t i = 0; i < kStreams.size(); ++i) {
    SCOPED_TRACE(kStreams[i]);
    ASSERT_FALSE(source->hashes[i].empty());
    EXPECT_EQ(output->hashes[i], source->hashes[i]);
  }
}

bool mkvmerge_available() {
  // mkvmerge is probed once per process; any failure to run or a nonzero exit counts as not
  // installed.
  static const bool available = [] {
    const std::vector<std::string> args{"--version"};
    auto ran = run_tool("mkvmerge", args);
    return ran && ran->exit_code == 0;
  }();
  return available;
}

// The warnings of mkvmerge's JSON report, one string each.
std::vector<std::string> mkvmerge_warnings(const std::string& report) {
  std::vector<std::string> warnings;
  // Takes the text from the key up to the first ']', drops the key's own line, and keeps every
  // line with a quote. A report reading "warnings": [] yields nothing, since the key line is all
  // there is.
  const std::size_t start = report.find("\"warnings\": [");
  if (start == std::string::npos) return warnings;
  std::istringstream lines(report.substr(start, report.find(']', start) - start));
  std::string line;
  std::getline(lines, line);  // the key itself
  while (std::getline(lines, line)) {
    if (line.find('"') != std::string::npos) warnings.push_back(line);
  }
  return warnings;
}

// mkvmerge finds no error. Its only warnings are for the TrackUID the file
// leaves out on purpose (the header carries no UIDs, no tags refer to them).
TEST_P(WebmMuxFfmpegTest, MkvmergeReportsNoErrors) {
  if (!mkvmerge_available()) GTEST_SKIP() << "mkvmerge (mkvtoolnix) is not installed";
  const std::vector<std::string> args{"-J", run_->output.string()};
  auto ran = run_tool("mkvmerge", args);
  ASSERT_TRUE(ran) << ran.error();
  // Only exit code 2 fails here; warnings are judged one by one below.
  EXPECT_NE(ran->exit_code, 2) << ran->out << ran->err;
  for (const char* expected : {"\"errors\": []", "\"recognized\": true", "\"supported\": true",
                               "\"type\": \"video\"", "\"type\": \"audio\""}) {
    EXPECT_NE(ran->out.find(expected), std::string::npos) << expected << " in\n" << ran->out;
  }
  for (const std::string& warning : mkvmerge_warnings(ran->out)) {
    EXPECT_NE(warning.find("missing its track UID"), std::string::npos) << warning;
  }
}

// Polling after every push and polling once at the end hand out the same
// bytes; every Cluster holds at most 32 blocks.
TEST_P(WebmMuxFfmpegTest, PollingOnceGivesTheSameBytes) {
  // The same job is muxed again with a single poll at the end and compared to the bytes polled
  // after every push.
  auto once = mux_webm(run_->job, Polling::kOnceAtEnd);
  ASSERT_TRUE(once) << once.error();
  EXPECT_TRUE(*once == run_->bytes) << once->size() << " bytes vs " << run_->bytes.size();
  const Written written = read_written(run_->bytes);
  // Nothing but the EBML header and the Segment's start comes before the Segment's contents.
  EXPECT_EQ(written.before_segment.size(), kEbmlHeader.size() + kSegmentStart.size());
  std::size_t blocks = 0;
  for (const Cluster& cluster : written.clusters) {
    EXPECT_LE(cluster.blocks.size(), 32u);
    blocks += cluster.blocks.size();
  }
  // Each pushed packet is exactly one block, and no packet is dropped or split.
  EXPECT_EQ(blocks, run_->job.packets.size());
}

// Each instantiated test is named after its case, such as vp9_opus_ours.
INSTANTIATE_TEST_SUITE_P(Sources, WebmMuxFfmpegTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantorel::test
