// The MPEG-TS demuxer through its C functions against ffmpeg: ffmpeg encodes
// short transport streams (one PES per access unit) and ffprobe says what
// every packet of every PID is; our packets, with the last PES of each PID
// taken from finish, must agree in timing, size, bytes and keyframes however
// the input is chunked.
#include <gtest/gtest.h>
#include <vantorel/container.h>

#include <algorithm>
#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "support/copied_packet.h"
#include "support/family_demux.h"
#include "support/ffmpeg.h"
#include "support/made_once.h"

namespace vantorel::test {
namespace {

struct TsCase {
  const char* name;
  const char* video_encoder;
  const char* audio_encoder;
  int sample_rate;
  uint32_t video_codec;
  uint32_t audio_codec;
};

void PrintTo(const TsCase& c, std::ostream* os) { *os << c.name; }

constexpr TsCase kCases[] = {
    {"H264Aac", "libx264", "aac", 48000, VANTOREL_CODEC_H264, VANTOREL_CODEC_AAC},
    {"HevcMp3", "libx265", "libmp3lame", 44100, VANTOREL_CODEC_HEVC, VANTOREL_CODEC_MP3},
};

struct Made {
  Bytes bytes;
  ProbeReport probe;
};

std::expected<Made, std::string> make_stream(const TsCase& c, const TempDir& dir) {
  const auto path = dir.file(std::string(c.name) + ".ts");
  const std::vector<std::string> args{
      "-f",
      "lavfi",
      "-i",
      "testsrc=size=192x108:rate=25:duration=1.6",
      "-f",
      "lavfi",
      "-i",
      "sine=frequency=440:duration=1.6:sample_rate=" + std::to_string(c.sample_rate),
      "-c:v",
      c.video_encoder,
      "-bf",
      "2",
      "-g",
      "12",
      "-x265-params",
      "log-level=error",
      "-c:a",
      c.audio_encoder,
      "-pes_payload_size",
      "0",
      "-f",
      "mpegts",
      path.string()};
  std::vector<std::string> used;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // The x265 options mean nothing to x264.
    if (args[i] == "-x265-params" && std::string(c.video_encoder) != "libx265") {
      ++i;
      continue;
    }
    used.push_back(args[i]);
  }
  if (auto ran = run_ffmpeg(used); !ran) return std::unexpected(ran.error());
  Made made;
  auto bytes = read_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  made.bytes = std::move(*bytes);
  auto probe = ffprobe_report(path, "index,id,codec_name");
  if (!probe) return std::unexpected(probe.error());
  made.probe = std::move(*probe);
  return made;
}

// Every packet per PID, polled after each push of `chunk` bytes, then the
// ones finish hands out, each marked as such.
struct Demuxed {
  std::map<uint32_t, std::vector<CopiedPacket>> by_pid;
  std::map<uint32_t, std::size_t> from_finish;  // per PID: how many came from finish
  std::vector<CopiedStream> streams;
};

Demuxed demux(std::span<const uint8_t> input, std::size_t chunk) {
  DemuxedInput run = demux_in_chunks(kTsDemuxer, input, chunk);
  Demuxed out{packets_by_track(run), {}, std::move(run.streams)};
  for (const auto& packet : run.finished) ++out.from_finish[packet.track_id];
  return out;
}

// ffmpeg's HEVC parser (which ffprobe runs over transport streams) ends each
// access unit after the first zero of the next one's four-byte start code.
// Our packets are the PES payloads as they are; this moves those zeros the
// same way, so that the bytes can be compared one for one.
std::vector<CopiedPacket> as_ffmpeg_hevc_parser_splits(std::vector<CopiedPacket> packets) {
  for (std::size_t i = 1; i < packets.size(); ++i) {
    Bytes& data = packets[i].data;
    if (data.size() < 4 || data[0] != 0 || data[1] != 0 || data[2] != 0 || data[3] != 1) continue;
    packets[i - 1].data.push_back(0);
    data.erase(data.begin());
  }
  return packets;
}

class TsDemuxerFfmpegTest : public ::testing::TestWithParam<TsCase> {
 protected:
  void SetUp() override {
    if (!ffmpeg_available()) GTEST_SKIP() << "ffmpeg/ffprobe not on PATH";
    if (!ffmpeg_has_encoder(GetParam().video_encoder) ||
        !ffmpeg_has_encoder(GetParam().audio_encoder)) {
      GTEST_SKIP() << "encoder missing";
    }
    const auto& made = made_once<make_stream>(GetParam());
    ASSERT_TRUE(made) << made.error();
    made_ = &*made;
    ASSERT_EQ(made_->probe.streams.size(), 2u);
  }

  // The PID of ffprobe's stream `index` (its "id", written as hex).
  uint32_t pid_of(int index) const {
    return static_cast<uint32_t>(
        std::stoul(made_->probe.streams.at(static_cast<std::size_t>(index)).at("id"), nullptr, 16));
  }

  const Made* made_ = nullptr;
};

TEST_P(TsDemuxerFfmpegTest, PacketsAgreeWithFfprobeWhateverTheChunking) {
  const TsCase& c = GetParam();
  for (std::size_t chunk : {std::size_t{1}, std::size_t{188}, made_->bytes.size()}) {
    SCOPED_TRACE("pushing " + std::to_string(chunk) + " bytes at a time");
    Demuxed run = demux(made_->bytes, chunk);

    ASSERT_EQ(run.streams.size(), 2u);
    EXPECT_EQ(run.streams[0].track_id, pid_of(0));
    EXPECT_EQ(run.streams[0].codec, c.video_codec);
    EXPECT_EQ(run.streams[0].is_video, 1);
    EXPECT_EQ(run.streams[1].track_id, pid_of(1));
    EXPECT_EQ(run.streams[1].codec, c.audio_codec);
    EXPECT_EQ(run.streams[1].is_video, 0);
    for (const auto& info : run.streams) {
      EXPECT_EQ(info.time_base_num, 1u);
      EXPECT_EQ(info.time_base_den, 90000u);
    }

    for (int index = 0; index < 2; ++index) {
      const uint32_t pid = pid_of(index);
      SCOPED_TRACE("PID " + std::to_string(pid));
      std::vector<const ProbedPacket*> theirs;
      for (const auto& p : made_->probe.packets) {
        if (p.stream_index == index) theirs.push_back(&p);
      }
      const auto ours = c.video_codec == VANTOREL_CODEC_HEVC && index == 0
                            ? as_ffmpeg_hevc_parser_splits(run.by_pid[pid])
                            : run.by_pid[pid];
      ASSERT_GT(theirs.size(), 10u);
      ASSERT_EQ(ours.size(), theirs.size());
      EXPECT_EQ(run.from_finish[pid], 1u);
      std::size_t keyframes = 0, reordered = 0;
      for (std::size_t i = 0; i < ours.size(); ++i) {
        SCOPED_TRACE("packet " + std::to_string(i));
        const ProbedPacket& t = *theirs[i];
        ASSERT_TRUE(t.pts && t.dts);
        EXPECT_EQ(ours[i].pts, *t.pts);
        EXPECT_EQ(ours[i].dts, *t.dts);
        EXPECT_EQ(ours[i].data.size(), t.size);
        EXPECT_EQ(md5_hex(ours[i].data), t.md5);
        EXPECT_EQ(ours[i].keyframe != 0, t.keyframe());
        EXPECT_EQ(ours[i].duration, 0);
        EXPECT_EQ(ours[i].discard, 0);
        keyframes += ours[i].keyframe;
        reordered += ours[i].pts != ours[i].dts;
      }
      EXPECT_GT(keyframes, 0u);
      if (index == 0) {
        EXPECT_GT(reordered, 0u) << "the video should have B-frames";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Encodings, TsDemuxerFfmpegTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantorel::test
