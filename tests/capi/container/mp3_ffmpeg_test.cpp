// The MP3 demuxer and muxer, driven through the C interface, checked against
// ffmpeg: libmp3lame makes MPEG-1, MPEG-2 and MPEG-2.5 streams (constant and
// variable bitrate), ffprobe lists their frames, and our muxer must write the
// demuxed payloads back into the very bytes ffmpeg wrote.
#include <gtest/gtest.h>
#include <vantorel/container.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/copied_packet.h"
#include "support/family_demux.h"
#include "support/ffmpeg.h"
#include "support/made_once.h"
#include "support/mp3_handles.h"

namespace vantorel::test {
namespace {

constexpr std::size_t kHeaderSize = 4;
// Values of the two channel-mode bits that lame writes in the frame headers. The muxer gets the
// same value in its config.
constexpr std::uint8_t kStereo = 0;
constexpr std::uint8_t kJointStereo = 1;
constexpr std::uint8_t kSingleChannel = 3;

using Packet = CopiedPacket;

// Pushes `input` in pieces of `chunk` bytes, polling every ready packet after
// each push.
DemuxedInput demux(std::span<const std::uint8_t> input, std::size_t chunk) {
  // A plain wrapper, so every test demuxes through the MP3 family's C functions the same way.
  return demux_in_chunks(kMp3Demuxer, input, chunk);
}

// The header values the muxer needs for a payload of `size` bytes: the
// version of the stream's rate, and the one bitrate and padding bit whose
// frame holds exactly that payload.
struct FrameChoice {
  // Built as {version, kbps, zeroed middle member, rate, mode}, ready to pass to
  // vantorel_mp3_muxer_create.
  vantorel_mp3_muxer_config config;
  bool padding;
};

std::optional<FrameChoice> frame_for(std::uint32_t sample_rate, std::uint8_t channel_mode,
                                     std::size_t size) {
  static constexpr std::array<std::uint16_t, 14> kMpeg1 = {32,  40,  48,  56,  64,  80,  96,
                                                           112, 128, 160, 192, 224, 256, 320};
  static constexpr std::array<std::uint16_t, 14> kMpeg2 = {8,  16, 24, 32,  40,  48,  56,
                                                           64, 80, 96, 112, 128, 144, 160};
  // 32000 Hz and up is MPEG-1 (0), 16000 Hz and up is MPEG-2 (1), and anything lower is MPEG-2.5
  // (2). This is the version numbering the muxer config uses.
  const std::uint32_t version = sample_rate >= 32000 ? 0 : sample_rate >= 16000 ? 1 : 2;
  const auto& bitrates = version == 0 ? kMpeg1 : kMpeg2;
  // The frame length is factor*kbps/rate, truncated, plus one byte when padded. MPEG-1 frames hold
  // twice the samples, hence 144000 against 72000.
  const std::size_t factor = version == 0 ? 144000 : 72000;
  for (std::uint16_t kbps : bitrates) {
    // Example: 44100 Hz at 128 kbps gives 417, so a 413-byte payload matches unpadded and a
    // 414-byte payload matches padded. The first bitrate in table order that fits is returned.
    const std::size_t length = factor * kbps / sample_rate;
    for (bool padding : {false, true}) {
      if (length + (padding ? 1 : 0) == size + kHeaderSize) {
        return FrameChoice{{version, kbps, {}, sample_rate, channel_mode}, padding};
      }
    }
  }
  return std::nullopt;
}

// Writes every payload with a muxer made for its length, through the C
// functions; each call must hand out exactly one frame.
Bytes mux(std::uint32_t sample_rate, std::uint8_t channel_mode,
          const std::vector<Packet>& packets) {
  Bytes out;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    const Bytes& payload = packets[i].data;
    const auto choice = frame_for(sample_rate, channel_mode, payload.size());
    if (!choice) {
      ADD_FAILURE() << "no frame holds a payload of " << payload.size() << " bytes, packet " << i;
      return out;
    }
    Mp3MuxerPtr muxer(vantorel_mp3_muxer_create(&choice->config));
    if (!muxer) {
      ADD_FAILURE() << "vantorel_mp3_muxer_create refused " << choice->config.bitrate_kbps
                    << " kbit/s at " << sample_rate << " Hz";
      return out;
    }
    std::uint8_t* data = nullptr;
    std::size_t length = 0;
    EXPECT_EQ(vantorel_mp3_muxer_write_frame(muxer.get(), payload.data(), payload.size(),
                                             choice->padding, &data, &length),
              VANTOREL_CONTAINER_OK)
        << "packet " << i;
    EXPECT_EQ(length, kHeaderSize + payload.size()) << "packet " << i;
    // Appends only when a buffer came back, but always hands whatever came back to
    // vantorel_buffer_free.
    if (data != nullptr) out.insert(out.end(), data, data + length);
    vantorel_buffer_free(data, length);
  }
  return out;
}

// The index in a of the first differing byte. If one input is a prefix of the other, it is the
// length of the shorter one.
std::size_t first_difference(const Bytes& a, const Bytes& b) {
  return static_cast<std::size_t>(std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first -
                                  a.begin());
}

// "1/14112000" as its two numbers.
std::optional<std::pair<std::int64_t, std::int64_t>> parse_rational(const std::string& text) {
  // Fails without a slash, when either side does not parse as an integer, or when the denominator
  // is zero.
  const auto slash = text.find('/');
  if (slash == std::string::npos) return std::nullopt;
  std::int64_t num = 0, den = 0;
  const char* begin = text.data();
  if (std::from_chars(begin, begin + slash, num).ec != std::errc{} ||
      std::from_chars(begin + slash + 1, begin + text.size(), den).ec != std::errc{} || den == 0) {
    return std::nullopt;
  }
  return std::pair{num, den};
}

// One lame encoding. rate_control is split at its '=' into an ffmpeg option and its value.
// samples_per_frame is 1152 for MPEG-1 and 576 for the lower rates.
struct Mp3Case {
  const char* name;
  std::uint32_t sample_rate;
  std::uint32_t channels;
  const char* rate_control;  // "b:a=<kbps>k" for CBR, "q:a=<quality>" for VBR
  bool joint_stereo;
  std::int64_t samples_per_frame;
  std::uint8_t channel_mode;  // what lame writes
};

void PrintTo(const Mp3Case& c, std::ostream* os) { *os << c.name; }

constexpr Mp3Case kCases[] = {
    {"Mpeg1CbrJointStereo44100", 44100, 2, "b:a=128k", true, 1152, kJointStereo},
    {"Mpeg1VbrMono48000", 48000, 1, "q:a=2", false, 1152, kSingleChannel},
    {"Mpeg1VbrStereo32000", 32000, 2, "q:a=4", false, 1152, kStereo},
    {"Mpeg2VbrJointStereo22050", 22050, 2, "q:a=4", true, 576, kJointStereo},
    {"Mpeg2CbrMono16000", 16000, 1, "b:a=32k", false, 576, kSingleChannel},
    {"Mpeg25CbrStereo11025", 11025, 2, "b:a=32k", false, 576, kStereo},
    {"Mpeg25VbrMono8000", 8000, 1, "q:a=6", false, 576, kSingleChannel},
};

struct EncodedStream {
  std::filesystem::path source;
  Bytes bytes;
  std::map<std::string, std::string> probe;
  std::vector<ProbedPacket> frames;
};

std::expected<EncodedStream, std::string> encode_with_ffmpeg(const Mp3Case& param,
                                                             const TempDir& dir) {
  EncodedStream stream;
  stream.source = dir.file(std::string(param.name) + ".mp3");
  const std::string control(param.rate_control);
  const auto equals = control.find('=');
  // clang-format off
  const std::vector<std::string> encode{
      "-f", "lavfi",
      "-i", "sine=frequency=440:duration=1.5:sample_rate=" + std::to_string(param.sample_rate),
      "-c:a", "libmp3lame",
      "-ac", std::to_string(param.channels),
      "-" + control.substr(0, equals), control.substr(equals + 1),
      "-joint_stereo", param.joint_stereo ? "1" : "0",
      "-write_xing", "0",
      "-id3v2_version", "0",
      "-f", "mp3", stream.source.string()};
  // clang-format on
  if (auto ran = run_ffmpeg(encode); !ran) return std::unexpected(ran.error());
  auto bytes = read_file(stream.source);
  if (!bytes) return std::unexpected(bytes.error());
  stream.bytes = std::move(*bytes);
  // The requested field names become the keys SetUp reads with at().
  auto probed = ffprobe_stream(stream.source, "codec_name,sample_rate,channels,time_base");
  if (!probed) return std::unexpected(probed.error());
  stream.probe = std::move(*probed);
  auto frames = ffprobe_packets(stream.source);
  if (!frames) return std::unexpected(frames.error());
  stream.frames = std::move(*frames);
  return stream;
}

class Mp3FfmpegTest : public ::testing::TestWithParam<Mp3Case> {
 protected:
  // Before any test runs, SetUp checks that ffprobe agrees with the case, parses the time base
  // once for in_samples, and requires over 20 frames so the checks cover a real run of frames.
  void SetUp() override {
    if (!ffmpeg_available()) GTEST_SKIP() << "ffmpeg/ffprobe not on PATH";
    const auto& stream = made_once<encode_with_ffmpeg>(GetParam());
    ASSERT_TRUE(stream) << stream.error();
    stream_ = &*stream;
    ASSERT_EQ(stream_->probe.at("codec_name"), "mp3");
    ASSERT_EQ(stream_->probe.at("sample_rate"), std::to_string(GetParam().sample_rate));
    ASSERT_EQ(stream_->probe.at("channels"), std::to_string(GetParam().channels));
    const auto time_base = parse_rational(stream_->probe.at("time_base"));
    ASSERT_TRUE(time_base) << stream_->probe.at("time_base");
    time_base_ = *time_base;
    ASSERT_GT(stream_->frames.size(), 20u);
    // The stream starts at a frame header, as the demuxer needs.
    ASSERT_EQ(stream_->frames.front().pos, 0);
  }

  // An ffprobe timestamp in samples; it must land on a whole sample.
  std::int64_t in_samples(std::int64_t ts) const {
    // Example: with a time base of 1/14112000 at 44100 Hz, one sample is 320 ticks. A pts of
    // 368640 gives 368640*44100/14112000 = 1152.
    const std::int64_t scaled = ts * time_base_.first * GetParam().sample_rate;
    EXPECT_EQ(scaled % time_base_.second, 0) << "timestamp " << ts << " not on a sample";
    return scaled / time_base_.second;
  }

  // Our packets are ffprobe's frames without their 4-byte headers.
  void expect_matches_ffprobe(const std::vector<Packet>& packets) const {
    const Bytes& input = stream_->bytes;
    ASSERT_EQ(packets.size(), stream_->frames.size());
    // offset walks the file frame by frame. ffprobe's positions must follow one another from 0
    // with no gap, and together they must cover the whole file, as checked after the loop.
    std::size_t offset = 0;
    for (std::size_t i = 0; i < packets.size(); ++i) {
      SCOPED_TRACE("packet " + std::to_string(i));
      const Packet& ours = packets[i];
      const ProbedPacket& theirs = stream_->frames[i];
      // ASSERTs on position and length come before the span is built, so it never reaches past the
      // input.
      ASSERT_EQ(theirs.pos, static_cast<std::int64_t>(offset));
      ASSERT_EQ(theirs.size, kHeaderSize + ours.data.size());
      ASSERT_LE(offset + theirs.size, input.size());
      const std::span<const std::uint8_t> frame(input.data() + offset, theirs.size);
      EXPECT_EQ(md5_hex(frame), theirs.md5);
      EXPECT_TRUE(std::ranges::equal(frame.subspan(kHeaderSize), ours.data));
      // Timestamps are frame counts times samples_per_frame, and they must agree with ffprobe's
      // after converting to samples.
      EXPECT_EQ(ours.pts, static_cast<std::int64_t>(i) * GetParam().samples_per_frame);
      ASSERT_TRUE(theirs.pts && theirs.dts);
      EXPECT_EQ(ours.pts, in_samples(*theirs.pts));
      EXPECT_EQ(ours.dts, in_samples(*theirs.dts));
      EXPECT_EQ(ours.duration, GetParam().samples_per_frame);
      EXPECT_EQ(ours.duration, in_samples(theirs.duration));
      EXPECT_EQ(ours.keyframe, 1);
      EXPECT_EQ(ours.discard, 0);
      EXPECT_EQ(ours.track_id, 0u);
      offset += theirs.size;
    }
    EXPECT_EQ(offset, input.size());
  }

  void expect_stream_info(const DemuxedInput& run) const {
    ASSERT_EQ(run.streams.size(), 1u);
    const CopiedStream& info = run.streams[0];
    EXPECT_EQ(info.track_id, 0u);
    EXPECT_EQ(info.codec, VANTOREL_CODEC_MP3);
    EXPECT_EQ(info.is_video, 0);
    EXPECT_EQ(std::to_string(info.sample_rate), stream_->probe.at("sample_rate"));
    EXPECT_EQ(std::to_string(info.channels), stream_->probe.at("channels"));
    EXPECT_EQ(info.time_base_num, 1u);
    EXPECT_EQ(info.time_base_den, GetParam().sample_rate);
    EXPECT_EQ(info.width, 0u);
    EXPECT_EQ(info.height, 0u);
    EXPECT_EQ(info.codec_private.size(), 0u);
  }

  const EncodedStream* stream_ = nullptr;
  std::pair<std::int64_t, std::int64_t> time_base_{1, 1};
};

TEST_P(Mp3FfmpegTest, DemuxerYieldsFfprobeFramesWhateverTheChunking) {
  const Bytes& input = stream_->bytes;
  // A chunk of 4 bytes matches the header size, so headers and payloads arrive in separate pushes.
  for (std::size_t chunk : {std::size_t{1}, kHeaderSize, std::size_t{1000}, input.size()}) {
    SCOPED_TRACE("pushing " + std::to_string(chunk) + " bytes at a time");
    const DemuxedInput run = demux(input, chunk);
    expect_matches_ffprobe(run.packets);
    expect_stream_info(run);
  }
}

TEST_P(Mp3FfmpegTest, VariableBitrateShowsInThePacketSizes) {
  const DemuxedInput run = demux(stream_->bytes, stream_->bytes.size());
  EXPECT_EQ(run.streams.size(), 1u);
  std::vector<std::size_t> sizes;
  for (const auto& packet : run.packets) sizes.push_back(packet.data.size());
  std::ranges::sort(sizes);
  // ranges::unique returns the tail of duplicates, so its begin marks the end of the distinct
  // sizes in the sorted list.
  const auto distinct = std::ranges::unique(sizes).begin() - sizes.begin();
  // A constant bitrate leaves only the padding byte to vary.
  if (std::string_view(GetParam().rate_control).starts_with("b:a")) {
    EXPECT_LE(distinct, 2);
  } else {
    EXPECT_GT(distinct, 2);
  }
}

TEST_P(Mp3FfmpegTest, DemuxThenMuxGivesBackTheInput) {
  // A chunk of 4096 bytes, and the muxer's rate comes from the demuxer's stream info, so the round
  // trip uses only what was demuxed.
  const DemuxedInput run = demux(stream_->bytes, 4096);
  ASSERT_EQ(run.packets.size(), stream_->frames.size());
  ASSERT_EQ(run.streams.size(), 1u);
  const std::uint32_t rate = run.streams[0].sample_rate;
  const Bytes again = mux(rate, GetParam().channel_mode, run.packets);
  ASSERT_EQ(again.size(), stream_->bytes.size());

  Bytes expected = stream_->bytes;
  if (GetParam().joint_stereo) {
    // The mode extension is not in the payload and the muxer writes 0: that
    // is the only thing a joint-stereo stream loses.
    std::size_t offset = 0;
    for (const auto& frame : stream_->frames) {
      // Clears bits 4 and 5 of each frame's fourth header byte, the two bits the muxer writes as
      // zero. Frame starts come from summing ffprobe's frame sizes from 0.
      expected[offset + 3] &= 0xCF;
      offset += frame.size;
    }
    // Without this check, a stream whose mode extensions were already all zero would pass without
    // showing what the muxer drops.
    EXPECT_FALSE(again == stream_->bytes) << "lame wrote no mode extension at all";
  }
  EXPECT_TRUE(again == expected) << "first difference at byte "
                                 << first_difference(again, expected);
}

// A joint-stereo stream written back without its mode extensions still
// decodes cleanly, frame for frame, but to other samples.
TEST_P(Mp3FfmpegTest, MuxedStreamDecodesInFfmpeg) {
  // Both files must decode without errors and to the same frame count. Sample-for-sample equality
  // is only asked when the stream is not joint stereo.
  const DemuxedInput run = demux(stream_->bytes, stream_->bytes.size());
  ASSERT_EQ(run.streams.size(), 1u);
  const std::uint32_t rate = run.streams[0].sample_rate;
  TempDir dir;
  const auto path = dir.file("ours.mp3");
  auto written = write_file(path, mux(rate, GetParam().channel_mode, run.packets));
  ASSERT_TRUE(written) << written.error();
  auto decoded = ffmpeg_decode(path);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->errors, "");
  auto reference = ffmpeg_decode(stream_->source);
  ASSERT_TRUE(reference) << reference.error();
  ASSERT_EQ(reference->errors, "");
  EXPECT_EQ(decoded->frames.size(), reference->frames.size());
  if (!GetParam().joint_stereo) {
    EXPECT_EQ(decoded->frames, reference->frames);
  }
}

INSTANTIATE_TEST_SUITE_P(Encodings, Mp3FfmpegTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Files that begin with ID3v2 tags --------------------------------------
//
// ffmpeg writes an ID3v2.4 tag by default, then a Xing/Info frame that its
// own demuxer takes as the stream's header and does not list as a packet;
// we hand that frame out as the first packet.

struct TaggedCase {
  const char* name;
  std::vector<std::string> options;  // for the output file
  bool picture;                      // a 400x400 noise PNG as the cover
  std::uint8_t id3_major;            // the tag version ffmpeg must write
};

void PrintTo(const TaggedCase& c, std::ostream* os) { *os << c.name; }

// ffmpeg writes a version 2.4 tag by default. The options select version 2.3, with a title in one
// case and a large cover picture in the other.
const TaggedCase kTaggedCases[] = {
    {"DefaultId3v24", {}, false, 4},
    {"Id3v23", {"-id3v2_version", "3", "-metadata", "title=Tagged"}, false, 3},
    {"Id3v23LargePicture", {"-id3v2_version", "3"}, true, 3},
};

// 44100 Hz makes these MPEG-1 streams, so each frame is 1152 samples.
constexpr std::uint32_t kTaggedRate = 44100;
constexpr std::int64_t kTaggedFrameSamples = 1152;

struct TaggedStream {
  Bytes bytes;
  std::pair<std::int64_t, std::int64_t> time_base;
  std::vector<ProbedPacket> frames;  // of the audio stream
};

std::expected<TaggedStream, std::string> make_tagged(const TaggedCase& param, const TempDir& dir) {
  const auto path = dir.file(std::string(param.name) + ".mp3");
  std::vector<std::string> args = {
      "-f", "lavfi", "-i",
      "sine=frequency=440:duration=1.5:sample_rate=" + std::to_string(kTaggedRate)};
  // The cover is a second input, mapped and copied as a video stream, so ffprobe also lists
  // packets that are not audio.
  if (param.picture) {
    const auto cover = make_noise_picture(dir, "cover.png");
    if (!cover) return std::unexpected(cover.error());
    args.insert(args.end(), {"-i", cover->string(), "-map", "0", "-map", "1", "-c:v", "copy"});
  }
  args.insert(args.end(), {"-c:a", "libmp3lame", "-b:a", "128k"});
  args.insert(args.end(), param.options.begin(), param.options.end());
  args.push_back(path.string());
  if (auto ran = run_ffmpeg(args); !ran) return std::unexpected(ran.error());

  TaggedStream stream;
  auto bytes = read_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  stream.bytes = std::move(*bytes);
  auto probe = ffprobe_stream(path, "index,time_base");
  if (!probe) return std::unexpected(probe.error());
  const auto time_base = parse_rational(probe->at("time_base"));
  if (!time_base) return std::unexpected("time base " + probe->at("time_base"));
  stream.time_base = *time_base;
  auto packets = ffprobe_packets(path);
  if (!packets) return std::unexpected(packets.error());
  // Keeps only the packets whose stream_index equals the probed stream's index, which drops the
  // cover's packets.
  const int audio = std::stoi(probe->at("index"));
  for (auto& packet : *packets) {
    if (packet.stream_index == audio) stream.frames.push_back(std::move(packet));
  }
  return stream;
}

class Mp3TaggedFfmpegTest : public ::testing::TestWithParam<TaggedCase> {
 protected:
  void SetUp() override {
    if (!ffmpeg_available()) GTEST_SKIP() << "ffmpeg/ffprobe not on PATH";
    const auto& stream = made_once<make_tagged>(GetParam());
    ASSERT_TRUE(stream) << stream.error();
    stream_ = &*stream;
    const Bytes& bytes = stream_->bytes;
    ASSERT_GT(bytes.size(), 10u);
    // The file must begin with "ID3" followed by the major version the case expects.
    ASSERT_TRUE(std::ranges::equal(std::span(bytes).first(3), std::string_view("ID3")));
    ASSERT_EQ(bytes[3], GetParam().id3_major);
    ASSERT_GT(stream_->frames.size(), 20u);
    if (GetParam().picture) {
      // With the picture, the first audio frame lies past 200000 bytes, so even the largest chunk
      // size splits the tag across many pushes.
      ASSERT_GT(stream_->frames.front().pos, 200000) << "the picture did not make a large tag";
    }
  }

  std::int64_t in_samples(std::int64_t ts) const {
    const auto [num, den] = stream_->time_base;
    EXPECT_EQ(ts * num * kTaggedRate % den, 0) << "timestamp " << ts << " not on a sample";
    return ts * num * kTaggedRate / den;
  }

  const TaggedStream* stream_ = nullptr;
};

TEST_P(Mp3TaggedFfmpegTest, PacketsAfterTheTagAgreeWithFfprobeWhateverTheChunking) {
  const Bytes& input = stream_->bytes;
  const auto& frames = stream_->frames;
  for (std::size_t chunk :
       {std::size_t{1}, std::size_t{7}, std::size_t{333}, std::size_t{4099}, input.size()}) {
    SCOPED_TRACE("pushing " + std::to_string(chunk) + " bytes at a time");
    const DemuxedInput run = demux(input, chunk);
    ASSERT_EQ(run.streams.size(), 1u);
    EXPECT_EQ(run.streams[0].codec, VANTOREL_CODEC_MP3);
    EXPECT_EQ(run.streams[0].sample_rate, kTaggedRate);
    EXPECT_EQ(run.streams[0].channels, 1u);
    // One packet more than ffprobe lists: the Info frame, which ffprobe does not count as a
    // packet.
    ASSERT_EQ(run.packets.size(), frames.size() + 1);

    // The first packet is the Info frame, which ends where ffprobe's first
    // frame begins; the tag is everything before it.
    const Packet& info = run.packets[0];
    const std::string_view payload(reinterpret_cast<const char*>(info.data.data()),
                                   info.data.size());
    EXPECT_NE(payload.find("Info"), std::string_view::npos);
    ASSERT_GE(frames[0].pos, static_cast<std::int64_t>(kHeaderSize + info.data.size()));
    // The Info frame is placed by working back from ffprobe's first frame: its start minus our
    // payload and a 4-byte header. That start must hold the 0xFF sync byte.
    const std::size_t info_start =
        static_cast<std::size_t>(frames[0].pos) - kHeaderSize - info.data.size();
    EXPECT_EQ(input[info_start], 0xFF);
    EXPECT_TRUE(std::ranges::equal(
        std::span(input).subspan(info_start + kHeaderSize, info.data.size()), info.data));
    EXPECT_EQ(info.pts, 0);

    for (std::size_t i = 0; i < frames.size(); ++i) {
      SCOPED_TRACE("frame " + std::to_string(i));
      const Packet& ours = run.packets[i + 1];
      const ProbedPacket& theirs = frames[i];
      ASSERT_EQ(theirs.size, kHeaderSize + ours.data.size());
      const auto pos = static_cast<std::size_t>(theirs.pos);
      ASSERT_LE(pos + theirs.size, input.size());
      const std::span<const std::uint8_t> frame(input.data() + pos, theirs.size);
      EXPECT_EQ(md5_hex(frame), theirs.md5);
      EXPECT_TRUE(std::ranges::equal(frame.subspan(kHeaderSize), ours.data));
      // Our count includes the Info frame.
      ASSERT_TRUE(theirs.pts);
      // Our timestamps count the Info frame as frame 0, so each lies one frame (1152 samples)
      // after ffprobe's.
      EXPECT_EQ(ours.pts, in_samples(*theirs.pts) + kTaggedFrameSamples);
      EXPECT_EQ(ours.dts, ours.pts);
      EXPECT_EQ(ours.duration, kTaggedFrameSamples);
      if (i + 1 < frames.size()) {
        // After the tag, the frames must follow one another with no gap.
        EXPECT_EQ(frames[i + 1].pos, theirs.pos + static_cast<std::int64_t>(theirs.size));
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, Mp3TaggedFfmpegTest, ::testing::ValuesIn(kTaggedCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantorel::test
