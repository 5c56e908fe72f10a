// The generic demuxer reading WebM and Matroska files made by other tools
// (ffmpeg, mkvmerge, GStreamer), through the C functions, pushed whole and
// in pieces down to single bytes. mkvinfo is the reference for the blocks
// (frames, frame sizes, timestamps, durations, key flags) and the tracks;
// ffprobe's packet hashes are the reference for the payloads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/container_handles.h"
#include "support/copied_packet.h"
#include "support/ffmpeg.h"
#include "vantorel/container.h"
#include "container/webm/ebml_reader.h"

namespace vantorel {
namespace {

using test::Bytes;
using test::CopiedPacket;
namespace fs = std::filesystem;

// ---- What mkvinfo -v -v -X says about a file ------------------------------

struct MkvTrack {
  // Each default applies when mkvinfo prints no line for that field. 8000 Hz and 1 channel match
  // what the demuxer adapter reports for absent audio fields.
  uint64_t number = 0;
  std::string codec_id;
  bool video = false;
  uint32_t width = 0;
  uint32_t height = 0;
  double sampling_frequency = 8000.0;
  uint32_t channels = 1;
  Bytes codec_private;
  // Stays 0 when the track has no Default duration line. Frames without BlockDuration then expect
  // duration 0.
  int64_t default_duration_ns = 0;
};

// Describes one SimpleBlock or one BlockGroup. A group's track and time come from its inner Block
// line.
struct MkvBlock {
  uint64_t offset = 0;  // of the SimpleBlock or Block element
  uint64_t track = 0;
  int64_t timestamp_ns = 0;
  // Stays true for a group until a Reference block line is seen. A simple block takes its flag
  // from its own text instead.
  bool keyframe = true;
  // Set only by a Block duration line, and when set it replaces the track's DefaultDuration.
  std::optional<int64_t> duration_ns;
  // One size per frame, so a laced block has more than one.
  std::vector<std::size_t> frame_sizes;
};

struct MkvInfo {
  // Used when no Timestamp scale line appears. It is the divisor for every time in
  // expected_packets.
  uint64_t timestamp_scale = 1000000;
  std::vector<MkvTrack> tracks;
  std::vector<MkvBlock> blocks;
};

// "HH:MM:SS.nnnnnnnnn" in nanoseconds.
int64_t parse_time(const std::string& text) {
  // Example: 00:00:01.500000000 gives ((0*60+0)*60+1)*1000000000+500000000 = 1500000000. The
  // fraction is read as a whole number of nanoseconds, so it needs all nine digits.
  int hours = 0, minutes = 0;
  long long seconds = 0, nanos = 0;
  std::sscanf(text.c_str(), "%d:%d:%lld.%lld", &hours, &minutes, &seconds, &nanos);
  return ((int64_t(hours) * 60 + minutes) * 60 + seconds) * 1000000000 + nanos;
}

Bytes parse_hexdump(const std::string& text) {
  Bytes out;
  std::istringstream in(text);
  std::string byte;
  while (in >> byte) out.push_back(uint8_t(std::stoul(byte, nullptr, 16)));
  return out;
}

// One line of mkvinfo's tree: "|  + Name: text at 123".
struct MkvLine {
  std::string name;
  std::string text;
  uint64_t at = 0;
};

// Example: "|  + Simple block: key, track number 2 at 1234" gives name "Simple block", text "key,
// track number 2" and at 1234. A line without "+ " gives an empty name, which matches nothing in
// the caller.
MkvLine split_line(const std::string& line) {
  MkvLine out;
  const std::size_t plus = line.find("+ ");
  if (plus == std::string::npos) return out;
  std::string rest = line.substr(plus + 2);
  // rfind takes the last " at ", so an earlier one inside the text stays part of it.
  const std::size_t at = rest.rfind(" at ");
  if (at != std::string::npos) {
    out.at = std::stoull(rest.substr(at + 4));
    rest.resize(at);
  }
  const std::size_t colon = rest.find(": ");
  // Without ": " the whole rest becomes the name and the text stays empty.
  out.name = rest.substr(0, colon);
  if (colon != std::string::npos) out.text = rest.substr(colon + 2);
  return out;
}

// "track number 2, 8 frame(s), timestamp 00:00:01.000000000" into `block`.
void parse_block_text(const std::string& text, MkvBlock& block) {
  const std::size_t track = text.find("track number ");
  const std::size_t time = text.find("timestamp ");
  // The offsets 13 and 10 skip "track number " and "timestamp ". stoull and sscanf then stop at
  // the comma or end that follows.
  if (track != std::string::npos) block.track = std::stoull(text.substr(track + 13));
  if (time != std::string::npos) block.timestamp_ns = parse_time(text.substr(time + 10));
}

// Rebuilds mkvinfo's tree from its flat lines. A Track line opens a track, a Simple block or Block
// group line opens a block, and the lines after it fill in the latest one.
std::expected<MkvInfo, std::string> mkvinfo(const fs::path& file) {
  const std::vector<std::string> args{"-v", "-v", "-X", file.string()};
  auto ran = test::run_tool("mkvinfo", args);
  if (!ran) return std::unexpected(ran.error());
  if (ran->exit_code != 0) return std::unexpected("mkvinfo failed:\n" + ran->out + ran->err);

  MkvInfo info;
  std::istringstream lines(ran->out);
  std::string line;
  while (std::getline(lines, line)) {
    const MkvLine l = split_line(line);
    if (l.name == "Track") info.tracks.emplace_back();
    if (l.name == "Block group") info.blocks.emplace_back();
    if (l.name == "Simple block") {
      info.blocks.emplace_back();
      // A simple block's key flag is in its own text; a group's is decided by a later Reference
      // block line.
      info.blocks.back().keyframe = l.text.starts_with("key");
    }
    if (l.name == "Simple block" || l.name == "Block") {
      // A Block line must follow a Block group line, which opened the entry it fills.
      if (info.blocks.empty()) return std::unexpected("a Block outside a group: " + line);
      info.blocks.back().offset = l.at;
      parse_block_text(l.text, info.blocks.back());
    }
    if (l.name.starts_with("Frame with size ") && !info.blocks.empty()) {
      // 16 skips "Frame with size ". There is one such line per frame, laced or not.
      info.blocks.back().frame_sizes.push_back(std::stoul(l.name.substr(16)));
    }
    if (l.name == "Reference block" && !info.blocks.empty()) info.blocks.back().keyframe = false;
    if (l.name == "Block duration" && !info.blocks.empty()) {
      info.blocks.back().duration_ns = parse_time(l.text);
    }
    if (l.name == "Timestamp scale") info.timestamp_scale = std::stoull(l.text);
    // Track fields are read only while no block has been seen. So all tracks must come before the
    // first block, and later lines with the same names leave them alone.
    if (info.tracks.empty() || !info.blocks.empty()) continue;
    MkvTrack& track = info.tracks.back();
    if (l.name == "Track number") track.number = std::stoull(l.text);
    if (l.name == "Codec ID") track.codec_id = l.text;
    if (l.name == "Default duration") track.default_duration_ns = parse_time(l.text);
    if (l.name == "Track type") track.video = l.text == "video";
    if (l.name == "Pixel width") track.width = uint32_t(std::stoul(l.text));
    if (l.name == "Pixel height") track.height = uint32_t(std::stoul(l.text));
    if (l.name == "Channels") track.channels = uint32_t(std::stoul(l.text));
    if (l.name == "Sampling frequency") track.sampling_frequency = std::stod(l.text);
    // The dump follows "hexdump " in the text; without it codec_private stays empty.
    if (l.name == "Codec's private data") {
      const std::size_t dump = l.text.find("hexdump ");
      if (dump != std::string::npos) track.codec_private = parse_hexdump(l.text.substr(dump + 8));
    }
  }
  return info;
}

// The lacing bits of a block, read from the file at the element mkvinfo
// points to.
int lacing_of(const Bytes& file, uint64_t offset) {
  // Walks the element header by hand: the ID, the size, then the block's track number as a size
  // vint, two bytes of relative timecode, then the flags byte. Bits 1 and 2 of the flags are the
  // lacing, 1 for Xiph and 3 for EBML. The offset must be the start of a SimpleBlock or Block
  // element, as mkvinfo reports it.
  std::span<const uint8_t> rest = std::span(file).subspan(std::size_t(offset));
  const EbmlVint id = read_ebml_id(rest);
  const EbmlVint size = read_ebml_size(rest.subspan(id.length));
  const EbmlVint track = read_ebml_size(rest.subspan(id.length + size.length));
  const uint8_t flags = rest[id.length + size.length + track.length + 2];
  return (flags >> 1) & 3;
}

// ---- The files ------------------------------------------------------------

struct MediaCase {
  // Cases are kept even when a file could not be made, so the tests can report the skip. An empty
  // skip_reason means the file exists.
  const char* name;
  fs::path path;
  std::string skip_reason;  // set when the file could not be made here
};

// A tool counts as present when --version runs and exits with 0.
bool tool_runs(const std::string& program) {
  const std::vector<std::string> args{"--version"};
  auto ran = test::run_tool(program, args);
  return ran && ran->exit_code == 0;
}

// Why a run failed, or nothing when it succeeded.
std::string failure_of(const std::expected<test::ToolOutput, std::string>& ran) {
  return ran ? std::string() : ran.error();
}

// Returns empty on success. Otherwise it returns the launch error, or stderr then stdout when the
// exit code is not 0.
std::string run_checked(const std::string& program, const std::vector<std::string>& args) {
  auto ran = test::run_tool(program, args);
  if (!ran) return ran.error();
  if (ran->exit_code != 0) return program + " failed:\n" + ran->err + ran->out;
  return {};
}

std::vector<std::string> ffmpeg_args(const fs::path& out, const std::string& video_codec,
                                     const std::string& size, const std::string& audio_codec,
                                     int sample_rate) {
  // Two generated inputs are used: a test pattern at 10 frames per second and a 440 Hz sine. Both
  // are cut to 0.5 s, so each file holds about five video frames and half a second of audio.
  std::vector<std::string> args{
      "-f", "lavfi", "-i",   "testsrc2=size=" + size + ":rate=10",
      "-f", "lavfi", "-i",   "sine=frequency=440:sample_rate=" + std::to_string(sample_rate),
      "-t", "0.5",   "-c:v", video_codec};
  // Encoder options are chosen by encoder name. Any encoder not named gets the final set, which
  // here means libvpx and libvpx-vp9.
  if (video_codec == "libaom-av1") {
    for (const char* a : {"-cpu-used", "8", "-usage", "realtime"}) args.push_back(a);
  } else if (video_codec == "libsvtav1") {
    for (const char* a : {"-preset", "12"}) args.push_back(a);
  } else {
    for (const char* a : {"-deadline", "realtime", "-cpu-used", "8"}) args.push_back(a);
  }
  // The output path goes last.
  for (const std::string& a : {std::string("-c:a"), audio_codec, out.string()}) args.push_back(a);
  return args;
}

// The files are made once for the whole suite into one temporary directory and shared by both
// tests. The static pointers are valid from SetUpTestSuite to TearDownTestSuite.
class WebmFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir;
    // make_cases reads dir_, so the directory must exist first.
    cases_ = new std::vector<MediaCase>(make_cases());
  }
  static void TearDownTestSuite() {
    // The cases hold paths into the directory, so they are deleted first.
    delete cases_;
    delete dir_;
    cases_ = nullptr;
    dir_ = nullptr;
  }

  // Every name tried gets a case, made or not. A failed tool run becomes that case's skip_reason
  // instead of failing the suite.
  static std::vector<MediaCase> make_cases() {
    std::vector<MediaCase> out;
    const auto add = [&](const char* name, const std::string& failure) {
      out.push_back({name, dir_->file(name), failure});
    };
    const auto missing = [](const std::string& what) { return what + " is not available"; };
    // Without ffmpeg the function returns after the three ffmpeg names, so the mkvmerge and
    // GStreamer cases are not listed at all.
    if (!test::ffmpeg_available()) {
      for (const char* name : {"vp9_opus.webm", "av1_opus.webm", "vp8_vorbis.webm"}) {
        add(name, missing("ffmpeg"));
      }
      return out;
    }
    const fs::path vp9 = dir_->file("vp9_opus.webm");
    add("vp9_opus.webm",
        failure_of(test::run_ffmpeg(ffmpeg_args(vp9, "libvpx-vp9", "64x48", "libopus", 48000))));
    std::string av1_encoder;
    // The first encoder found wins, libaom-av1 before libsvtav1; the empty() check keeps a later
    // one from replacing it.
    for (const char* encoder : {"libaom-av1", "libsvtav1"}) {
      if (av1_encoder.empty() && test::ffmpeg_has_encoder(encoder)) av1_encoder = encoder;
    }
    if (av1_encoder.empty()) {
      add("av1_opus.webm", missing("an AV1 encoder"));
    } else {
      add("av1_opus.webm",
          failure_of(test::run_ffmpeg(
              ffmpeg_args(dir_->file("av1_opus.webm"), av1_encoder, "64x64", "libopus", 48000))));
    }
    const fs::path vp8 = dir_->file("vp8_vorbis.webm");
    add("vp8_vorbis.webm",
        failure_of(test::run_ffmpeg(ffmpeg_args(vp8, "libvpx", "64x48", "libvorbis", 44100))));

    // The three mkvmerge files are remuxed from vp8_vorbis.webm and vp9_opus.webm, so those must
    // be made above before this point.
    if (tool_runs("mkvmerge")) {
      // Vorbis gets laced; BlockGroups bring ReferenceBlock and, for Opus,
      // BlockDuration.
      add("xiph_laced.mkv",
          run_checked("mkvmerge", {"-q", "--engage", "lacing_xiph", "-o",
                                   dir_->file("xiph_laced.mkv").string(), vp8.string()}));
      add("ebml_laced_groups.mkv",
          run_checked("mkvmerge",
                      {"-q", "--engage", "lacing_ebml", "--engage", "no_simpleblocks", "-o",
                       dir_->file("ebml_laced_groups.mkv").string(), vp8.string()}));
      add("opus_groups.mkv",
          run_checked("mkvmerge", {"-q", "--engage", "no_simpleblocks", "-o",
                                   dir_->file("opus_groups.mkv").string(), vp9.string()}));
    } else {
      for (const char* name : {"xiph_laced.mkv", "ebml_laced_groups.mkv", "opus_groups.mkv"}) {
        add(name, missing("mkvmerge"));
      }
    }
    if (tool_runs("gst-launch-1.0")) {
      // Live style: a Segment and Clusters of unknown size.
      add("live.webm",
          run_checked("gst-launch-1.0", {"-q",
                                         "videotestsrc",
                                         "num-buffers=5",
                                         "!",
                                         "video/x-raw,width=64,height=48,framerate=10/1",
                                         "!",
                                         "vp8enc",
                                         "deadline=1",
                                         "!",
                                         "webmmux",
                                         "name=m",
                                         "streamable=true",
                                         "max-cluster-duration=150000000",
                                         "!",
                                         "filesink",
                                         "location=" + dir_->file("live.webm").string(),
                                         "audiotestsrc",
                                         "num-buffers=10",
                                         "samplesperbuffer=960",
                                         "!",
                                         "audio/x-raw,rate=48000,channels=1",
                                         "!",
                                         "opusenc",
                                         "!",
                                         "m."}));
    } else {
      add("live.webm", missing("gst-launch-1.0"));
    }
    return out;
  }

  static test::TempDir* dir_;
  static std::vector<MediaCase>* cases_;
};

// Null outside the suite's lifetime.
test::TempDir* WebmFiles::dir_ = nullptr;
std::vector<MediaCase>* WebmFiles::cases_ = nullptr;

// ---- Reading through the C functions --------------------------------------

struct Demuxed {
  // Packets in the order they were polled, across all pushes.
  std::vector<CopiedPacket> packets;
  std::vector<vantorel_stream_info> streams;  // codec_private copied below
  // Copies of each stream's codec_private, in the same order as streams.
  std::vector<Bytes> codec_privates;
};

// Pushes the file in pieces of chunk bytes and polls every ready packet after each push, then
// reads the stream list once at the end. For example, 10 bytes with chunk 7 make pushes of 7 and
// 3.
Demuxed demux(const Bytes& file, std::size_t chunk) {
  test::DemuxerPtr demuxer(vantorel_demuxer_create_for_format(VANTOREL_DEMUXER_FORMAT_WEBM));
  Demuxed out;
  if (!demuxer) {
    // ADD_FAILURE records the error without aborting. The empty result is then caught by the
    // caller's size checks.
    ADD_FAILURE() << "no demuxer";
    return out;
  }
  const auto drain = [&] {
    for (;;) {
      vantorel_packet packet{};
      bool ready = false;
      EXPECT_EQ(vantorel_demuxer_poll_packet(demuxer.get(), &packet, &ready),
                VANTOREL_CONTAINER_OK);
      // ready false means no packet is ready until more bytes arrive.
      if (!ready) return;
      out.packets.push_back(test::take_packet(packet));
    }
  };
  for (std::size_t at = 0; at < file.size(); at += chunk) {
    const std::size_t n = std::min(chunk, file.size() - at);
    EXPECT_EQ(vantorel_demuxer_push_bytes(demuxer.get(), file.data() + at, n),
              VANTOREL_CONTAINER_OK);
    drain();
  }
  const std::size_t count = vantorel_demuxer_stream_count(demuxer.get());
  for (std::size_t i = 0; i < count; ++i) {
    vantorel_stream_info info{};
    EXPECT_EQ(vantorel_demuxer_stream_at(demuxer.get(), i, &info), VANTOREL_CONTAINER_OK);
    // The copy is taken before vantorel_stream_info_free is called on info.
    out.codec_privates.emplace_back(info.codec_private,
                                    info.codec_private + info.codec_private_size);
    vantorel_stream_info_free(&info);
    out.streams.push_back(info);
  }
  return out;
}

// Only these five CodecIDs occur in the generated files. Any other gives nullopt, which a stream's
// optional codec can never equal.
std::optional<vantorel_codec> expected_codec(const std::string& codec_id) {
  if (codec_id == "V_VP8") return VANTOREL_CODEC_VP8;
  if (codec_id == "V_VP9") return VANTOREL_CODEC_VP9;
  if (codec_id == "V_AV1") return VANTOREL_CODEC_AV1;
  if (codec_id == "A_OPUS") return VANTOREL_CODEC_OPUS;
  if (codec_id == "A_VORBIS") return VANTOREL_CODEC_VORBIS;
  return std::nullopt;
}

void check_streams(const Demuxed& got, const MkvInfo& info) {
  // Streams are compared index by index against mkvinfo's track list, so they must come in the
  // same order.
  ASSERT_EQ(got.streams.size(), info.tracks.size());
  for (std::size_t i = 0; i < info.tracks.size(); ++i) {
    const MkvTrack& want = info.tracks[i];
    const vantorel_stream_info& s = got.streams[i];
    SCOPED_TRACE("track " + std::to_string(want.number) + " " + want.codec_id);
    EXPECT_EQ(s.track_id, want.number);
    EXPECT_EQ(std::optional(s.codec), expected_codec(want.codec_id));
    // The time base is the file's timestamp scale over 1000000000; the default scale gives
    // 1000000/1000000000, one millisecond.
    EXPECT_EQ(s.time_base_num, info.timestamp_scale);
    EXPECT_EQ(s.time_base_den, 1000000000u);
    EXPECT_EQ(s.is_video, want.video ? 1 : 0);
    if (want.video) {
      EXPECT_EQ(s.width, want.width);
      EXPECT_EQ(s.height, want.height);
    } else {
      // The rate is truncated the way the adapter does it, so 44100.0 compares as 44100.
      EXPECT_EQ(s.sample_rate, uint32_t(want.sampling_frequency));
      EXPECT_EQ(s.channels, want.channels);
    }
    EXPECT_EQ(got.codec_privates[i], want.codec_private);
  }
}

// A frame without a BlockDuration lasts its track's DefaultDuration, in
// timestamp units rounded to the nearest.
int64_t rounded_default_duration(const MkvInfo& info, uint64_t track) {
  // Example: a default of 33333333 ns with scale 1000000 gives (33333333 + 500000) / 1000000 = 33.
  // An unknown track gives 0.
  const auto scale = int64_t(info.timestamp_scale);
  for (const MkvTrack& t : info.tracks) {
    if (t.number == track) return (t.default_duration_ns + scale / 2) / scale;
  }
  return 0;
}

// Every frame of every block in file order, as packets without payloads.
std::vector<CopiedPacket> expected_packets(const MkvInfo& info) {
  std::vector<CopiedPacket> out;
  const auto scale = int64_t(info.timestamp_scale);
  for (const MkvBlock& block : info.blocks) {
    for (std::size_t size : block.frame_sizes) {
      CopiedPacket p;
      p.track_id = uint32_t(block.track);
      // Timestamps are divided with truncation, unlike the rounded default duration. All frames of
      // a laced block share the same pts, dts, duration and key flag.
      p.pts = p.dts = block.timestamp_ns / scale;
      p.duration = block.duration_ns ? *block.duration_ns / scale
                                     : rounded_default_duration(info, block.track);
      p.keyframe = block.keyframe ? 1 : 0;
      // Only the size is set; the payload bytes are checked against ffprobe's MD5 hashes instead.
      p.data.resize(size);
      out.push_back(std::move(p));
    }
  }
  return out;
}

// For each file that was made, reference packets come from mkvinfo and hashes from ffprobe. The
// demuxer's output is then compared under five chunk sizes.
TEST_F(WebmFiles, DemuxedAsMkvinfoAndFfprobeReadThem) {
  for (const MediaCase& c : *cases_) {
    SCOPED_TRACE(c.name);
    if (!c.skip_reason.empty()) {
      std::cout << "[ SKIPPED  ] " << c.name << ": " << c.skip_reason << "\n";
      continue;
    }
    const auto file = test::read_file(c.path);
    ASSERT_TRUE(file) << file.error();
    const auto info = mkvinfo(c.path);
    ASSERT_TRUE(info) << info.error();
    const auto probed = test::ffprobe_packets(c.path);
    ASSERT_TRUE(probed) << probed.error();
    const std::vector<CopiedPacket> want = expected_packets(*info);
    // Packet i of mkvinfo and packet i of ffprobe must be the same frame for the MD5 to be looked
    // up by index, so the counts must agree first.
    ASSERT_EQ(want.size(), probed->size());
    // An empty reference would let every comparison below pass without checking anything.
    ASSERT_FALSE(want.empty());

    for (std::size_t chunk :
         {std::size_t{1}, std::size_t{7}, std::size_t{1021}, std::size_t{4099}, file->size()}) {
      SCOPED_TRACE("pushed in pieces of " + std::to_string(chunk));
      const Demuxed got = demux(*file, chunk);
      check_streams(got, *info);
      ASSERT_EQ(got.packets.size(), want.size());
      for (std::size_t i = 0; i < want.size(); ++i) {
        const CopiedPacket& p = got.packets[i];
        SCOPED_TRACE("packet " + std::to_string(i));
        EXPECT_EQ(p.track_id, want[i].track_id);
        EXPECT_EQ(p.pts, want[i].pts);
        EXPECT_EQ(p.dts, want[i].dts);
        EXPECT_EQ(p.duration, want[i].duration);
        EXPECT_EQ(p.keyframe, want[i].keyframe);
        // None of these files is expected to produce a discard packet.
        EXPECT_EQ(p.discard, 0);
        ASSERT_EQ(p.data.size(), want[i].data.size());
        ASSERT_EQ(test::md5_hex(p.data), (*probed)[i].md5);
      }
    }
  }
}

// The files really hold what the test above is meant to cover.
TEST_F(WebmFiles, CoverLacingBlockGroupsAndUnknownSizes) {
  // Finds a case whose file was actually made; absent or skipped files are passed over below.
  const auto find = [&](const std::string& name) -> const MediaCase* {
    for (const MediaCase& c : *cases_) {
      if (c.name == name && c.skip_reason.empty()) return &c;
    }
    return nullptr;
  };
  const struct {
    const char* name;
    int lacing;
  } laced[] = {{"xiph_laced.mkv", 1}, {"ebml_laced_groups.mkv", 3}};
  for (const auto& l : laced) {
    const MediaCase* c = find(l.name);
    if (c == nullptr) continue;
    const auto file = test::read_file(c->path);
    const auto info = mkvinfo(c->path);
    ASSERT_TRUE(file && info);
    int laced_blocks = 0;
    for (const MkvBlock& b : info->blocks) {
      // A block counts only if it has several frames and its flags name the expected lacing.
      if (b.frame_sizes.size() > 1 && lacing_of(*file, b.offset) == l.lacing) ++laced_blocks;
    }
    EXPECT_GT(laced_blocks, 0) << l.name;
  }
  // Both files were made with no_simpleblocks, so a non-key block shows that a Reference block was
  // written.
  for (const char* name : {"ebml_laced_groups.mkv", "opus_groups.mkv"}) {
    const MediaCase* c = find(name);
    if (c == nullptr) continue;
    const auto info = mkvinfo(c->path);
    ASSERT_TRUE(info);
    bool referenced = false;
    for (const MkvBlock& b : info->blocks) referenced |= !b.keyframe;
    EXPECT_TRUE(referenced) << name;
  }
  // At least one block of opus_groups.mkv must have a Block duration line.
  if (const MediaCase* c = find("opus_groups.mkv")) {
    const auto info = mkvinfo(c->path);
    ASSERT_TRUE(info);
    bool with_duration = false;
    for (const MkvBlock& b : info->blocks) with_duration |= b.duration_ns.has_value();
    EXPECT_TRUE(with_duration);
  }
  if (const MediaCase* c = find("live.webm")) {
    const auto file = test::read_file(c->path);
    ASSERT_TRUE(file);
    // Cluster IDs followed by the 8-byte unknown size.
    const Bytes unknown_cluster = {0x1F, 0x43, 0xB6, 0x75, 0x01, 0xFF,
                                   0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    int clusters = 0;
    // Each match moves it on by one, so the next search starts past the ID just found.
    for (auto it = file->begin(); (it = std::search(it, file->end(), unknown_cluster.begin(),
                                                    unknown_cluster.end())) != file->end();
         ++it) {
      ++clusters;
    }
    // Two or more unknown-size Cluster headers must appear.
    EXPECT_GE(clusters, 2);
  }
}

}  // namespace
}  // namespace vantorel
