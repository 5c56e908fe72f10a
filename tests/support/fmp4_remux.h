// Feeding the fragmented MP4 muxer through its C interface from tests: the
// tracks and packets of a remux job, taken from our own MP4 demuxer or from
// ffmpeg's demuxer, pushed through a muxer, and the bytes it writes.
#ifndef VANTOREL_TESTS_SUPPORT_FMP4_REMUX_H
#define VANTOREL_TESTS_SUPPORT_FMP4_REMUX_H

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/copied_packet.h"
#include "support/ffmpeg.h"
#include "vantorel/container.h"

namespace vantorel::test {

// A track to add to a muxer, owning its configuration bytes.
struct MuxTrack {
  std::uint32_t track_id = 0;
  vantorel_codec codec = VANTOREL_CODEC_H264;
  bool video = true;
  std::uint64_t time_base_num = 1;
  std::uint32_t time_base_den = 1000;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  Bytes codec_config;

  // The C record; its codec_config points into this object.
  vantorel_track_config record() const;
};

// Adds `track` with the add function its kind calls for.
vantorel_container_status add_track(vantorel_muxer* muxer, const MuxTrack& track);

// Pushes `packet` as a C record pointing at its bytes.
vantorel_container_status push_packet(vantorel_muxer* muxer, const CopiedPacket& packet);

// Appends every byte the muxer hands out to `out`; fails on a bad status or
// an inconsistent (data, length) pair.
std::expected<void, std::string> poll_into(vantorel_muxer* muxer, Bytes& out);

struct MuxJob {
  std::vector<MuxTrack> tracks;
  std::vector<CopiedPacket> packets;  // in push order

  const MuxTrack* track(std::uint32_t id) const;
  std::vector<CopiedPacket> packets_of(std::uint32_t track_id) const;
};

enum class Polling { kAfterEveryPush, kOnceAtEnd };

struct MuxOptions {
  std::optional<std::size_t> fragment_batch;  // empty: vantorel_muxer_create
  Polling polling = Polling::kAfterEveryPush;
};

// Adds the tracks, begins, pushes every packet, flushes and returns all the
// bytes written. Every call must succeed.
std::expected<Bytes, std::string> remux_to_fmp4(const MuxJob& job, MuxOptions options = {});

// The tracks and packets of an MP4 file as our generic demuxer hands them
// out, in its order, with each stream's configuration record. The MP4 reader
// gives no sample rate or channel count: those are left 0.
std::expected<MuxJob, std::string> demux_mp4_job(std::span<const std::uint8_t> file);

// The same through the generic demuxer of `format` (VANTOREL_DEMUXER_FORMAT_*).
std::expected<MuxJob, std::string> demux_job(std::span<const std::uint8_t> file,
                                             std::uint32_t format);

// The same through the per-format Ogg, FLV or MPEG-TS demuxer (the last
// packets of a TS stream come from its finish).
std::expected<MuxJob, std::string> demux_ogg_job(std::span<const std::uint8_t> file);
std::expected<MuxJob, std::string> demux_flv_job(std::span<const std::uint8_t> file);
std::expected<MuxJob, std::string> demux_ts_job(std::span<const std::uint8_t> file);

// How a track's times map to the file: the timescale the muxer must write,
// the factor every timestamp is multiplied by, and the shift that makes a
// negative first decode time 0.
struct Timing {
  std::uint64_t timescale = 0;
  std::int64_t factor = 1;
  std::int64_t shift = 0;
};

Timing timing_of(const MuxTrack& track, const std::vector<CopiedPacket>& packets);

// Where the fragments of a track must be cut: before each keyframe of an
// H.264, HEVC, AV1 or VP9 track (audio tracks ignore keyframes), after
// `batch` samples, and at the end.
std::vector<std::size_t> expected_fragment_sizes(const MuxTrack& track,
                                                 const std::vector<CopiedPacket>& packets,
                                                 std::size_t batch);

// Our codec for an ffprobe codec_name, for the codecs our muxers carry.
std::optional<vantorel_codec> codec_from_ffprobe_name(std::string_view name);

// ffprobe's index of the stream a selector such as "v:0" or "a:1" names,
// from a report whose stream fields include codec_type.
std::optional<int> stream_index(const ProbeReport& report, std::string_view select);

// ffprobe's index of the stream whose "id" (printed as 0x...) is `track_ID`.
std::optional<int> stream_with_track_ID(const ProbeReport& report, std::uint32_t track_ID);

// The packets `report` lists for one stream, in its order.
std::vector<const ProbedPacket*> packets_of_stream(const ProbeReport& report, int index);

// The stream fields ffmpeg_track needs in the input's report.
inline constexpr const char* kTrackStreamFields =
    "index,id,codec_name,codec_type,time_base,width,height,sample_rate,channels";

// One stream of a file as ffmpeg's demuxer gives it (ffmpeg_packets), with
// the keyframe flags of `report` (ffprobe_report of the same file with at
// least kTrackStreamFields), which must list the same packets.
struct FfmpegTrack {
  MuxTrack track;  // codec, kind, time base, size or rate and channels; no config
  std::vector<CopiedPacket> packets;
};
std::expected<FfmpegTrack, std::string> ffmpeg_track(const std::filesystem::path& input,
                                                     const ProbeReport& report, const TempDir& dir,
                                                     std::string_view select,
                                                     std::uint32_t track_id);

// The packets of several tracks merged by decode time in seconds, the way
// a player's demuxer would interleave them; ties keep the tracks' order.
MuxJob interleave(std::vector<FfmpegTrack> tracks);

// Makes a file with ffmpeg the first time its name is asked for (a path
// with the name's extension is appended to `args`), once per test run
// (support/input_cache.h); later calls give the same result.
const std::expected<std::filesystem::path, std::string>& made_by_ffmpeg(
    const std::string& name, const std::vector<std::string>& args);

// ffmpeg reading and decoding all of `input` into nothing, reporting only
// errors: a clean file gives exit code 0 and nothing on stderr.
std::expected<ToolOutput, std::string> ffmpeg_read_through(const std::filesystem::path& input);

// What ffmpeg decodes from some streams of a file ("v:0", "a:0", ...) in one
// run: its complaints and the MD5 of each frame, per stream in the order
// asked for. Decoders are told to leave start and end trimming to the caller
// (skip_manual): a source's trimming comes from its container (an edit list,
// WebM's discard padding), which a remux into fragments does not carry over,
// while the coded frames must decode to the same samples.
struct DecodedStreams {
  std::string errors;
  std::vector<std::vector<std::string>> hashes;  // per stream
};
std::expected<DecodedStreams, std::string> decode_streams(const std::filesystem::path& input,
                                                          const std::vector<const char*>& streams);

// The OpusHead packet carried in an Ogg or WebM file (its CodecPrivate), as
// the bytes from "OpusHead" to the end of its channel mapping table.
std::expected<Bytes, std::string> find_opus_head(std::span<const std::uint8_t> file);

}  // namespace vantorel::test

#endif  // VANTOREL_TESTS_SUPPORT_FMP4_REMUX_H
