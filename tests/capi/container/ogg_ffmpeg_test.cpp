// The Ogg demuxer and muxer, driven through the C interface, checked against
// independent tools: ffmpeg and opusenc make Opus and Vorbis files, ffprobe
// says what their packets are, and opusinfo, oggz-validate and opusdec judge
// what our muxer writes from the demuxed packets.
#include <gtest/gtest.h>
#include <vantorel/container.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <expected>
#include <filesystem>
#include <map>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/ffmpeg.h"
#include "support/fmp4_remux.h"
#include "support/made_once.h"
#include "support/ogg_c_helpers.h"

namespace vantorel::test {
namespace {

enum class Maker { Ffmpeg, Opusenc };

struct OggCase {
  const char* name;
  Maker maker;
  std::vector<std::string> options;  // encoder options
  uint32_t codec;
  uint32_t sample_rate;  // of the sine source
  int channels;
};

void PrintTo(const OggCase& c, std::ostream* os) { *os << c.name; }

// Stands for a 400x400 PNG of noise in an encoder's options.
constexpr const char* kCoverPicture = "@cover.png";

// ffmpeg's Ogg muxer fills pages of up to a second: many packets per page;
// "-page_duration 1" and opusenc's "--max-delay 10" give a page per packet.
const OggCase kOpusCases[] = {
    {"FfmpegOpusMono",
     Maker::Ffmpeg,
     {"-c:a", "libopus", "-b:a", "64k"},
     VANTOREL_CODEC_OPUS,
     48000,
     1},
    {"FfmpegOpusStereoPagePerPacket",
     Maker::Ffmpeg,
     {"-c:a", "libopus", "-b:a", "96k", "-page_duration", "1"},
     VANTOREL_CODEC_OPUS,
     44100,
     2},
    {"OpusencPages", Maker::Opusenc, {}, VANTOREL_CODEC_OPUS, 48000, 2},
    {"OpusencPagePerPacket", Maker::Opusenc, {"--max-delay", "10"}, VANTOREL_CODEC_OPUS, 16000, 1},
    // A cover picture makes a comment header of about 300 kB, spread over
    // five pages.
    {"OpusencLargePicture",
     Maker::Opusenc,
     {"--picture", kCoverPicture},
     VANTOREL_CODEC_OPUS,
     48000,
     2},
};
const OggCase kVorbisCases[] = {
    {"FfmpegVorbis", Maker::Ffmpeg, {"-c:a", "libvorbis"}, VANTOREL_CODEC_VORBIS, 44100, 2},
};

// Where each packet of an Ogg file ends: the granule position of that page,
// which page it is, and how many packets end there. Read straight from the
// page headers, trusting the file.
struct PacketEnd {
  int64_t granule;
  std::size_t page;
};

std::vector<PacketEnd> packet_ends(std::span<const uint8_t> file) {
  std::vector<PacketEnd> ends;
  std::size_t page = 0;
  for (std::size_t at = 0; at + 27 <= file.size(); ++page) {
    int64_t granule = 0;
    std::memcpy(&granule, file.data() + at + 6, 8);
    const std::size_t segments = file[at + 26];
    std::size_t body = 0;
    for (std::size_t i = 0; i < segments; ++i) {
      const uint8_t lacing = file[at + 27 + i];
      body += lacing;
      if (lacing < 255) ends.push_back({granule, page});
    }
    at += 27 + segments + body;
  }
  return ends;
}

struct MadeFile {
  std::filesystem::path path;
  Bytes bytes;
  std::vector<ProbedPacket> probed;
  std::map<std::string, std::string> stream;
};

bool opus_tools_available() {
  static const bool available = [] {
    for (const char* tool : {"opusenc", "opusdec", "opusinfo", "oggz-validate"}) {
      const std::vector<std::string> args = {"--version"};
      auto ran = run_tool(tool, args);
      if (!ran) return false;
    }
    return true;
  }();
  return available;
}

std::expected<MadeFile, std::string> make_file(const OggCase& c, const TempDir& dir) {
  MadeFile made;
  const std::string sine =
      "sine=frequency=440:duration=1.5:sample_rate=" + std::to_string(c.sample_rate);
  made.path = dir.file(std::string(c.name) + (c.codec == VANTOREL_CODEC_OPUS ? ".opus" : ".ogg"));
  if (c.maker == Maker::Ffmpeg) {
    std::vector<std::string> args = {"-f", "lavfi", "-i", sine, "-ac", std::to_string(c.channels)};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(made.path.string());
    if (auto ran = run_ffmpeg(args); !ran) return std::unexpected(ran.error());
  } else {
    const auto wav = dir.file(std::string(c.name) + ".wav");
    const std::vector<std::string> to_wav = {"-f",
                                             "lavfi",
                                             "-i",
                                             sine,
                                             "-ac",
                                             std::to_string(c.channels),
                                             "-map_metadata",
                                             "-1",
                                             "-fflags",
                                             "+bitexact",
                                             wav.string()};
    if (auto ran = run_ffmpeg(to_wav); !ran) return std::unexpected(ran.error());
    std::vector<std::string> args = {"--quiet"};
    for (const std::string& option : c.options) {
      if (option != kCoverPicture) {
        args.push_back(option);
        continue;
      }
      const auto cover = make_noise_picture(dir, std::string(c.name) + ".png");
      if (!cover) return std::unexpected(cover.error());
      args.push_back(cover->string());
    }
    args.insert(args.end(), {wav.string(), made.path.string()});
    auto ran = run_tool("opusenc", args);
    if (!ran) return std::unexpected(ran.error());
    if (ran->exit_code != 0) return std::unexpected("opusenc: " + ran->err);
  }
  auto bytes = read_file(made.path);
  if (!bytes) return std::unexpected(bytes.error());
  made.bytes = std::move(*bytes);
  // A cover picture shows as a stream of its own in ffprobe.
  auto streams = ffprobe_streams(made.path, "index,codec_type,sample_rate,channels,extradata_hash");
  if (!streams) return std::unexpected(streams.error());
  const auto audio = std::ranges::find_if(
      *streams, [](const auto& fields) { return fields.at("codec_type") == "audio"; });
  if (audio == streams->end()) return std::unexpected("no audio stream");
  made.stream = *audio;
  auto probed = ffprobe_packets(made.path);
  if (!probed) return std::unexpected(probed.error());
  const int index = std::stoi(made.stream.at("index"));
  for (auto& packet : *probed) {
    if (packet.stream_index == index) made.probed.push_back(std::move(packet));
  }
  return made;
}

// The 16-bit little-endian pre-skip of an OpusHead.
int64_t pre_skip_of(const Bytes& head) { return head.size() >= 12 ? head[10] | head[11] << 8 : -1; }

class OggFfmpegTest : public ::testing::TestWithParam<OggCase> {
 protected:
  void SetUp() override {
    if (!ffmpeg_available()) GTEST_SKIP() << "ffmpeg/ffprobe not on PATH";
    if (!opus_tools_available()) GTEST_SKIP() << "opus-tools/oggz-tools not on PATH";
    const auto& made = made_once<make_file>(GetParam());
    ASSERT_TRUE(made) << made.error();
    file_ = &*made;
    ASSERT_FALSE(file_->probed.empty());
  }

  bool opus() const { return GetParam().codec == VANTOREL_CODEC_OPUS; }
  // Header packets after the identification header that we return as
  // packets and ffmpeg keeps to itself: Vorbis's comment and setup headers.
  // The Opus comment header is left out.
  std::size_t header_packets() const { return opus() ? 0 : 2; }
  // The packets of the file before the first one we return: the
  // identification header, and the Opus comment header.
  std::size_t packets_before_ours() const { return opus() ? 2 : 1; }

  // The packets must be ffprobe's, after the headers, with the timestamps of
  // their page ends.
  void expect_matches_ffprobe(const DemuxedInput& run) const {
    ASSERT_EQ(run.streams.size(), 1u);
    const CopiedStream& stream = run.streams[0];
    EXPECT_EQ(stream.codec, GetParam().codec);
    EXPECT_EQ(std::to_string(stream.sample_rate), file_->stream.at("sample_rate"));
    EXPECT_EQ(std::to_string(stream.channels), file_->stream.at("channels"));
    EXPECT_EQ(stream.time_base_num, 1u);
    EXPECT_EQ(stream.time_base_den, stream.sample_rate);
    if (opus()) {
      EXPECT_EQ(stream.sample_rate, 48000u);
      // The codec private data is the OpusHead, as ffmpeg's extradata.
      ASSERT_GE(stream.codec_private.size(), 19u);
      EXPECT_EQ(std::memcmp(stream.codec_private.data(), "OpusHead", 8), 0);
      EXPECT_EQ("MD5:" + md5_hex(stream.codec_private), file_->stream.at("extradata_hash"));
    } else {
      ASSERT_EQ(stream.codec_private.size(), 30u);
      EXPECT_EQ(std::memcmp(stream.codec_private.data(), "\x01vorbis", 7), 0);
    }

    const auto& probed = file_->probed;
    ASSERT_EQ(run.packets.size(), probed.size() + header_packets());
    // Where each of our packets ends in the file.
    const auto all_ends = packet_ends(file_->bytes);
    ASSERT_EQ(all_ends.size(), run.packets.size() + packets_before_ours());
    const std::span ends = std::span(all_ends).subspan(packets_before_ours());
    if (opus()) {
      // The first packet is ffprobe's first audio packet (checked below),
      // not the comment header.
      const Bytes& first = run.packets[0].data;
      EXPECT_FALSE(first.size() >= 8 && std::memcmp(first.data(), "OpusTags", 8) == 0);
    } else {
      EXPECT_EQ(std::memcmp(run.packets[0].data.data(), "\x03vorbis", 7), 0);
    }
    const int64_t pre_skip = pre_skip_of(stream.codec_private);
    for (std::size_t i = 0; i < run.packets.size(); ++i) {
      SCOPED_TRACE("packet " + std::to_string(i));
      const CopiedPacket& ours = run.packets[i];
      EXPECT_EQ(ours.dts, ours.pts);
      EXPECT_EQ(ours.keyframe, 1);
      EXPECT_EQ(ours.discard, 0);
      EXPECT_EQ(ours.track_id, 0u);
      // The sample position at the end of the packet: its page's granule
      // position less the packets after it on the page. (The last Opus page
      // ends the stream short; ffprobe is the judge there, below.)
      if (!opus() || ends[i].page != ends.back().page) {
        int64_t end = ends[i].granule;
        for (std::size_t j = i + 1; j < run.packets.size() && ends[j].page == ends[i].page; ++j) {
          end -= opus() ? run.packets[j].duration : 0;
        }
        EXPECT_EQ(ours.pts, end);
      }
      if (!opus()) {
        EXPECT_EQ(ours.duration, 0);
      }
      if (i < header_packets()) continue;

      const ProbedPacket& theirs = probed[i - header_packets()];
      EXPECT_EQ(md5_hex(ours.data), theirs.md5);
      EXPECT_EQ(ours.data.size(), theirs.size);
      if (opus()) {
        // ffmpeg starts its timestamps at minus the pre-skip and gives the
        // last packet only the samples that remain.
        ASSERT_TRUE(theirs.pts);
        EXPECT_EQ(ours.pts, *theirs.pts + theirs.duration + pre_skip);
        if (i + 1 < run.packets.size()) {
          EXPECT_EQ(ours.duration, theirs.duration);
        }
      }
    }
  }

  const MadeFile* file_ = nullptr;
  TempDir dir_;
};

TEST_P(OggFfmpegTest, DemuxerMatchesFfprobeWhateverTheChunking) {
  const DemuxedInput whole = ogg_demux(file_->bytes, file_->bytes.size());
  expect_matches_ffprobe(whole);
  for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{333}, std::size_t{4099}}) {
    SCOPED_TRACE("pushing " + std::to_string(chunk) + " bytes at a time");
    const DemuxedInput run = ogg_demux(file_->bytes, chunk);
    EXPECT_EQ(run.packets, whole.packets);
    EXPECT_EQ(only_codec_private(run), only_codec_private(whole));
    EXPECT_EQ(run.streams.size(), 1u);
  }
}

std::expected<Bytes, std::string> opusdec_to_wav(const std::filesystem::path& input,
                                                 const std::filesystem::path& wav) {
  const std::vector<std::string> args = {"--quiet", "--no-dither", input.string(), wav.string()};
  auto ran = run_tool("opusdec", args);
  if (!ran) return std::unexpected(ran.error());
  if (ran->exit_code != 0) return std::unexpected("opusdec: " + ran->err);
  return read_file(wav);
}

// An Opus comment header (RFC 7845, 5.2): the vendor string and no comments.
Bytes opus_comment_header(std::string_view vendor) {
  Bytes tags = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's'};
  const auto length = static_cast<uint32_t>(vendor.size());
  for (int shift = 0; shift < 32; shift += 8) tags.push_back(static_cast<uint8_t>(length >> shift));
  tags.insert(tags.end(), vendor.begin(), vendor.end());
  tags.insert(tags.end(), 4, 0);
  return tags;
}

// Opus packets demuxed and muxed back, a page each.
class OggOpusRemuxTest : public OggFfmpegTest {};

TEST_P(OggOpusRemuxTest, MuxedBackIsValidAndDecodesTheSame) {
  const DemuxedInput run = ogg_demux(file_->bytes, 4096);
  ASSERT_EQ(run.streams.size(), 1u);
  // The identification header first, a comment header of our own (the
  // demuxer leaves the file's out), then every packet on a page of its own
  // whose granule position is the packet's pts; the last one ends the stream.
  std::vector<OggMuxInput> packets = {{run.streams[0].codec_private, 0, false},
                                      {opus_comment_header("vantorel test"), 0, false}};
  for (const auto& p : run.packets) packets.push_back({p.data, p.pts, false});
  packets.back().end_of_stream = true;
  const Bytes ours = ogg_mux(0x5EEDu, packets);
  const auto path = dir_.file("ours.opus");
  ASSERT_TRUE(write_file(path, ours));
  expect_valid_ogg_opus(path);

  auto decoded = opusdec_to_wav(path, dir_.file("ours.wav"));
  ASSERT_TRUE(decoded) << decoded.error();
  auto reference = opusdec_to_wav(file_->path, dir_.file("reference.wav"));
  ASSERT_TRUE(reference) << reference.error();
  EXPECT_GT(reference->size(), 44u);
  EXPECT_TRUE(*decoded == *reference)
      << "decoded " << decoded->size() << " bytes, reference " << reference->size();

  // Read back by our demuxer, the pages give the same packets again.
  const DemuxedInput again = ogg_demux(ours, ours.size());
  EXPECT_EQ(only_codec_private(again), run.streams[0].codec_private);
  EXPECT_EQ(again.packets, run.packets);
  EXPECT_EQ(packet_ends(ours).size(), packets.size());
}

// The demuxed Opus stream remuxed into fragmented MP4 through the C muxer:
// ffmpeg reads it without a word, and its first sample is the file's first
// audio packet (no comment header posing as audio).
TEST_P(OggOpusRemuxTest, RemuxedToFragmentedMp4ReadsCleanlyInFfmpeg) {
  const DemuxedInput run = ogg_demux(file_->bytes, 4099);
  ASSERT_EQ(run.streams.size(), 1u);
  const CopiedStream& stream = run.streams[0];
  MuxJob job;
  MuxTrack track;
  track.track_id = stream.track_id;
  track.codec = VANTOREL_CODEC_OPUS;
  track.video = false;
  track.time_base_num = stream.time_base_num;
  track.time_base_den = stream.time_base_den;
  track.sample_rate = stream.sample_rate;
  track.channels = stream.channels;
  track.codec_config = stream.codec_private;
  job.tracks.push_back(track);
  job.packets = run.packets;
  auto bytes = remux_to_fmp4(job);
  ASSERT_TRUE(bytes) << bytes.error();
  const auto path = dir_.file("ours.mp4");
  ASSERT_TRUE(write_file(path, *bytes));

  auto read = ffmpeg_read_through(path);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->exit_code, 0);
  EXPECT_EQ(read->err, "");
  auto probed = ffprobe_packets(path);
  ASSERT_TRUE(probed) << probed.error();
  ASSERT_EQ(probed->size(), file_->probed.size());
  EXPECT_EQ(probed->front().md5, file_->probed.front().md5);
  EXPECT_EQ(probed->front().size, file_->probed.front().size);
}

std::string case_name(const ::testing::TestParamInfo<OggCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Opus, OggFfmpegTest, ::testing::ValuesIn(kOpusCases), case_name);
INSTANTIATE_TEST_SUITE_P(Vorbis, OggFfmpegTest, ::testing::ValuesIn(kVorbisCases), case_name);
INSTANTIATE_TEST_SUITE_P(Opus, OggOpusRemuxTest, ::testing::ValuesIn(kOpusCases), case_name);

}  // namespace
}  // namespace vantorel::test
