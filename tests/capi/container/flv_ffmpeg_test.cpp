// The FLV demuxer and muxer, driven through the C interface, checked against
// ffmpeg: ffmpeg writes H.264 (with B-frames) plus AAC or MP3 into FLV,
// ffprobe says what each packet and configuration is, and ffmpeg reads and
// decodes what our muxer writes back.
#include <gtest/gtest.h>
#include <vantorel/container.h>

#include <algorithm>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/copied_packet.h"
#include "support/family_demux.h"
#include "support/ffmpeg.h"
#include "support/flv_handles.h"
#include "support/made_once.h"

namespace vantorel::test {
namespace {

// Each case pairs ffmpeg's audio encoder with the codec name ffprobe reports and the codec the
// demuxer must report.
struct FlvCase {
  const char* name;
  const char* audio_encoder;
  const char* audio_codec_name;  // as ffprobe names it
  vantorel_codec audio_codec;
};

constexpr FlvCase kCases[] = {
    {"H264Aac", "aac", "aac", VANTOREL_CODEC_AAC},
    {"H264Mp3", "libmp3lame", "mp3", VANTOREL_CODEC_MP3},
};

// GoogleTest uses this to print a case by its name in failure messages.
void PrintTo(const FlvCase& c, std::ostream* os) { *os << c.name; }

// Pushes `input` in pieces of `chunk` bytes through the C functions,
// polling every ready packet after each push.
DemuxedInput demux(std::span<const std::uint8_t> input, std::size_t chunk) {
  // The packets and streams come back as copies, so the handles are gone by the time the caller
  // compares them.
  return demux_in_chunks(kFlvDemuxer, input, chunk);
}

// The codec private data of every stream, in stream order.
std::vector<Bytes> codec_privates(const DemuxedInput& run) {
  std::vector<Bytes> out;
  for (const auto& s : run.streams) out.push_back(s.codec_private);
  return out;
}

// Writes the demuxed packets back with our muxer, all through the C
// functions, and returns the file.
Bytes mux(const DemuxedInput& run) {
  // Tracks are added in stream order, and their kinds decide the header's audio and video flags.
  Bytes out;
  FlvMuxerPtr muxer(vantorel_flv_muxer_create());
  EXPECT_NE(muxer, nullptr);
  bool has_audio = false, has_video = false;
  for (const auto& info : run.streams) {
    vantorel_track_config config{};
    config.track_id = info.track_id;
    config.codec = info.codec;
    // An empty private block goes in as a null pointer with size 0, the same convention the
    // packets use.
    config.codec_config = info.codec_private.empty() ? nullptr : info.codec_private.data();
    config.codec_config_size = info.codec_private.size();
    if (info.is_video) {
      has_video = true;
      EXPECT_EQ(vantorel_flv_muxer_add_video_track(muxer.get(), &config), VANTOREL_CONTAINER_OK);
    } else {
      has_audio = true;
      EXPECT_EQ(vantorel_flv_muxer_add_audio_track(muxer.get(), &config), VANTOREL_CONTAINER_OK);
    }
  }
  // A buffer is freed even when its length is 0, but only non-empty ones are appended.
  auto take = [&out](uint8_t* data, size_t length) {
    if (length != 0) out.insert(out.end(), data, data + length);
    vantorel_buffer_free(data, length);
  };
  uint8_t* data = nullptr;
  size_t length = 0;
  EXPECT_EQ(vantorel_flv_muxer_write_header(muxer.get(), has_audio, has_video, &data, &length),
            VANTOREL_CONTAINER_OK);
  take(data, length);
  for (const auto& p : run.packets) {
    // duration and discard stay zero, which matches what the demuxer reported for these packets.
    vantorel_packet record{};
    record.track_id = p.track_id;
    record.pts = p.pts;
    record.dts = p.dts;
    record.keyframe = p.keyframe;
    record.data = p.data.empty() ? nullptr : const_cast<uint8_t*>(p.data.data());
    record.size = p.data.size();
    // Each push hands its tags out at once, so the file is complete after the last packet without
    // any flush call.
    EXPECT_EQ(vantorel_flv_muxer_push_packet(muxer.get(), &record, &data, &length),
              VANTOREL_CONTAINER_OK);
    take(data, length);
  }
  return out;
}

// One case as ffmpeg made and probes it.
struct MadeFile {
  std::filesystem::path path;
  Bytes bytes;
  ProbeReport probe;
};

std::expected<MadeFile, std::string> make_with_ffmpeg(const FlvCase& c, const TempDir& dir) {
  MadeFile made;
  made.path = dir.file(std::string(c.name) + ".flv");
  // The inputs are two seconds of 160x120 video at 25 fps, with up to 2 B-frames and a keyframe
  // interval of 12, plus a 44.1 kHz sine encoded as stereo. The B-frames are what make pts differ
  // from dts.
  const std::vector<std::string> args{"-f",
                                      "lavfi",
                                      "-i",
                                      "testsrc=size=160x120:rate=25:duration=2",
                                      "-f",
                                      "lavfi",
                                      "-i",
                                      "sine=frequency=440:duration=2:sample_rate=44100",
                                      "-c:v",
                                      "libx264",
                                      "-bf",
                                      "2",
                                      "-g",
                                      "12",
                                      "-pix_fmt",
                                      "yuv420p",
                                      "-c:a",
                                      c.audio_encoder,
                                      "-ac",
                                      "2",
                                      "-f",
                                      "flv",
                                      made.path.string()};
  if (auto ran = run_ffmpeg(args); !ran) return std::unexpected(ran.error());
  auto bytes = read_file(made.path);
  if (!bytes) return std::unexpected(bytes.error());
  made.bytes = std::move(*bytes);
  // Only these stream fields are requested, the ones SetUp and expect_streams read.
  auto probe = ffprobe_report(made.path, "index,codec_type,codec_name,time_base,extradata_hash");
  if (!probe) return std::unexpected(probe.error());
  made.probe = std::move(*probe);
  return made;
}

// The hash column of ffmpeg's framemd5 lines.
std::vector<std::string> frame_hashes(const DecodeReport& report) {
  std::vector<std::string> hashes;
  // The hash is whatever follows the last comma. A line with no comma gives npos + 1, which is 0,
  // so the whole line is kept.
  for (const auto& line : report.frames) hashes.push_back(line.substr(line.rfind(',') + 1));
  return hashes;
}

class FlvFfmpegTest : public ::testing::TestWithParam<FlvCase> {
 protected:
  void SetUp() override {
    // The test is skipped, not failed, when the tools or encoders are missing.
    if (!ffmpeg_available()) GTEST_SKIP() << "ffmpeg/ffprobe not on PATH";
    if (!ffmpeg_has_encoder("libx264") || !ffmpeg_has_encoder(GetParam().audio_encoder)) {
      GTEST_SKIP() << "encoder missing";
    }
    const auto& made = made_once<make_with_ffmpeg>(GetParam());
    ASSERT_TRUE(made) << made.error();
    file_ = &*made;
    for (const auto& stream : file_->probe.streams) {
      const int index = std::stoi(stream.at("index"));
      // FLV timestamps are milliseconds, so checking the 1/1000 time base here lets packet times
      // be compared to ffprobe's without scaling.
      ASSERT_EQ(stream.at("time_base"), "1/1000");
      if (stream.at("codec_type") == "video") {
        ASSERT_EQ(stream.at("codec_name"), "h264");
        video_index_ = index;
        video_extradata_ = stream.at("extradata_hash");
      } else {
        ASSERT_EQ(stream.at("codec_name"), GetParam().audio_codec_name);
        audio_index_ = index;
        if (stream.contains("extradata_hash")) audio_extradata_ = stream.at("extradata_hash");
      }
    }
    ASSERT_GE(video_index_, 0);
    ASSERT_GE(audio_index_, 0);
  }

  // Our packets of one track against ffprobe's of one stream.
  void expect_track_matches(const DemuxedInput& run, uint32_t track_id, int stream_index) const {
    std::vector<const CopiedPacket*> ours;
    for (const auto& p : run.packets) {
      if (p.track_id == track_id) ours.push_back(&p);
    }
    std::vector<const ProbedPacket*> theirs;
    for (const auto& p : file_->probe.packets) {
      if (p.stream_index == stream_index) theirs.push_back(&p);
    }
    ASSERT_EQ(ours.size(), theirs.size()) << "track " << track_id;
    ASSERT_GT(ours.size(), 10u);
    bool saw_reordering = false;
    for (std::size_t i = 0; i < ours.size(); ++i) {
      SCOPED_TRACE("track " + std::to_string(track_id) + " packet " + std::to_string(i));
      ASSERT_TRUE(theirs[i]->pts && theirs[i]->dts);
      EXPECT_EQ(ours[i]->pts, *theirs[i]->pts);
      EXPECT_EQ(ours[i]->dts, *theirs[i]->dts);
      EXPECT_EQ(ours[i]->data.size(), theirs[i]->size);
      EXPECT_EQ(md5_hex(ours[i]->data), theirs[i]->md5);
      EXPECT_EQ(ours[i]->keyframe != 0, theirs[i]->keyframe());
      // These tests expect zero duration and no discard on every packet.
      EXPECT_EQ(ours[i]->duration, 0);
      EXPECT_EQ(ours[i]->discard, 0);
      saw_reordering |= ours[i]->pts != ours[i]->dts;
    }
    // Only the video track must show reordering, because only it was encoded with B-frames.
    if (track_id == 0) {
      EXPECT_TRUE(saw_reordering) << "B-frames should reorder the video";
    }
  }

  // Exactly two streams are expected. Track 0 must be the H.264 video and any other track must be
  // audio with track_id 1.
  void expect_streams(const DemuxedInput& run) const {
    ASSERT_EQ(run.streams.size(), 2u);
    for (std::size_t i = 0; i < run.streams.size(); ++i) {
      const auto& s = run.streams[i];
      EXPECT_EQ(s.time_base_num, 1u);
      EXPECT_EQ(s.time_base_den, 1000u);
      if (s.track_id == 0) {
        EXPECT_EQ(s.is_video, 1);
        EXPECT_EQ(s.codec, VANTOREL_CODEC_H264);
        // ffprobe reports extradata hashes prefixed with "MD5:", so our hex digest gets the same
        // prefix before comparing.
        EXPECT_EQ("MD5:" + md5_hex(s.codec_private), video_extradata_);
      } else {
        EXPECT_EQ(s.track_id, 1u);
        EXPECT_EQ(s.is_video, 0);
        EXPECT_EQ(s.codec, GetParam().audio_codec);
        if (audio_extradata_.empty()) {
          EXPECT_TRUE(s.codec_private.empty());
        } else {
          EXPECT_EQ("MD5:" + md5_hex(s.codec_private), audio_extradata_);
        }
      }
    }
  }

  const MadeFile* file_ = nullptr;
  int video_index_ = -1;
  int audio_index_ = -1;
  std::string video_extradata_;
  std::string audio_extradata_;  // empty when ffprobe reports none
  TempDir dir_;
};

TEST_P(FlvFfmpegTest, DemuxerAgreesWithFfprobeWhateverTheChunking) {
  const Bytes& input = file_->bytes;
  // The chunk sizes range from one byte up to the whole file, so a tag split at any point must
  // still parse the same way.
  for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{4099}, input.size()}) {
    SCOPED_TRACE("pushing " + std::to_string(chunk) + " bytes at a time");
    const DemuxedInput run = demux(input, chunk);
    expect_streams(run);
    expect_track_matches(run, 0, video_index_);
    expect_track_matches(run, 1, audio_index_);
  }
}

TEST_P(FlvFfmpegTest, MuxedBackFileReadsCleanlyAndDecodesAlike) {
  // The whole file is pushed at once, giving the run that gets muxed back.
  const DemuxedInput run = demux(file_->bytes, file_->bytes.size());
  const Bytes ours = mux(run);
  const auto path = dir_.file("ours.flv");
  auto written = write_file(path, ours);
  ASSERT_TRUE(written) << written.error();

  const std::vector<std::string> read_args{"-hide_banner", "-nostdin", "-v",   "warning", "-i",
                                           path.string(),  "-f",       "null", "-"};
  auto read = run_tool("ffmpeg", read_args);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->exit_code, 0);
  // ffmpeg runs at warning level, so any text at all on stderr counts as a warning about our file.
  EXPECT_EQ(read->err, "") << "ffmpeg warned about our file";

  for (const char* stream : {"0:v:0", "0:a:0"}) {
    SCOPED_TRACE(stream);
    auto decoded = ffmpeg_decode(path, stream);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->errors, "");
    auto reference = ffmpeg_decode(file_->path, stream);
    ASSERT_TRUE(reference) << reference.error();
    ASSERT_EQ(reference->errors, "");
    ASSERT_FALSE(reference->frames.empty());
    // Decoded frames must hash the same as those decoded from ffmpeg's own file, for both video
    // and audio.
    EXPECT_EQ(frame_hashes(*decoded), frame_hashes(*reference));
  }

  // Our file read by our demuxer gives back the same packets and streams.
  const DemuxedInput again = demux(ours, 4099);
  EXPECT_EQ(again.packets, run.packets);
  EXPECT_EQ(codec_privates(again), codec_privates(run));
}

// Each case's name becomes its suffix in the test names.
INSTANTIATE_TEST_SUITE_P(Encodings, FlvFfmpegTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantorel::test
