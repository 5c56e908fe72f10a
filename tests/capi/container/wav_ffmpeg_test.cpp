// The WAV muxer and parser, driven through the C interface, checked against
// ffmpeg: the muxer must write byte for byte the file ffmpeg's bit-exact WAV
// writer makes from the same samples, the parser must read ffmpeg's files,
// and ffmpeg must read back what the muxer writes.
#include <gtest/gtest.h>
#include <vantorel/container.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "container/wav/wav_parser.h"
#include "support/container_handles.h"
#include "support/ffmpeg.h"

namespace vantorel::test {
namespace {

using MuxerPtr = WavMuxerPtr;

// One way of making a WAV file with ffmpeg from a sine tone.
struct Source {
  std::string name;
  std::string codec;  // ffmpeg PCM encoder, e.g. "pcm_s16le"
  std::string raw;    // the raw muxer of the same samples, e.g. "s16le"
  uint32_t rate;
  uint16_t channels;
  uint16_t bits;
  bool is_float;
  std::string duration = "0.1";
  std::vector<std::string> extra = {};  // more output options
};

std::filesystem::path make_wav(const TempDir& dir, const Source& s) {
  auto path = dir.file(s.name + ".wav");
  std::vector<std::string> args = {
      "-f",
      "lavfi",
      "-i",
      "sine=frequency=440:sample_rate=" + std::to_string(s.rate) + ":duration=" + s.duration,
      "-ac",
      std::to_string(s.channels),
      "-c:a",
      s.codec,
      "-fflags",
      "+bitexact",
      "-flags",
      "+bitexact"};
  args.insert(args.end(), s.extra.begin(), s.extra.end());
  if (s.extra.empty()) args.insert(args.end(), {"-map_metadata", "-1"});
  args.push_back(path.string());
  auto ran = run_ffmpeg(args);
  EXPECT_TRUE(ran.has_value()) << ran.error();
  return path;
}

// The samples of a WAV file as ffmpeg's own reader hands them out.
Bytes raw_samples(const TempDir& dir, const std::filesystem::path& wav, const std::string& raw) {
  auto out = dir.file(wav.stem().string() + "." + raw);
  const std::vector<std::string> args = {"-i", wav.string(), "-c:a",      "copy",
                                         "-f", raw,          out.string()};
  auto ran = run_ffmpeg(args);
  EXPECT_TRUE(ran.has_value()) << ran.error();
  auto bytes = read_file(out);
  EXPECT_TRUE(bytes.has_value()) << bytes.error();
  return bytes.value_or(Bytes{});
}

Bytes read_or_fail(const std::filesystem::path& path) {
  auto bytes = read_file(path);
  EXPECT_TRUE(bytes.has_value()) << bytes.error();
  return bytes.value_or(Bytes{});
}

// Pushes the samples in packets of uneven sizes (none a whole frame) and
// finishes.
Bytes mux(const Source& s, const Bytes& samples) {
  vantorel_wav_format format{};
  format.sample_format = s.is_float ? 1 : 0;
  format.channels = s.channels;
  format.sample_rate = s.rate;
  format.bits_per_sample = s.bits;
  MuxerPtr muxer(vantorel_wav_muxer_create_with_format(&format));
  if (!muxer) {
    ADD_FAILURE() << "create_with_format returned NULL";
    return {};
  }
  for (std::size_t at = 0, step = 1; at < samples.size(); step = step * 3 % 1001 + 1) {
    const std::size_t n = std::min(step, samples.size() - at);
    vantorel_packet packet{};
    packet.data = const_cast<uint8_t*>(samples.data() + at);
    packet.size = n;
    EXPECT_EQ(vantorel_wav_muxer_push_packet(muxer.get(), &packet), VANTOREL_CONTAINER_OK);
    at += n;
  }
  uint8_t* data = nullptr;
  size_t length = 0;
  EXPECT_EQ(vantorel_wav_muxer_finish(muxer.get(), &data, &length), VANTOREL_CONTAINER_OK);
  Bytes out(data, data + length);
  vantorel_buffer_free(data, length);
  return out;
}

// ffmpeg writes the plain 16-byte "fmt " chunk for PCM of at most 16 bits,
// one or two channels and at most 48 kHz, and no LIST chunk without metadata.
const Source kPlainSources[] = {
    {"s16_stereo_44100", "pcm_s16le", "s16le", 44100, 2, 16, false},
    {"s16_mono_48000", "pcm_s16le", "s16le", 48000, 1, 16, false},
    // 3 samples: odd data, so a pad byte follows and the RIFF size counts it.
    {"u8_mono_8000_odd", "pcm_u8", "u8", 8000, 1, 8, false, "0.000375"},
    {"u8_stereo_22050", "pcm_u8", "u8", 22050, 2, 8, false},
};

TEST(WavFfmpeg, MuxerWritesFfmpegsBitExactFiles) {
  if (!ffmpeg_available()) GTEST_SKIP() << "ffmpeg not available";
  TempDir dir;
  for (const auto& s : kPlainSources) {
    SCOPED_TRACE(s.name);
    const auto wav = make_wav(dir, s);
    const Bytes theirs = read_or_fail(wav);
    const Bytes samples = raw_samples(dir, wav, s.raw);
    ASSERT_FALSE(samples.empty());
    ASSERT_EQ(theirs.size(), 44 + samples.size() + samples.size() % 2);
    EXPECT_TRUE(mux(s, samples) == theirs);
  }
}

struct Parsed {
  vantorel_container_status status;
  uint32_t sample_rate = 0;
  uint16_t channels = 0;
  uint64_t time_base_den = 0;
  int64_t duration = 0;
  Bytes data;
};

Parsed parse(const Bytes& file) {
  vantorel_stream_info info{};
  vantorel_packet packet{};
  Parsed out{vantorel_wav_parse(file.data(), file.size(), &info, &packet)};
  if (out.status != VANTOREL_CONTAINER_OK) return out;
  EXPECT_EQ(info.codec, uint32_t{VANTOREL_CODEC_PCM});
  EXPECT_EQ(info.time_base_num, 1u);
  out.sample_rate = info.sample_rate;
  out.channels = info.channels;
  out.time_base_den = info.time_base_den;
  out.duration = packet.duration;
  out.data.assign(packet.data, packet.data + packet.size);
  vantorel_packet_free(&packet);
  vantorel_stream_info_free(&info);
  return out;
}

void expect_read_as(const Bytes& file, const Source& s, const Bytes& samples) {
  const Parsed got = parse(file);
  ASSERT_EQ(got.status, VANTOREL_CONTAINER_OK);
  EXPECT_EQ(got.sample_rate, s.rate);
  EXPECT_EQ(got.time_base_den, s.rate);
  EXPECT_EQ(got.channels, s.channels);
  EXPECT_TRUE(got.data == samples) << got.data.size() << " bytes, expected " << samples.size();
  EXPECT_EQ(got.duration, int64_t(samples.size() / (s.channels * (s.bits / 8))));
  // The integer/float distinction and the sample size stay inside the
  // library; check them there.
  auto file_format = parse_wav(file);
  ASSERT_TRUE(file_format.has_value());
  EXPECT_EQ(file_format->format.bits_per_sample, s.bits);
  EXPECT_EQ(file_format->format.is_float, s.is_float);
}

TEST(WavFfmpeg, ParserReadsFfmpegsPlainFiles) {
  if (!ffmpeg_available()) GTEST_SKIP() << "ffmpeg not available";
  TempDir dir;
  std::vector<Source> sources(std::begin(kPlainSources), std::end(kPlainSources));
  // A LIST chunk between "fmt " and "data".
  sources.push_back({"s16_with_title",
                     "pcm_s16le",
                     "s16le",
                     16000,
                     1,
                     16,
                     false,
                     "0.1",
                     {"-metadata", "title=x", "-metadata", "artist=someone"}});
  for (const auto& s : sources) {
    SCOPED_TRACE(s.name);
    const auto wav = make_wav(dir, s);
    const Bytes file = read_or_fail(wav);
    if (!s.extra.empty()) {
      ASSERT_NE(std::search(file.begin(), file.end(), std::begin("LIST"), std::end("LIST") - 1),
                file.end());
    }
    expect_read_as(file, s, raw_samples(dir, wav, s.raw));
  }
}

// ffmpeg writes WAVE_FORMAT_EXTENSIBLE for samples over 16 bits and for more
// than two channels: the parser refuses those. The same file with its tag
// replaced by the sub-format's (1 or 3) reads with ffmpeg's samples, the
// extension bytes and ffmpeg's "fact" chunk passed over.
TEST(WavFfmpeg, ExtensibleFilesAreRefusedAndTheirPlainFormsRead) {
  if (!ffmpeg_available()) GTEST_SKIP() << "ffmpeg not available";
  TempDir dir;
  const Source sources[] = {
      {"s24_stereo", "pcm_s24le", "s24le", 44100, 2, 24, false},
      {"f32_stereo", "pcm_f32le", "f32le", 48000, 2, 32, true},
      {"s32_mono", "pcm_s32le", "s32le", 8000, 1, 32, false},
      {"s16_six_channels", "pcm_s16le", "s16le", 48000, 6, 16, false},
  };
  for (const auto& s : sources) {
    SCOPED_TRACE(s.name);
    const auto wav = make_wav(dir, s);
    Bytes file = read_or_fail(wav);
    ASSERT_GT(file.size(), 44u);
    ASSERT_EQ(file[20] | file[21] << 8, 0xFFFE);
    EXPECT_EQ(parse(file).status, VANTOREL_CONTAINER_WAV_FORMAT_ERROR);

    // SubFormat GUID starts 24 bytes into the fmt body (file offset 44).
    file[20] = file[44];
    file[21] = file[45];
    expect_read_as(file, s, raw_samples(dir, wav, s.raw));
  }
}

// Formats ffmpeg itself would write differently (12-bit, 24-bit and float
// samples with a plain "fmt " chunk): ffmpeg must read our files as the
// samples we pushed.
TEST(WavFfmpeg, FfmpegReadsWhatTheMuxerWrites) {
  if (!ffmpeg_available()) GTEST_SKIP() << "ffmpeg not available";
  TempDir dir;
  const Source sources[] = {
      {"ours_s24", "pcm_s24le", "s24le", 44100, 2, 24, false},
      {"ours_f32", "pcm_f32le", "f32le", 48000, 1, 32, true},
      {"ours_f64", "pcm_f64le", "f64le", 8000, 2, 64, true},
  };
  for (const auto& s : sources) {
    SCOPED_TRACE(s.name);
    const Bytes samples = raw_samples(dir, make_wav(dir, s), s.raw);
    const auto ours = dir.file(s.name + "_mine.wav");
    ASSERT_TRUE(write_file(ours, mux(s, samples)).has_value());
    auto probed = ffprobe_stream(ours, "codec_name,sample_rate,channels");
    ASSERT_TRUE(probed.has_value()) << probed.error();
    EXPECT_EQ((*probed)["codec_name"], s.codec);
    EXPECT_EQ((*probed)["sample_rate"], std::to_string(s.rate));
    EXPECT_EQ((*probed)["channels"], std::to_string(s.channels));
    EXPECT_TRUE(raw_samples(dir, ours, s.raw) == samples);
  }
}

}  // namespace
}  // namespace vantorel::test
