// The generic MP4 demuxer, driven through the C interface, checked against
// ffprobe: ffmpeg encodes and muxes plain, fast-start, fragmented and
// Common Encryption protected files, ffprobe lists what it reads out of
// them, and our packets and stream descriptions must say the same. Sample
// entry configuration records are also read straight out of the files with a
// small box walker of the tests' own.
#include <gtest/gtest.h>
#include <vantorel/container.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "support/cenc_fragmenter.h"
#include "support/container_handles.h"
#include "support/copied_packet.h"
#include "support/ffmpeg.h"

namespace vantorel::test {
namespace {

constexpr std::array<std::uint8_t, 16> kKey = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                               0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
constexpr const char* kKeyHex = "00112233445566778899aabbccddeeff";
constexpr std::array<std::uint8_t, 16> kWrongKey = {0x0F, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A, 0x69, 0x78,
                                                    0x87, 0x96, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1, 0xF0};
constexpr std::array<std::uint8_t, 16> kKid = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                               0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
constexpr const char* kKidHex = "0123456789abcdef0123456789abcdef";

// Mismatches listed per comparison before the rest are only counted.
constexpr int kMaxReported = 8;


using Packet = CopiedPacket;

// A stream description with its codec private bytes copied out.
struct Stream {
  std::uint32_t track_id = 0;
  vantorel_codec codec = 0;
  std::uint64_t time_base_num = 0;
  std::uint32_t time_base_den = 0;
  std::uint8_t is_video = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  Bytes codec_private;

  bool operator==(const Stream&) const = default;
};

enum class KeyUse { kNone, kRight, kWrong, kSetThenCleared };

struct DemuxRun {
  std::vector<Packet> packets;
  std::vector<Stream> streams;
};

// Pushes `input` in pieces of `chunk` bytes, polling every ready packet after
// each push, and describes the streams at the end.
DemuxRun demux(std::span<const std::uint8_t> input, std::size_t chunk, KeyUse key = KeyUse::kNone) {
  DemuxRun run;
  DemuxerPtr demuxer(vantorel_demuxer_create());
  if (!demuxer) {
    ADD_FAILURE() << "vantorel_demuxer_create returned NULL";
    return run;
  }
  auto set_key = [&](const std::array<std::uint8_t, 16>& bytes) {
    EXPECT_EQ(vantorel_demuxer_set_decryption_key(demuxer.get(), bytes.data(), bytes.size()),
              VANTOREL_CONTAINER_OK);
  };
  switch (key) {
    case KeyUse::kNone:
      break;
    case KeyUse::kRight:
      set_key(kKey);
      break;
    case KeyUse::kWrong:
      set_key(kWrongKey);
      break;
    case KeyUse::kSetThenCleared:
      set_key(kKey);
      EXPECT_EQ(vantorel_demuxer_clear_decryption_key(demuxer.get()), VANTOREL_CONTAINER_OK);
      break;
  }
  EXPECT_EQ(vantorel_demuxer_stream_count(demuxer.get()), 0u);
  for (std::size_t pushed = 0; pushed < input.size();) {
    const std::size_t n = std::min(chunk, input.size() - pushed);
    const auto status = vantorel_demuxer_push_bytes(demuxer.get(), input.data() + pushed, n);
    if (status != VANTOREL_CONTAINER_OK) {
      ADD_FAILURE() << "push_bytes status " << status << " at byte " << pushed;
      return run;
    }
    pushed += n;
    while (true) {
      vantorel_packet record{};
      bool ready = false;
      const auto polled = vantorel_demuxer_poll_packet(demuxer.get(), &record, &ready);
      if (polled != VANTOREL_CONTAINER_OK) {
        ADD_FAILURE() << "poll_packet status " << polled << " after " << pushed << " bytes";
        return run;
      }
      if (!ready) break;
      Packet packet = take_packet(record);
      run.packets.push_back(std::move(packet));
    }
  }
  const std::size_t count = vantorel_demuxer_stream_count(demuxer.get());
  for (std::size_t i = 0; i < count; ++i) {
    vantorel_stream_info info{};
    if (vantorel_demuxer_stream_at(demuxer.get(), i, &info) != VANTOREL_CONTAINER_OK) {
      ADD_FAILURE() << "stream_at(" << i << ") failed";
      continue;
    }
    run.streams.push_back(
        Stream{info.track_id, info.codec, info.time_base_num, info.time_base_den, info.is_video,
               info.width, info.height, info.sample_rate, info.channels,
               info.codec_private_size > 0
                   ? Bytes(info.codec_private, info.codec_private + info.codec_private_size)
                   : Bytes{}});
    vantorel_stream_info_free(&info);
  }
  vantorel_stream_info none{};
  EXPECT_EQ(vantorel_demuxer_stream_at(demuxer.get(), count, &none),
            VANTOREL_CONTAINER_INVALID_ARGUMENT);
  return run;
}

// One file with what ffprobe says about it.
struct ProbedFile {
  std::filesystem::path path;
  Bytes bytes;
  std::vector<ProbedPacket> packets;
  std::vector<std::map<std::string, std::string>> streams;
  bool fragmented = false;
};

// ffprobe's stream index for each of our track ids, from the file's track_ID
// ("id=0x2" is our track 1).
std::map<std::uint32_t, int> stream_index_by_track(const ProbedFile& file) {
  std::map<std::uint32_t, int> indices;
  for (std::size_t i = 0; i < file.streams.size(); ++i) {
    const auto id = file.streams[i].find("id");
    if (id == file.streams[i].end()) continue;
    const std::uint32_t track_id = static_cast<std::uint32_t>(std::stoul(id->second, nullptr, 16));
    indices[track_id - 1] = static_cast<int>(i);
  }
  return indices;
}

// Compares our packets with ffprobe's, track by track: the same number, and
// for each the same size, data, keyframe flag, discard flag ('D'), duration
// and pts - dts. Our timestamps may sit at a constant offset from ffprobe's
// (ffprobe moves them by the edit list), but that offset must not change
// within a track. In fragmented files packets come out per fragment, so in
// the byte order of their data; in others, track after track.
//
// In fragmented files ffprobe gives AAC packets its frame length as duration
// (1024) where trun says otherwise (ffmpeg's muxer stores the start delay in
// the first sample's duration, and the shorter last frame), so there the
// durations are checked against trun itself, and against the distance to
// the next packet.
void expect_matches_ffprobe(const std::vector<Packet>& ours, const ProbedFile& file,
                            const std::string& what) {
  SCOPED_TRACE(what);
  const auto indices = stream_index_by_track(file);
  ASSERT_FALSE(indices.empty()) << "ffprobe gave no stream ids";
  std::map<std::uint32_t, std::vector<std::uint32_t>> trun_durations;  // by track_ID
  if (file.fragmented) {
    auto durations = fragment_sample_durations(file.bytes);
    ASSERT_TRUE(durations) << durations.error();
    trun_durations = std::move(*durations);
  }
  std::map<std::uint32_t, std::vector<const Packet*>> our_tracks;
  std::vector<std::uint32_t> track_order;
  for (const auto& packet : ours) {
    our_tracks[packet.track_id].push_back(&packet);
    track_order.push_back(packet.track_id);
  }
  for (const auto& [track, packets] : our_tracks) {
    EXPECT_TRUE(indices.contains(track)) << "packets of unknown track " << track;
  }
  std::map<std::uint32_t, std::vector<std::int64_t>> positions;
  for (const auto& [track, index] : indices) {
    std::vector<const ProbedPacket*> theirs;
    for (const auto& packet : file.packets) {
      if (packet.stream_index == index) theirs.push_back(&packet);
    }
    const auto& mine = our_tracks[track];
    EXPECT_EQ(mine.size(), theirs.size()) << "packet count of track " << track;
    std::optional<std::int64_t> shift;
    int reported = 0;
    int mismatches = 0;
    for (std::size_t i = 0; i < std::min(mine.size(), theirs.size()); ++i) {
      const Packet& a = *mine[i];
      const ProbedPacket& b = *theirs[i];
      positions[track].push_back(b.pos);
      std::ostringstream diff;
      if (a.data.size() != b.size) diff << " size " << a.data.size() << " vs " << b.size << ";";
      if (a.data.size() == b.size && md5_hex(a.data) != b.md5) diff << " data differs;";
      if ((a.keyframe != 0) != b.keyframe()) {
        diff << " keyframe " << int{a.keyframe} << " vs flags " << b.flags << ";";
      }
      if ((a.discard != 0) != b.discard()) {
        diff << " discard " << int{a.discard} << " vs flags " << b.flags << ";";
      }
      if (file.fragmented) {
        const auto& stored = trun_durations[track + 1];
        if (i >= stored.size() || a.duration != stored[i]) {
          diff << " duration " << a.duration << " vs trun "
               << (i < stored.size() ? std::to_string(stored[i]) : "none") << ";";
        }
        if (i + 1 < mine.size() && mine[i + 1]->dts - a.dts != a.duration) {
          diff << " duration " << a.duration << " but next dts is " << mine[i + 1]->dts << ";";
        }
      } else if (a.duration != b.duration) {
        diff << " duration " << a.duration << " vs " << b.duration << ";";
      }
      if (!b.pts || !b.dts) {
        diff << " ffprobe has no timestamps;";
      } else {
        if (a.pts - a.dts != *b.pts - *b.dts) {
          diff << " pts-dts " << a.pts - a.dts << " vs " << *b.pts - *b.dts << ";";
        }
        if (!shift) shift = a.pts - *b.pts;
        if (a.pts - *b.pts != *shift) {
          diff << " pts " << a.pts << " vs ffprobe " << *b.pts << " (offset " << a.pts - *b.pts
               << ", track offset " << *shift << ");";
        }
      }
      if (!diff.str().empty()) {
        ++mismatches;
        if (reported++ < kMaxReported) {
          ADD_FAILURE() << "track " << track << " packet " << i << ":" << diff.str() << " ours "
                        << a << " ffprobe pts " << (b.pts ? std::to_string(*b.pts) : "N/A")
                        << " dts " << (b.dts ? std::to_string(*b.dts) : "N/A") << " flags "
                        << b.flags;
        }
      }
    }
    EXPECT_EQ(mismatches, 0) << "packets of track " << track << " differing from ffprobe";
  }

  if (file.fragmented) {
    // Our order must follow the sample data through the file.
    std::map<std::uint32_t, std::size_t> next;
    std::int64_t last = -1;
    for (std::size_t i = 0; i < ours.size(); ++i) {
      const auto& track_positions = positions[ours[i].track_id];
      const std::size_t k = next[ours[i].track_id]++;
      if (k >= track_positions.size()) break;
      if (track_positions[k] <= last) {
        ADD_FAILURE() << "packet " << i << " (track " << ours[i].track_id
                      << ") comes before data at an earlier file position";
        break;
      }
      last = track_positions[k];
    }
  } else {
    EXPECT_TRUE(std::ranges::is_sorted(track_order)) << "tracks are not one after another";
  }
}

bool same_packets_except_track(const std::vector<Packet>& a, const std::vector<Packet>& b,
                               const std::string& what) {
  if (a.size() != b.size()) {
    ADD_FAILURE() << what << ": " << a.size() << " packets vs " << b.size();
    return false;
  }
  int reported = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    Packet x = a[i];
    x.track_id = b[i].track_id;
    if (x != b[i] && reported++ < kMaxReported) {
      ADD_FAILURE() << what << ": packet " << i << " is " << a[i] << ", expected " << b[i];
    }
  }
  return reported == 0;
}

// ---- Inputs ---------------------------------------------------------------

std::expected<ProbedFile, std::string> probe(const std::filesystem::path& path, bool fragmented,
                                             std::span<const std::string> probe_options = {}) {
  ProbedFile file;
  file.path = path;
  file.fragmented = fragmented;
  auto bytes = read_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  file.bytes = std::move(*bytes);
  auto report = ffprobe_report(path,
                               "index,id,codec_name,codec_type,time_base,width,height,sample_rate,"
                               "channels,extradata_size,extradata_hash",
                               probe_options);
  if (!report) return std::unexpected(report.error());
  file.packets = std::move(report->packets);
  file.streams = std::move(report->streams);
  if (file.packets.empty()) return std::unexpected("ffprobe lists no packets in " + path.string());
  return file;
}

std::expected<void, std::string> ffmpeg(std::vector<std::string> args) {
  auto ran = run_ffmpeg(args);
  if (!ran) return std::unexpected(ran.error());
  return {};
}

const std::vector<std::string> kVideoSource{"-f", "lavfi", "-i",
                                            "testsrc2=size=160x120:rate=30:duration=1"};
const std::vector<std::string> kAudioSource{"-f", "lavfi", "-i",
                                            "sine=frequency=440:sample_rate=48000:duration=1"};

std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

using Made = std::expected<void, std::string>;

// How to make one input: from the inputs it is copied from, into `to`.
struct Recipe {
  std::vector<std::string> from;
  std::function<Made(const std::vector<std::string>& from, const std::string& to)> make;
  bool fragmented = false;
  // Protected fragmented files: ffprobe is told the key and reads them as a
  // stream, because it mixes up the per-fragment sample records of a
  // seekable fragmented file that it has scanned to the end.
  bool probe_decrypting = false;
};

Made stream_copy(const std::vector<std::string>& from, const std::string& to,
                 std::vector<std::string> options) {
  return ffmpeg(concat({{"-i", from.at(0)}, options, {"-c", "copy", to}}));
}

Made protect(const std::vector<std::string>& from, const std::string& to, CencOptions options) {
  options.key = kKey;
  options.kid = kKid;
  auto clear = read_file(from.at(0));
  if (!clear) return std::unexpected(clear.error());
  auto protected_bytes = protect_fragmented(*clear, options);
  if (!protected_bytes) return std::unexpected(protected_bytes.error());
  return write_file(to, *protected_bytes);
}

const std::map<std::string, Recipe>& recipes() {
  using From = const std::vector<std::string>&;
  using To = const std::string&;
  static const std::map<std::string, Recipe> all{
      // H.264 with B-frames plus AAC, encoded once; every other H.264 file is
      // a stream copy of it, so all carry the same samples.
      {"h264_aac",
       {{},
        [](From, To to) {
          return ffmpeg(concat({kVideoSource,
                                kAudioSource,
                                {"-map",      "0:v", "-map", "1:a", "-c:v", "libx264",  "-preset",
                                 "ultrafast", "-bf", "2",    "-g",  "15",   "-pix_fmt", "yuv420p",
                                 "-c:a",      "aac", "-b:a", "64k", "-ac",  "2",        to}}));
        }}},
      {"h264_aac_faststart",
       {{"h264_aac"},
        [](From from, To to) {
          return stream_copy(from, to, {"-movflags", "+faststart"});
        }}},
      {"h264_aac_frag",
       {{"h264_aac"},
        [](From from, To to) {
          return stream_copy(from, to, {"-movflags", "frag_keyframe+empty_moov"});
        },
        true}},
      {"h264_aac_frag_base_moof",
       {{"h264_aac"},
        [](From from, To to) {
          return stream_copy(from, to, {"-movflags", "frag_keyframe+empty_moov+default_base_moof"});
        },
        true}},
      {"h264_frag_base_moof",
       {{"h264_aac"},
        [](From from, To to) {
          return stream_copy(
              from, to, {"-map", "0:v", "-movflags", "frag_keyframe+empty_moov+default_base_moof"});
        },
        true}},
      // Written by ffmpeg: IVs in an senc inside stbl, H.264 as subsamples.
      {"h264_aac_cenc",
       {{"h264_aac"},
        [](From from, To to) {
          return stream_copy(from, to,
                             {"-encryption_scheme", "cenc-aes-ctr", "-encryption_key", kKeyHex,
                              "-encryption_kid", kKidHex});
        }}},
      {"hevc",
       {{},
        [](From, To to) {
          return ffmpeg(concat({kVideoSource,
                                {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                                 "log-level=error", "-pix_fmt", "yuv420p", to}}));
        }}},
      {"av1",
       {{},
        [](From, To to) -> Made {
          if (ffmpeg_has_encoder("libaom-av1")) {
            return ffmpeg(
                concat({kVideoSource,
                        {"-c:v", "libaom-av1", "-cpu-used", "8", "-pix_fmt", "yuv420p", to}}));
          }
          return ffmpeg(concat(
              {kVideoSource, {"-c:v", "libsvtav1", "-preset", "12", "-pix_fmt", "yuv420p", to}}));
        }}},
      {"vp9",
       {{},
        [](From, To to) {
          return ffmpeg(concat({kVideoSource,
                                {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8",
                                 "-pix_fmt", "yuv420p", to}}));
        }}},
      {"opus",
       {{},
        [](From, To to) {
          return ffmpeg(concat({kAudioSource, {"-c:a", "libopus", "-b:a", "32k", to}}));
        }}},
      // Protected fragmented copies made by the test tool.
      {"cenc_frag_iv8_subsamples",
       {{"h264_aac_frag_base_moof"},
        [](From from, To to) { return protect(from, to, {.iv_size = 8}); },
        true,
        true}},
      {"cenc_frag_iv16_whole",
       {{"h264_aac_frag_base_moof"},
        [](From from, To to) { return protect(from, to, {.iv_size = 16, .subsamples = false}); },
        true,
        true}},
      {"cenc_frag_explicit_base",
       {{"h264_aac_frag"},
        [](From from, To to) { return protect(from, to, {.iv_size = 8}); },
        true,
        true}},
      {"cenc_frag_track2",
       {{"h264_frag_base_moof"},
        [](From from, To to) { return protect(from, to, {.iv_size = 16, .track_id = 2}); },
        true,
        true}},
  };
  return all;
}

bool encoder_missing(const std::string& name) {
  return name == "av1" && !ffmpeg_has_encoder("libaom-av1") && !ffmpeg_has_encoder("libsvtav1");
}

// Makes and probes an input, and what it is made from, the first time it is
// asked for; later calls give the same result. The whole suite makes each
// file once, and a process running a single test makes only what it uses.
const std::expected<ProbedFile, std::string>& made_input(const std::string& name) {
  static TempDir dir;
  static std::map<std::string, std::expected<ProbedFile, std::string>> files;
  if (auto found = files.find(name); found != files.end()) return found->second;
  auto result = [&]() -> std::expected<ProbedFile, std::string> {
    auto recipe = recipes().find(name);
    if (recipe == recipes().end()) return std::unexpected("no recipe for " + name);
    std::vector<std::string> from;
    for (const auto& source : recipe->second.from) {
      const auto& made = made_input(source);
      if (!made) return std::unexpected(source + ": " + made.error());
      from.push_back(made->path.string());
    }
    const auto path = dir.file(name + ".mp4");
    if (auto done = recipe->second.make(from, path.string()); !done) {
      return std::unexpected(done.error());
    }
    const std::vector<std::string> decrypting{"-seekable", "0", "-decryption_key", kKeyHex};
    return probe(path, recipe->second.fragmented,
                 recipe->second.probe_decrypting ? std::span<const std::string>(decrypting)
                                                 : std::span<const std::string>());
  }();
  return files.emplace(name, std::move(result)).first->second;
}

const ProbedFile* input(const std::string& name) {
  const auto& made = made_input(name);
  if (!made) {
    ADD_FAILURE() << name << ": " << made.error();
    return nullptr;
  }
  return &*made;
}

std::vector<std::size_t> chunk_sizes(const ProbedFile& file) {
  return {1, 7, 1000, 65536, file.bytes.size()};
}

// ---- Clear files ----------------------------------------------------------

struct ClearCase {
  const char* name;
  std::vector<vantorel_codec> codecs;  // per track
};

void PrintTo(const ClearCase& c, std::ostream* os) { *os << c.name; }

const ClearCase kClearCases[] = {
    {"h264_aac", {VANTOREL_CODEC_H264, VANTOREL_CODEC_AAC}},
    {"h264_aac_faststart", {VANTOREL_CODEC_H264, VANTOREL_CODEC_AAC}},
    {"hevc", {VANTOREL_CODEC_HEVC}},
    {"av1", {VANTOREL_CODEC_AV1}},
    {"vp9", {VANTOREL_CODEC_VP9}},
    {"opus", {VANTOREL_CODEC_OPUS}},
    {"h264_aac_frag", {VANTOREL_CODEC_H264, VANTOREL_CODEC_AAC}},
    {"h264_aac_frag_base_moof", {VANTOREL_CODEC_H264, VANTOREL_CODEC_AAC}},
};

// Inputs are made on first use and kept for the rest of the process (see
// made_input).
class Mp4FfmpegTest : public ::testing::TestWithParam<ClearCase> {
 protected:
  void SetUp() override {
    if (!ffmpeg_available()) GTEST_SKIP() << "ffmpeg/ffprobe not on PATH";
    if (encoder_missing(GetParam().name)) {
      GTEST_SKIP() << "this ffmpeg has no encoder for " << GetParam().name;
    }
    file_ = input(GetParam().name);
    ASSERT_NE(file_, nullptr);
  }

  const ProbedFile* file_ = nullptr;
};

// The configuration record a sample entry carries, as the demuxer should hand
// it out: the payload of avcC, hvcC, av1C, vpcC (with its version and flags)
// or dOps, or the AudioSpecificConfig inside esds.
std::expected<Bytes, std::string> configuration_record(const Bytes& bytes, const BoxSpan& trak) {
  auto entry = sample_entry_of(bytes, trak);
  if (!entry) return std::unexpected(entry.error());
  auto children = sample_entry_children(bytes, *entry);
  if (!children) return std::unexpected(children.error());
  for (const auto& child : *children) {
    if (child.type == "esds") return esds_decoder_config(bytes, child);
    if (child.type == "avcC" || child.type == "hvcC" || child.type == "av1C" ||
        child.type == "vpcC" || child.type == "dOps") {
      auto first = bytes.begin() + static_cast<std::ptrdiff_t>(child.payload_offset());
      return Bytes(first, first + static_cast<std::ptrdiff_t>(child.payload_size()));
    }
  }
  return std::unexpected("sample entry " + entry->type + " has no configuration box");
}

std::string field(const std::map<std::string, std::string>& fields, const std::string& key) {
  auto found = fields.find(key);
  return found == fields.end() ? "" : found->second;
}

// Each stream against ffprobe's description and the file's own boxes.
void expect_streams_match(const std::vector<Stream>& streams, const ProbedFile& file,
                          std::span<const vantorel_codec> codecs) {
  ASSERT_EQ(streams.size(), file.streams.size());
  ASSERT_EQ(streams.size(), codecs.size());
  auto traks = trak_boxes(file.bytes);
  ASSERT_TRUE(traks) << traks.error();
  ASSERT_EQ(traks->size(), streams.size());
  const auto indices = stream_index_by_track(file);
  for (std::size_t i = 0; i < streams.size(); ++i) {
    const Stream& s = streams[i];
    SCOPED_TRACE("stream " + std::to_string(i));
    ASSERT_TRUE(indices.contains(s.track_id)) << "track id " << s.track_id;
    const auto& probe = file.streams[static_cast<std::size_t>(indices.at(s.track_id))];
    EXPECT_EQ(s.codec, codecs[i]) << "ffprobe says " << field(probe, "codec_name");
    const bool video = field(probe, "codec_type") == "video";
    EXPECT_EQ(s.is_video, video ? 1 : 0);
    EXPECT_EQ(std::to_string(s.time_base_num) + "/" + std::to_string(s.time_base_den),
              field(probe, "time_base"));
    if (video) {
      EXPECT_EQ(std::to_string(s.width), field(probe, "width"));
      EXPECT_EQ(std::to_string(s.height), field(probe, "height"));
      EXPECT_EQ(s.sample_rate, 0u);
      EXPECT_EQ(s.channels, 0u);
    } else {
      EXPECT_EQ(s.width, 0u);
      EXPECT_EQ(s.height, 0u);
      EXPECT_EQ(std::to_string(s.sample_rate), field(probe, "sample_rate"));
      EXPECT_EQ(std::to_string(s.channels), field(probe, "channels"));
    }
    auto record = configuration_record(file.bytes,
                                       (*traks)[static_cast<std::size_t>(indices.at(s.track_id))]);
    ASSERT_TRUE(record) << record.error();
    EXPECT_EQ(s.codec_private.size(), record->size());
    EXPECT_TRUE(s.codec_private == *record) << "codec private md5 " << md5_hex(s.codec_private)
                                            << ", the file's record " << md5_hex(*record);
    // ffmpeg keeps these records as they are; it rewrites vpcC and dOps.
    if (s.codec == VANTOREL_CODEC_H264 || s.codec == VANTOREL_CODEC_HEVC ||
        s.codec == VANTOREL_CODEC_AV1 || s.codec == VANTOREL_CODEC_AAC) {
      EXPECT_EQ("MD5:" + md5_hex(s.codec_private), field(probe, "extradata_hash"));
    }
  }
}

TEST_P(Mp4FfmpegTest, PacketsMatchFfprobeAtEveryChunkSize) {
  const DemuxRun whole = demux(file_->bytes, file_->bytes.size());
  expect_matches_ffprobe(whole.packets, *file_, "whole file in one push");
  for (std::size_t chunk : chunk_sizes(*file_)) {
    if (chunk >= file_->bytes.size()) continue;
    const std::string what = "pushing " + std::to_string(chunk) + " bytes at a time";
    const DemuxRun run = demux(file_->bytes, chunk);
    EXPECT_TRUE(run.packets == whole.packets) << what << ": packets differ from one push";
    same_packets_except_track(run.packets, whole.packets, what);
    EXPECT_TRUE(run.streams == whole.streams) << what << ": stream descriptions differ";
  }
}

TEST_P(Mp4FfmpegTest, StreamsMatchFfprobeAndSampleEntries) {
  for (std::size_t chunk : {std::size_t{1}, file_->bytes.size()}) {
    SCOPED_TRACE("pushing " + std::to_string(chunk) + " bytes at a time");
    const DemuxRun run = demux(file_->bytes, chunk);
    expect_streams_match(run.streams, *file_, GetParam().codecs);
    for (std::size_t i = 0; i < run.streams.size(); ++i) {
      EXPECT_EQ(run.streams[i].track_id, i) << "track ids are the file's track_ID - 1";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, Mp4FfmpegTest, ::testing::ValuesIn(kClearCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Protected files ------------------------------------------------------

struct ProtectedCase {
  const char* name;
  const char* clear;  // the same samples unprotected
};

void PrintTo(const ProtectedCase& c, std::ostream* os) { *os << c.name; }

const ProtectedCase kProtectedCases[] = {
    // Written by ffmpeg: IVs in an senc inside stbl, H.264 as subsamples.
    {"h264_aac_cenc", "h264_aac"},
    // Written by the test fragmenter from ffmpeg's fragmented files.
    {"cenc_frag_iv8_subsamples", "h264_aac_frag_base_moof"},
    {"cenc_frag_iv16_whole", "h264_aac_frag_base_moof"},
    {"cenc_frag_explicit_base", "h264_aac_frag"},
    // A single track whose track_ID is 2.
    {"cenc_frag_track2", "h264_frag_base_moof"},
};

class Mp4FfmpegCencTest : public ::testing::TestWithParam<ProtectedCase> {
 protected:
  void SetUp() override {
    if (!ffmpeg_available()) GTEST_SKIP() << "ffmpeg/ffprobe not on PATH";
    protected_ = input(GetParam().name);
    clear_ = input(GetParam().clear);
    ASSERT_NE(protected_, nullptr);
    ASSERT_NE(clear_, nullptr);
    clear_run_ = demux(clear_->bytes, clear_->bytes.size());
    ASSERT_FALSE(clear_run_.packets.empty());
  }

  // Our track id for each of the clear file's track ids.
  std::uint32_t protected_track(std::uint32_t clear_track) const {
    const auto clear_indices = stream_index_by_track(*clear_);
    const auto protected_indices = stream_index_by_track(*protected_);
    for (const auto& [track, index] : protected_indices) {
      if (clear_indices.contains(clear_track) && clear_indices.at(clear_track) == index)
        return track;
    }
    return clear_track;
  }

  const ProbedFile* protected_ = nullptr;
  const ProbedFile* clear_ = nullptr;
  DemuxRun clear_run_;
};

// The fixture itself: ffmpeg, given the key, reads the clear samples back out
// of every protected file, and without it they differ.
TEST_P(Mp4FfmpegCencTest, FfmpegDecryptsTheProtectedFile) {
  ASSERT_EQ(protected_->packets.size(), clear_->packets.size());
  const bool made_by_ffmpeg = !protected_->fragmented;
  std::vector<ProbedPacket> decrypted = protected_->packets;
  if (made_by_ffmpeg) {
    const std::vector<std::string> key{"-decryption_key", kKeyHex};
    auto probed = ffprobe_packets(protected_->path, key);
    ASSERT_TRUE(probed) << probed.error();
    decrypted = std::move(*probed);
  }
  ASSERT_EQ(decrypted.size(), clear_->packets.size());
  for (std::size_t i = 0; i < decrypted.size(); ++i) {
    EXPECT_EQ(decrypted[i].md5, clear_->packets[i].md5) << "packet " << i;
    EXPECT_EQ(decrypted[i].size, clear_->packets[i].size) << "packet " << i;
  }
  // Every sample entry is a protected one.
  auto traks = trak_boxes(protected_->bytes);
  ASSERT_TRUE(traks) << traks.error();
  for (const auto& trak : *traks) {
    auto entry = sample_entry_of(protected_->bytes, trak);
    ASSERT_TRUE(entry) << entry.error();
    EXPECT_TRUE(entry->type == "encv" || entry->type == "enca") << entry->type;
  }
  if (std::string(GetParam().name) == "cenc_frag_track2") {
    const auto ids = stream_index_by_track(*protected_);
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(ids.begin()->first, 1u) << "the file's track_ID should be 2";
  }
}

TEST_P(Mp4FfmpegCencTest, WithTheKeyPacketsEqualTheClearFile) {
  for (std::size_t chunk : {std::size_t{1}, std::size_t{1000}, protected_->bytes.size()}) {
    const std::string what = "pushing " + std::to_string(chunk) + " bytes at a time";
    SCOPED_TRACE(what);
    const DemuxRun run = demux(protected_->bytes, chunk, KeyUse::kRight);
    EXPECT_TRUE(same_packets_except_track(run.packets, clear_run_.packets, what));
    for (std::size_t i = 0; i < std::min(run.packets.size(), clear_run_.packets.size()); ++i) {
      EXPECT_EQ(run.packets[i].track_id, protected_track(clear_run_.packets[i].track_id))
          << "packet " << i;
    }
    // Timing, flags and data as ffprobe reads the clear file; track ids as
    // ffprobe reads the protected one.
    std::vector<Packet> as_clear = run.packets;
    for (auto& packet : as_clear) {
      for (std::uint32_t t = 0; t < 8; ++t) {
        if (protected_track(t) == packet.track_id) {
          packet.track_id = t;
          break;
        }
      }
    }
    expect_matches_ffprobe(as_clear, *clear_, "against ffprobe on the clear file");
    // The stream descriptions match the clear file's (the sample entry's
    // original format and configuration record).
    ASSERT_EQ(run.streams.size(), clear_run_.streams.size());
    for (std::size_t i = 0; i < run.streams.size(); ++i) {
      Stream expected = clear_run_.streams[i];
      expected.track_id = protected_track(expected.track_id);
      EXPECT_TRUE(run.streams[i] == expected) << "stream " << i << " differs from the clear file's";
    }
  }
}

TEST_P(Mp4FfmpegCencTest, WithoutAKeyPacketsKeepTheEncryptedBytes) {
  for (KeyUse key : {KeyUse::kNone, KeyUse::kSetThenCleared}) {
    SCOPED_TRACE(key == KeyUse::kNone ? "no key" : "key set, then cleared");
    const DemuxRun run = demux(protected_->bytes, 7, key);
    ASSERT_EQ(run.packets.size(), clear_run_.packets.size());
    int same = 0;
    for (std::size_t i = 0; i < run.packets.size(); ++i) {
      const Packet& ours = run.packets[i];
      const Packet& clear = clear_run_.packets[i];
      EXPECT_EQ(ours.data.size(), clear.data.size()) << "packet " << i;
      EXPECT_EQ(ours.pts, clear.pts) << "packet " << i;
      EXPECT_EQ(ours.dts, clear.dts) << "packet " << i;
      EXPECT_EQ(ours.duration, clear.duration) << "packet " << i;
      EXPECT_EQ(ours.keyframe, clear.keyframe) << "packet " << i;
      EXPECT_EQ(ours.discard, clear.discard) << "packet " << i;
      if (ours.data == clear.data) ++same;
    }
    EXPECT_EQ(same, 0) << "packets handed out in the clear without a key";
  }
  // Exactly the bytes stored in the file: ffprobe without a key reads them
  // too (for ffmpeg's own protected file, which it reads without decrypting).
  if (!protected_->fragmented) {
    auto stored = ffprobe_packets(protected_->path);
    ASSERT_TRUE(stored) << stored.error();
    ProbedFile raw = *protected_;
    raw.packets = std::move(*stored);
    const DemuxRun run = demux(protected_->bytes, protected_->bytes.size());
    expect_matches_ffprobe(run.packets, raw, "against ffprobe without a key");
  }
}

TEST_P(Mp4FfmpegCencTest, WithAWrongKeyNothingBreaksAndNothingIsClear) {
  const DemuxRun run = demux(protected_->bytes, 1000, KeyUse::kWrong);
  ASSERT_EQ(run.packets.size(), clear_run_.packets.size());
  int same = 0;
  for (std::size_t i = 0; i < run.packets.size(); ++i) {
    EXPECT_EQ(run.packets[i].data.size(), clear_run_.packets[i].data.size()) << "packet " << i;
    EXPECT_EQ(run.packets[i].pts, clear_run_.packets[i].pts) << "packet " << i;
    if (run.packets[i].data == clear_run_.packets[i].data) ++same;
  }
  EXPECT_EQ(same, 0) << "packets came out clear under a wrong key";
  EXPECT_EQ(run.streams.size(), clear_run_.streams.size());
}

INSTANTIATE_TEST_SUITE_P(Files, Mp4FfmpegCencTest, ::testing::ValuesIn(kProtectedCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantorel::test
