// AAC in QuickTime .mov files, read through the generic demuxer's C
// interface and checked against ffprobe. ffmpeg's stream copy into .mov and
// GStreamer's qtmux write the audio sample entry as a QuickTime sound
// description of version 1 (version 2 for rates above 65535), with the esds
// inside a 'wave' box; the stream's codec private must be ffprobe's
// extradata, its rate and channel count ffprobe's, and the packets ffprobe's.
#include <gtest/gtest.h>
#include <vantorel/container.h>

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

#include "support/family_demux.h"
#include "support/ffmpeg.h"
#include "support/made_once.h"

namespace vantorel::test {
namespace {

// Bundles the generic demuxer's six C entry points in the order demux_in_chunks expects (create,
// push, poll, stream count, stream at, close), so the shared chunked-push helper can drive it like
// any other demuxer family.
const DemuxerFamily<vantorel_demuxer> kGenericDemuxer{
    vantorel_demuxer_create,       vantorel_demuxer_push_bytes, vantorel_demuxer_poll_packet,
    vantorel_demuxer_stream_count, vantorel_demuxer_stream_at,  vantorel_demuxer_close};

// Picks how make_mov produces the .mov: ffmpeg encodes to MP4 and then stream-copies into .mov, or
// a GStreamer pipeline ends in qtmux.
enum class Writer { kFfmpeg, kQtmux };

// One generated file. Its name names the temporary files and the gtest instance. Its rate and
// channel count go into the tool's command line and must come back from both ffprobe and the
// demuxer.
struct MovCase {
  const char* name;
  Writer writer;
  int sample_rate;
  int channels;
  uint16_t entry_version;  // the sound description version the writer picks
};

// Lets gtest print a failing case by its name rather than as raw struct bytes.
void PrintTo(const MovCase& c, std::ostream* os) { *os << c.name; }

// Only the 96 kHz case expects sound description version 2. The qtmux cases are skipped in SetUp
// when no GStreamer AAC encoder is found.
const MovCase kCases[] = {
    {"ffmpeg_48k_stereo", Writer::kFfmpeg, 48000, 2, 1},
    {"ffmpeg_48k_six", Writer::kFfmpeg, 48000, 6, 1},
    {"ffmpeg_96k_stereo", Writer::kFfmpeg, 96000, 2, 2},
    {"qtmux_44k_stereo", Writer::kQtmux, 44100, 2, 1},
    {"qtmux_22k_mono", Writer::kQtmux, 22050, 1, 1},
};

// The first GStreamer AAC encoder present, or "" when there is none.
const std::string& gstreamer_aac_encoder() {
  // Runs once, on the first call, and is cached in a function-local static. Each candidate is
  // probed with gst-inspect-1.0 and the first that exits with 0 wins. The empty result is what
  // SetUp tests to skip the qtmux cases.
  static const std::string found = [] {
    for (const char* element : {"avenc_aac", "voaacenc", "faac"}) {
      const std::vector<std::string> args{element};
      auto ran = run_tool("gst-inspect-1.0", args);
      if (ran && ran->exit_code == 0) return std::string(element);
    }
    return std::string();
  }();
  return found;
}

// Turns a tool run into success or an error string. A failure to launch passes its own error
// through. A nonzero exit becomes the tool's name plus its stderr. Stdout is never looked at.
std::expected<void, std::string> checked(std::expected<ToolOutput, std::string> ran,
                                         const std::string& tool) {
  if (!ran) return std::unexpected(ran.error());
  if (ran->exit_code != 0) return std::unexpected(tool + " failed:\n" + ran->err);
  return {};
}

std::expected<void, std::string> write_with_ffmpeg(const MovCase& c,
                                                   const std::filesystem::path& mp4,
                                                   const std::filesystem::path& mov) {
  // The encode step only makes AAC in an MP4. The stream copy that follows is what writes the .mov
  // sample entry the tests inspect, with the packets unchanged.
  const std::vector<std::string> encode{
      "-f",        "lavfi",
      "-i",        "sine=frequency=440:duration=0.5:sample_rate=" + std::to_string(c.sample_rate),
      "-c:a",      "aac",
      "-ac",       std::to_string(c.channels),
      mp4.string()};
  // Stops before the copy step when encoding failed, so ffmpeg is never asked to copy a file that
  // was not made.
  if (auto made = checked(run_ffmpeg(encode), "ffmpeg"); !made) return made;
  const std::vector<std::string> copy{"-i", mp4.string(), "-c", "copy", mov.string()};
  return checked(run_ffmpeg(copy), "ffmpeg");
}

std::expected<void, std::string> write_with_qtmux(const MovCase& c,
                                                  const std::filesystem::path& mov) {
  // audiotestsrc stops after 20 buffers. The caps string fixes the rate and channel count the case
  // asks for, and aacparse sits between the encoder and qtmux.
  const std::vector<std::string> args{"-q",
                                      "audiotestsrc",
                                      "num-buffers=20",
                                      "!",
                                      "audio/x-raw,rate=" + std::to_string(c.sample_rate) +
                                          ",channels=" + std::to_string(c.channels),
                                      "!",
                                      gstreamer_aac_encoder(),
                                      "!",
                                      "aacparse",
                                      "!",
                                      "qtmux",
                                      "!",
                                      "filesink",
                                      "location=" + mov.string()};
  return checked(run_tool("gst-launch-1.0", args), "gst-launch-1.0");
}

// The raw file plus ffprobe's view of it. The stream map's keys are the field names requested in
// make_mov, and the tests read them with at().
struct MovFile {
  Bytes bytes;
  std::map<std::string, std::string> stream;  // ffprobe's description
  std::vector<ProbedPacket> packets;
};

// Called through made_once, so each case's file is written and probed once per process. The
// intermediate .mp4 exists only on the ffmpeg path. The function fails unless ffprobe lists
// exactly one stream.
std::expected<MovFile, std::string> make_mov(const MovCase& c, const TempDir& dir) {
  const auto mov = dir.file(std::string(c.name) + ".mov");
  auto written = c.writer == Writer::kFfmpeg
                     ? write_with_ffmpeg(c, dir.file(std::string(c.name) + ".mp4"), mov)
                     : write_with_qtmux(c, mov);
  if (!written) return std::unexpected(written.error());
  MovFile file;
  auto bytes = read_file(mov);
  if (!bytes) return std::unexpected(bytes.error());
  file.bytes = std::move(*bytes);
  auto report =
      ffprobe_report(mov, "codec_name,sample_rate,channels,extradata_size,extradata_hash");
  if (!report) return std::unexpected(report.error());
  if (report->streams.size() != 1) return std::unexpected("ffprobe does not list one stream");
  file.stream = std::move(report->streams[0]);
  file.packets = std::move(report->packets);
  return file;
}

// The version field of the first sample entry: the file's 'stsd' (version 0,
// one entry) followed by an 'mp4a' entry, whose version sits 16 bytes into
// it. Nothing when the file has no such entry.
std::optional<uint16_t> mp4a_entry_version(const Bytes& bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const std::size_t stsd = text.find("stsd");
  // The search takes the first "stsd" bytes anywhere in the file. The bound requires 26 bytes past
  // the entry's start, which covers the two version bytes read at 16 and 17.
  if (stsd == std::string_view::npos || stsd + 12 + 26 > bytes.size()) return std::nullopt;
  const std::size_t entry = stsd + 12;  // type, version and flags, entry count
  if (text.substr(entry + 4, 4) != "mp4a") return std::nullopt;
  // Read big-endian. For example, bytes 0x00 0x02 give version 2.
  return uint16_t(bytes[entry + 16] << 8 | bytes[entry + 17]);
}

// SetUp skips the test when ffmpeg or a needed GStreamer encoder is missing. Otherwise it points
// file_ at the cached MovFile, which outlives every test.
class MovAacTest : public ::testing::TestWithParam<MovCase> {
 protected:
  void SetUp() override {
    if (!ffmpeg_available()) GTEST_SKIP() << "ffmpeg/ffprobe not on PATH";
    if (GetParam().writer == Writer::kQtmux && gstreamer_aac_encoder().empty()) {
      GTEST_SKIP() << "GStreamer with an AAC encoder is not installed";
    }
    const auto& made = made_once<make_mov>(GetParam());
    ASSERT_TRUE(made) << made.error();
    file_ = &*made;
  }

  const MovFile* file_ = nullptr;
};

// The fixture itself: the layout the issue is about, and ffprobe reading it
// as the AAC it was made from.
TEST_P(MovAacTest, WriterUsesAQuickTimeSoundDescriptionWithWave) {
  EXPECT_EQ(mp4a_entry_version(file_->bytes), GetParam().entry_version);
  const std::string_view text(reinterpret_cast<const char*>(file_->bytes.data()),
                              file_->bytes.size());
  // Only checks that a 'wave' box type appears somewhere in the file, not that it sits inside the
  // mp4a entry.
  EXPECT_NE(text.find("wave"), std::string_view::npos);
  EXPECT_EQ(file_->stream.at("codec_name"), "aac");
  EXPECT_EQ(file_->stream.at("sample_rate"), std::to_string(GetParam().sample_rate));
  EXPECT_EQ(file_->stream.at("channels"), std::to_string(GetParam().channels));
}

TEST_P(MovAacTest, StreamAndPacketsMatchFfprobe) {
  // Single bytes, an uneven 333, and the whole file at once: the stream and packets must not
  // depend on where the pushes split the input.
  for (std::size_t chunk : {std::size_t{1}, std::size_t{333}, file_->bytes.size()}) {
    SCOPED_TRACE("pushing " + std::to_string(chunk) + " bytes at a time");
    const DemuxedInput run = demux_in_chunks(kGenericDemuxer, file_->bytes, chunk);
    ASSERT_EQ(run.streams.size(), 1u);
    const CopiedStream& s = run.streams[0];
    EXPECT_EQ(s.codec, VANTOREL_CODEC_AAC);
    EXPECT_EQ(s.is_video, 0);
    EXPECT_EQ(std::to_string(s.codec_private.size()), file_->stream.at("extradata_size"));
    // The "MD5:" prefix matches the form in which ffprobe reports extradata_hash, so the two hex
    // digests compare as strings.
    EXPECT_EQ("MD5:" + md5_hex(s.codec_private), file_->stream.at("extradata_hash"))
        << "codec private of " << s.codec_private.size() << " bytes differs from the extradata";
    EXPECT_EQ(std::to_string(s.sample_rate), file_->stream.at("sample_rate"));
    EXPECT_EQ(std::to_string(s.channels), file_->stream.at("channels"));

    // ASSERT rather than EXPECT, so the loop below never indexes past either packet list.
    ASSERT_EQ(run.packets.size(), file_->packets.size());
    for (std::size_t i = 0; i < run.packets.size(); ++i) {
      EXPECT_EQ(run.packets[i].data.size(), file_->packets[i].size) << "packet " << i;
      EXPECT_EQ(md5_hex(run.packets[i].data), file_->packets[i].md5) << "packet " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, MovAacTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantorel::test
