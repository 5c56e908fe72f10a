// The MPEG-TS muxer, driven through the C interface, checked with ffmpeg as
// the independent reader: ffmpeg encodes short sources into transport
// streams (one access unit per PES), its demuxer hands us their access units
// (Annex B video, ADTS or MP3 frames), we mux them again on other PIDs, and
// ffmpeg must read our stream without a word of warning into the same packet
// table and the same decoded frames.
#include <gtest/gtest.h>
#include <vantorel/container.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <map>
#include <numeric>
#include <ostream>
#include <string>
#include <vector>

#include "support/container_handles.h"
#include "support/ffmpeg.h"
#include "support/made_once.h"

namespace vantorel::test {
namespace {

constexpr uint16_t kPmtPid = 0x0020;
constexpr uint16_t kVideoPid = 0x0044;
constexpr uint16_t kAudioPid = 0x1FFE;

struct MuxCase {
  const char* name;
  vantorel_codec video;
  vantorel_codec audio;
  std::vector<std::string> encode;  // the codec options of the ffmpeg run
};

void PrintTo(const MuxCase& c, std::ostream* os) { *os << c.name; }

const MuxCase kCases[] = {
    {"H264Aac",
     VANTOREL_CODEC_H264,
     VANTOREL_CODEC_AAC,
     {"-c:v", "libx264", "-preset", "ultrafast", "-bf", "2", "-g", "10", "-pix_fmt", "yuv420p",
      "-c:a", "aac", "-b:a", "64k"}},
    {"HevcMp3",
     VANTOREL_CODEC_HEVC,
     VANTOREL_CODEC_MP3,
     {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
      "log-level=error:keyint=10:bframes=2", "-pix_fmt", "yuv420p", "-c:a", "libmp3lame", "-b:a",
      "64k"}},
};

// One access unit of the source: its probed row and its bytes.
struct Unit {
  ProbedPacket probed;
  Bytes data;
};

struct Source {
  std::filesystem::path path;
  std::vector<Unit> units;              // in the order ffprobe lists them
  std::vector<std::size_t> file_order;  // indexes into units, by position in the file
  std::vector<std::map<std::string, std::string>> streams;
};

std::string describe(const ProbedPacket& p) {
  auto text = [](const std::optional<int64_t>& t) { return t ? std::to_string(*t) : "N/A"; };
  return "stream " + std::to_string(p.stream_index) + " pts " + text(p.pts) + " dts " +
         text(p.dts) + " size " + std::to_string(p.size) + " flags " + p.flags + " md5 " + p.md5;
}

constexpr const char* kStreamFields =
    "index,codec_type,codec_name,profile,width,height,sample_rate,channels";

std::expected<Source, std::string> make_source(const MuxCase& c, const TempDir& dir) {
  Source source;
  source.path = dir.file(std::string(c.name) + ".ts");
  std::vector<std::string> args{
      "-f",   "lavfi", "-i",   "testsrc=size=128x72:rate=25:duration=1.2",
      "-f",   "lavfi", "-i",   "sine=frequency=440:sample_rate=48000:duration=1.2",
      "-map", "0:v",   "-map", "1:a"};
  args.insert(args.end(), c.encode.begin(), c.encode.end());
  // One access unit per PES, as our muxer writes them.
  args.insert(args.end(), {"-pes_payload_size", "0", "-f", "mpegts", source.path.string()});
  if (auto ran = run_ffmpeg(args); !ran) return std::unexpected(ran.error());

  auto report = ffprobe_report(source.path, kStreamFields);
  if (!report) return std::unexpected(report.error());
  source.streams = std::move(report->streams);
  auto video = ffmpeg_packets(source.path, dir, "0:v:0");
  if (!video) return std::unexpected(video.error());
  auto audio = ffmpeg_packets(source.path, dir, "0:a:0");
  if (!audio) return std::unexpected(audio.error());

  // The probe gives the order, times and flags; ffmpeg's copy gives the
  // bytes, matched up per stream by position and checked by MD5.
  std::size_t next[2] = {0, 0};
  for (const ProbedPacket& probed : report->packets) {
    const auto& stream = probed.stream_index == 0 ? video->packets : audio->packets;
    std::size_t& at = next[probed.stream_index == 0 ? 0 : 1];
    if (at >= stream.size()) return std::unexpected("more probed packets than copied ones");
    if (md5_hex(stream[at].data) != probed.md5) {
      return std::unexpected("copied packet does not match " + describe(probed));
    }
    source.units.push_back({probed, stream[at++].data});
  }
  if (next[0] != video->packets.size() || next[1] != audio->packets.size()) {
    return std::unexpected("more copied packets than probed ones");
  }
  // ffprobe lists a packet when ffmpeg's reader has finished it, which for
  // video is when the next one starts; the file holds them in mux order.
  source.file_order.resize(source.units.size());
  std::iota(source.file_order.begin(), source.file_order.end(), std::size_t{0});
  std::ranges::stable_sort(source.file_order, {},
                           [&](std::size_t i) { return source.units[i].probed.pos; });
  return source;
}

void append_handed_out(Bytes& out, uint8_t* data, size_t length) {
  if (data != nullptr) out.insert(out.end(), data, data + length);
  vantorel_buffer_free(data, length);
}

class TsMuxerFfmpegTest : public ::testing::TestWithParam<MuxCase> {
 protected:
  void SetUp() override {
    if (!ffmpeg_available()) GTEST_SKIP() << "ffmpeg/ffprobe not on PATH";
    const auto& source = made_once<make_source>(GetParam());
    ASSERT_TRUE(source) << source.error();
    source_ = &*source;
    ASSERT_FALSE(source_->units.empty());
  }

  // Muxes every access unit of the source in its file order, with the tables in
  // front of the stream and again before every video keyframe.
  Bytes mux(bool always_dts) const {
    Bytes out;
    const vantorel_ts_stream streams[] = {{kVideoPid, {}, GetParam().video},
                                          {kAudioPid, {}, GetParam().audio}};
    TsMuxerPtr muxer(vantorel_ts_muxer_create(1, kPmtPid, streams, 2));
    if (!muxer) {
      ADD_FAILURE() << "vantorel_ts_muxer_create returned NULL";
      return out;
    }
    uint8_t* data = nullptr;
    size_t length = 0;
    for (std::size_t i = 0; i < source_->units.size(); ++i) {
      const Unit& unit = source_->units[source_->file_order[i]];
      const ProbedPacket& p = unit.probed;
      const bool video = p.stream_index == 0;
      if (i == 0 || (video && p.keyframe())) {
        EXPECT_EQ(vantorel_ts_muxer_write_pat_pmt(muxer.get(), &data, &length),
                  VANTOREL_CONTAINER_OK);
        EXPECT_EQ(length, 376u);
        append_handed_out(out, data, length);
      }
      if (!p.pts || !p.dts) {
        ADD_FAILURE() << "source packet without times: " << describe(p);
        return out;
      }
      const bool has_dts = always_dts || *p.dts != *p.pts;
      EXPECT_EQ(vantorel_ts_muxer_write_access_unit(
                    muxer.get(), video ? kVideoPid : kAudioPid, unit.data.data(), unit.data.size(),
                    static_cast<uint64_t>(*p.pts), has_dts, static_cast<uint64_t>(*p.dts),
                    p.keyframe(), &data, &length),
                VANTOREL_CONTAINER_OK)
          << describe(p);
      EXPECT_EQ(length % 188, 0u);
      EXPECT_GE(length, unit.data.size() + 14);
      append_handed_out(out, data, length);
    }
    return out;
  }

  void expect_ffmpeg_reads_like_source(const Bytes& ours) const {
    const auto path = dir_.file("ours.ts");
    auto written = write_file(path, ours);
    ASSERT_TRUE(written) << written.error();

    // ffmpeg reads and decodes the whole stream without a warning.
    const std::vector<std::string> args{"-hide_banner", "-nostdin", "-v",   "warning", "-i",
                                        path.string(),  "-f",       "null", "-"};
    auto ran = run_tool("ffmpeg", args);
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(ran->exit_code, 0);
    EXPECT_EQ(ran->err, "");

    auto report = ffprobe_report(path, kStreamFields);
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->streams, source_->streams);
    ASSERT_EQ(report->packets.size(), source_->units.size());
    // Rows are compared in file order: ffprobe lists a packet when ffmpeg's
    // reader finishes it, which for video depends on whether the PES states
    // its length (ours do, ffmpeg's muxer leaves video PES unbounded).
    std::vector<ProbedPacket> mine = report->packets;
    std::ranges::stable_sort(mine, {}, &ProbedPacket::pos);
    int mismatches = 0;
    for (std::size_t i = 0; i < mine.size() && mismatches < 8; ++i) {
      const ProbedPacket& theirs = source_->units[source_->file_order[i]].probed;
      const ProbedPacket& ours = mine[i];
      const bool same = ours.stream_index == theirs.stream_index && ours.pts == theirs.pts &&
                        ours.dts == theirs.dts && ours.size == theirs.size &&
                        ours.md5 == theirs.md5 && ours.flags == theirs.flags;
      if (!same) {
        ++mismatches;
        ADD_FAILURE() << "packet " << i << " in file order: ours " << describe(ours) << ", source "
                      << describe(theirs);
      }
    }

    for (const char* stream : {"0:v:0", "0:a:0"}) {
      SCOPED_TRACE(stream);
      auto decoded = ffmpeg_decode(path, stream);
      ASSERT_TRUE(decoded) << decoded.error();
      EXPECT_EQ(decoded->errors, "");
      auto reference = ffmpeg_decode(source_->path, stream);
      ASSERT_TRUE(reference) << reference.error();
      ASSERT_EQ(reference->errors, "");
      EXPECT_FALSE(decoded->frames.empty());
      EXPECT_EQ(decoded->frames, reference->frames) << "decoded frames differ";
    }
  }

  TempDir dir_;
  const Source* source_ = nullptr;
};

TEST_P(TsMuxerFfmpegTest, FfmpegReadsTheSourcesPacketsAndFrames) {
  expect_ffmpeg_reads_like_source(mux(false));
}

TEST_P(TsMuxerFfmpegTest, ADtsEqualToThePtsReadsTheSame) {
  expect_ffmpeg_reads_like_source(mux(true));
}

// The largest program the muxer accepts: its PMT fills one packet, and
// ffmpeg finds every stream on its PID.
TEST(TsMuxerFfmpegProgram, LargestProgramIsReadWhole) {
  if (!ffmpeg_available()) GTEST_SKIP() << "ffmpeg/ffprobe not on PATH";
  const auto& source = made_once<make_source>(kCases[0]);
  ASSERT_TRUE(source) << source.error();
  std::vector<const Unit*> frames;  // a few ADTS frames of the source
  for (const Unit& unit : source->units) {
    if (unit.probed.stream_index == 1 && frames.size() < 6) frames.push_back(&unit);
  }
  ASSERT_EQ(frames.size(), 6u);

  std::vector<vantorel_ts_stream> streams;
  for (uint16_t i = 0; i < VANTOREL_TS_MAX_STREAMS; ++i) {
    streams.push_back({uint16_t(0x100 + i), {}, VANTOREL_CODEC_AAC});
  }
  TsMuxerPtr muxer(vantorel_ts_muxer_create(1, kPmtPid, streams.data(), streams.size()));
  ASSERT_NE(muxer, nullptr);
  Bytes out;
  uint8_t* data = nullptr;
  size_t length = 0;
  ASSERT_EQ(vantorel_ts_muxer_write_pat_pmt(muxer.get(), &data, &length), VANTOREL_CONTAINER_OK);
  append_handed_out(out, data, length);
  for (const Unit* frame : frames) {
    for (const auto& stream : streams) {
      ASSERT_EQ(vantorel_ts_muxer_write_access_unit(
                    muxer.get(), stream.pid, frame->data.data(), frame->data.size(),
                    static_cast<uint64_t>(*frame->probed.pts), false, 0, true, &data, &length),
                VANTOREL_CONTAINER_OK);
      append_handed_out(out, data, length);
    }
  }
  TempDir dir;
  const auto path = dir.file("program.ts");
  ASSERT_TRUE(write_file(path, out));

  const std::vector<std::string> args{"-hide_banner", "-nostdin",    "-v",   "warning",
                                      "-i",           path.string(), "-map", "0",
                                      "-f",           "null",        "-"};
  auto ran = run_tool("ffmpeg", args);
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(ran->exit_code, 0);
  EXPECT_EQ(ran->err, "");
  auto probed = ffprobe_streams(path, "id,codec_name");
  ASSERT_TRUE(probed) << probed.error();
  ASSERT_EQ(probed->size(), streams.size());
  for (std::size_t i = 0; i < streams.size(); ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "0x%x", streams[i].pid);
    EXPECT_EQ((*probed)[i].at("id"), id);
    EXPECT_EQ((*probed)[i].at("codec_name"), "aac");
  }
  auto packets = ffprobe_packets(path);
  ASSERT_TRUE(packets) << packets.error();
  EXPECT_EQ(packets->size(), frames.size() * streams.size());
}

INSTANTIATE_TEST_SUITE_P(Encodings, TsMuxerFfmpegTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantorel::test
