// The Opus sessions against independent tools: what our encoder makes,
// written with our Ogg muxer, passes opusinfo and decodes in ffmpeg's
// libopus decoder close to the source; and files made by opusenc and
// ffmpeg, read by our demuxers and decoded by our session, give exactly
// the samples ffmpeg decodes from them.
#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "common/opus_header.h"
#include "support/family_demux.h"
#include "support/ffmpeg.h"
#include "support/made_once.h"
#include "support/ogg_c_helpers.h"
#include "support/opus_sessions.h"

namespace vantorel::test {
namespace {

bool tools_available() {
  static const bool available = [] {
    if (!ffmpeg_available() || !ffmpeg_has_encoder("libopus")) return false;
    for (const char* tool : {"opusenc", "opusinfo", "oggz-validate"}) {
      const std::vector<std::string> args = {"--version"};
      if (!run_tool(tool, args)) return false;
    }
    return true;
  }();
  return available;
}

// ffmpeg's libopus decoder with float output (its default is 16-bit), at
// `rate` and `channels`; pre-skip and end trimming are ffmpeg's.
std::expected<std::vector<float>, std::string> ffmpeg_libopus_decode(
    const std::filesystem::path& input, const TempDir& dir, uint32_t rate, uint16_t channels) {
  const auto raw = dir.file(input.stem().string() + ".f32");
  const std::vector<std::string> args = {
      "-request_sample_fmt", "flt", "-c:a", "libopus", "-i", input.string(),
      "-ar", std::to_string(rate), "-ac", std::to_string(channels), "-f", "f32le", raw.string()};
  if (auto ran = run_ffmpeg(args); !ran) return std::unexpected(ran.error());
  auto bytes = read_file(raw);
  if (!bytes) return std::unexpected(bytes.error());
  return floats_of(*bytes);
}

struct EncodeCase {
  const char* name;
  uint32_t rate;
  uint16_t channels;
  uint32_t bitrate;  // 0 keeps libopus's default
  double min_snr_db;

  friend void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.name; }
};

class OpusEncodeTools : public testing::TestWithParam<EncodeCase> {};

// One second of a sine with a noise burst, encoded in 20 ms frames and
// written as Ogg Opus with our muxer. Opus is a perceptual codec: the
// signal-to-noise ratio through ffmpeg's decoder measured 23.5 dB for 48 kHz
// stereo at the default bitrate (24.3 dB at 128 kbit/s), 18.1 dB for 16 kHz
// mono at the default and 32.9 dB at 48 kbit/s.
TEST_P(OpusEncodeTools, OggFilePassesOpusinfoAndDecodesCloseToTheSource) {
  if (!tools_available()) GTEST_SKIP() << "ffmpeg with libopus or opus-tools missing";
  const auto& c = GetParam();
  const auto source = sine_and_noise(c.rate, c.channels, c.rate);
  const auto packets = encode_signal(source, c.rate, c.channels, c.bitrate);
  ASSERT_EQ(packets.size(), 50u);
  const int64_t frame = c.rate / 50;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    EXPECT_EQ(packets[i].pts, static_cast<int64_t>(i) * frame);
    EXPECT_EQ(packets[i].duration, frame);
  }

  TempDir dir;
  const auto path = dir.file(std::string(c.name) + ".opus");
  ASSERT_TRUE(write_file(path, ogg_opus_file(packets, c.rate, c.channels)));
  expect_valid_ogg_opus(path);

  auto decoded = ffmpeg_libopus_decode(path, dir, c.rate, c.channels);
  ASSERT_TRUE(decoded) << decoded.error();
  // ffmpeg trims the pre-skip, which is the encoder's delay: its output
  // lines up with the source.
  EXPECT_GE(decoded->size(), source.size() * 9 / 10);
  const double ffmpeg_snr = snr_db(source, *decoded);

  // Our decoder does not trim: its output is late by the encoder's delay.
  std::vector<std::vector<uint8_t>> payloads;
  for (const auto& p : packets) payloads.push_back(p.data);
  const auto ours = decode_payloads(payloads, c.rate, c.channels);
  ASSERT_EQ(ours.size(), source.size());
  const std::size_t delay = std::size_t{kOpusPreSkip} * c.rate / 48000 * c.channels;
  const double our_snr =
      snr_db(std::span(source).first(source.size() - delay), std::span(ours).subspan(delay));

  std::cout << c.name << ": SNR " << ffmpeg_snr << " dB through ffmpeg, " << our_snr
            << " dB through our decoder\n";
  EXPECT_GT(ffmpeg_snr, c.min_snr_db);
  EXPECT_GT(our_snr, c.min_snr_db);
}

INSTANTIATE_TEST_SUITE_P(Signals, OpusEncodeTools,
                         testing::Values(EncodeCase{"stereo_48k", 48000, 2, 0, 20.0},
                                         EncodeCase{"stereo_48k_128k", 48000, 2, 128000, 20.0},
                                         EncodeCase{"mono_16k", 16000, 1, 0, 15.0},
                                         EncodeCase{"mono_16k_48k", 16000, 1, 48000, 28.0}),
                         [](const auto& info) { return std::string(info.param.name); });

enum class Maker { Opusenc, FfmpegWebm };

struct DecodeCase {
  std::string name;
  Maker maker;

  friend void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }
};

struct MadeFile {
  std::filesystem::path path;
  Bytes bytes;
};

std::expected<MadeFile, std::string> make_file(const DecodeCase& c, const TempDir& dir) {
  const std::string sine = "sine=frequency=440:duration=1.3:sample_rate=48000";
  MadeFile made;
  if (c.maker == Maker::FfmpegWebm) {
    made.path = dir.file(c.name + ".webm");
    const std::vector<std::string> args = {"-f", "lavfi", "-i", sine, "-ac", "2",
                                           "-c:a", "libopus", made.path.string()};
    if (auto ran = run_ffmpeg(args); !ran) return std::unexpected(ran.error());
  } else {
    const auto wav = dir.file(c.name + ".wav");
    const std::vector<std::string> to_wav = {"-f", "lavfi", "-i", sine, "-ac", "2", wav.string()};
    if (auto ran = run_ffmpeg(to_wav); !ran) return std::unexpected(ran.error());
    made.path = dir.file(c.name + ".opus");
    const std::vector<std::string> args = {"--quiet", wav.string(), made.path.string()};
    auto ran = run_tool("opusenc", args);
    if (!ran) return std::unexpected(ran.error());
    if (ran->exit_code != 0) return std::unexpected("opusenc: " + ran->err);
  }
  auto bytes = read_file(made.path);
  if (!bytes) return std::unexpected(bytes.error());
  made.bytes = std::move(*bytes);
  return made;
}

vantorel_demuxer* create_webm_demuxer() {
  return vantorel_demuxer_create_for_format(VANTOREL_DEMUXER_FORMAT_WEBM);
}

inline constexpr DemuxerFamily<vantorel_demuxer> kWebmDemuxer{
    create_webm_demuxer,          vantorel_demuxer_push_bytes, vantorel_demuxer_poll_packet,
    vantorel_demuxer_stream_count, vantorel_demuxer_stream_at,  vantorel_demuxer_close};

class OpusDecodeTools : public testing::TestWithParam<DecodeCase> {};

TEST_P(OpusDecodeTools, SamplesEqualFfmpegsAfterThePreSkip) {
  if (!tools_available()) GTEST_SKIP() << "ffmpeg with libopus or opus-tools missing";
  const auto& c = GetParam();
  const auto& made = made_once<make_file>(c);
  ASSERT_TRUE(made) << made.error();

  const auto run = c.maker == Maker::FfmpegWebm ? demux_in_chunks(kWebmDemuxer, made->bytes, 4096)
                                                : ogg_demux(made->bytes, 4096);
  ASSERT_EQ(run.streams.size(), 1u);
  ASSERT_EQ(run.streams[0].codec, VANTOREL_CODEC_OPUS);
  const auto head = parse_opus_head(run.streams[0].codec_private);
  ASSERT_TRUE(head);
  ASSERT_EQ(head->channels, 2);

  std::vector<std::vector<uint8_t>> payloads;
  for (const auto& p : run.packets) {
    const bool tags = p.data.size() >= 8 && std::string(p.data.begin(), p.data.begin() + 8) == "OpusTags";
    if (!tags) payloads.push_back(p.data);
  }
  ASSERT_GT(payloads.size(), 60u);
  const auto ours = decode_payloads(payloads, 48000, 2);

  TempDir dir;
  auto theirs = ffmpeg_libopus_decode(made->path, dir, 48000, 2);
  ASSERT_TRUE(theirs) << theirs.error();
  const std::size_t skip = std::size_t{head->pre_skip} * 2;
  ASSERT_GT(theirs->size(), 48000u * 2);  // at least 1 s
  ASSERT_LE(theirs->size() + skip, ours.size());
  std::size_t differ = 0;
  for (std::size_t i = 0; i < theirs->size(); ++i) {
    if ((*theirs)[i] != ours[skip + i]) ++differ;
  }
  EXPECT_EQ(differ, 0u) << "of " << theirs->size() << " samples; pre-skip " << head->pre_skip;
}

INSTANTIATE_TEST_SUITE_P(Files, OpusDecodeTools,
                         testing::Values(DecodeCase{"opusenc_ogg", Maker::Opusenc},
                                         DecodeCase{"ffmpeg_webm", Maker::FfmpegWebm}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vantorel::test
