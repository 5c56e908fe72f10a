/*
 * Turns media into MuxJob values (tracks plus packets in muxing order) and runs them through the
 * fMP4 muxer, collecting every byte it hands out. A job comes either from one of the project's
 * demuxers, fed the whole file and then drained, or from ffmpeg: its copied packets are paired
 * with an ffprobe report, checked against it by count and MD5, and tracks are merged by comparing
 * dts values exactly in seconds. The muxer calls must go in this order: add every track, begin,
 * push each packet, flush, then a last poll. Other helpers predict timing and fragment sizes, map
 * ffprobe names and indexes, hash decoded frames, cache ffmpeg-made inputs and find an OpusHead.
 */
#include "support/fmp4_remux.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <sstream>
#include <string_view>
#include <utility>

#include "support/container_handles.h"
#include "support/family_demux.h"
#include "support/input_cache.h"

namespace vantorel::test {
namespace {

// Gives texts such as "flush gave status 3", naming the failing call and its numeric status.
std::string status_text(std::string_view call, vantorel_container_status status) {
  return std::string(call) + " gave status " + std::to_string(status);
}

// The codec private bytes are copied, not pointed at, because the caller frees the stream info
// right after this returns. Only the video or the audio fields matter later, but both are copied.
MuxTrack track_from_stream(const vantorel_stream_info& info) {
  MuxTrack track;
  track.track_id = info.track_id;
  track.codec = info.codec;
  track.video = info.is_video != 0;
  track.time_base_num = info.time_base_num;
  track.time_base_den = info.time_base_den;
  track.width = info.width;
  track.height = info.height;
  track.sample_rate = info.sample_rate;
  track.channels = info.channels;
  if (info.codec_private_size != 0) {
    track.codec_config.assign(info.codec_private, info.codec_private + info.codec_private_size);
  }
  return track;
}

// An absent key reads as 0; a present value is parsed by std::stoul, which throws when the text is
// not a number.
std::uint32_t number_field(const std::map<std::string, std::string>& fields, const char* key) {
  auto found = fields.find(key);
  return found == fields.end() ? 0 : static_cast<std::uint32_t>(std::stoul(found->second));
}

}  // namespace

// Only the union member matching `video` is filled. codec_config points into this track's own
// vector, so the config is valid only while the track lives and its codec_config is unchanged. An
// empty config goes out as null with size 0.
vantorel_track_config MuxTrack::record() const {
  vantorel_track_config config{};
  config.track_id = track_id;
  config.codec = codec;
  config.time_base_num = time_base_num;
  config.time_base_den = time_base_den;
  if (video) {
    config.format.video.width = width;
    config.format.video.height = height;
  } else {
    config.format.audio.sample_rate = sample_rate;
    config.format.audio.channels = channels;
  }
  config.codec_config = codec_config.empty() ? nullptr : codec_config.data();
  config.codec_config_size = codec_config.size();
  return config;
}

// The config only has to outlive this call, since it borrows the track's codec_config.
vantorel_container_status add_track(vantorel_muxer* muxer, const MuxTrack& track) {
  const vantorel_track_config config = track.record();
  return track.video ? vantorel_muxer_add_video_track(muxer, &config)
                     : vantorel_muxer_add_audio_track(muxer, &config);
}

vantorel_container_status push_packet(vantorel_muxer* muxer, const CopiedPacket& packet) {
  vantorel_packet record{};
  record.track_id = packet.track_id;
  record.pts = packet.pts;
  record.dts = packet.dts;
  record.duration = packet.duration;
  record.keyframe = packet.keyframe;
  record.discard = packet.discard;
  // The muxer only reads the payload.
  record.data = packet.data.empty() ? nullptr : const_cast<std::uint8_t*>(packet.data.data());
  // An empty payload goes out as a null pointer with size 0, matching how codec configs are
  // passed.
  record.size = packet.data.size();
  return vantorel_muxer_push_packet(muxer, &record);
}

// Drains the muxer: each chunk is appended to `out` and then returned with vantorel_buffer_free. A
// null pointer with length 0 means nothing more is ready and ends the loop successfully.
std::expected<void, std::string> poll_into(vantorel_muxer* muxer, Bytes& out) {
  while (true) {
    std::uint8_t* data = nullptr;
    std::size_t length = 0;
    const auto status = vantorel_muxer_poll_bytes(muxer, &data, &length);
    if (status != VANTOREL_CONTAINER_OK) return std::unexpected(status_text("poll_bytes", status));
    // A null pointer with a nonzero length, or a pointer with length 0, is refused; whatever was
    // handed out is still freed first.
    if ((data == nullptr) != (length == 0)) {
      vantorel_buffer_free(data, length);
      return std::unexpected("poll_bytes handed out a data pointer and length that disagree");
    }
    if (data == nullptr) return {};
    out.insert(out.end(), data, data + length);
    vantorel_buffer_free(data, length);
  }
}

// Linear search; with duplicate ids the first track wins, and an unknown id gives null.
const MuxTrack* MuxJob::track(std::uint32_t id) const {
  auto found = std::ranges::find_if(tracks, [&](const MuxTrack& t) { return t.track_id == id; });
  return found == tracks.end() ? nullptr : &*found;
}

// Copies the track's packets, keeping their order in the job.
std::vector<CopiedPacket> MuxJob::packets_of(std::uint32_t track_id) const {
  std::vector<CopiedPacket> out;
  std::ranges::copy_if(packets, std::back_inserter(out),
                       [&](const CopiedPacket& p) { return p.track_id == track_id; });
  return out;
}

// fragment_batch, when set, picks the constructor that takes a batch size. Any failing step
// returns at once with its message; MuxerPtr closes the muxer on every path. With kAfterEveryPush
// the bytes are drained after each push; otherwise nothing is read until after flush.
std::expected<Bytes, std::string> remux_to_fmp4(const MuxJob& job, MuxOptions options) {
  MuxerPtr muxer(options.fragment_batch
                     ? vantorel_muxer_create_with_fragment_batch(*options.fragment_batch)
                     : vantorel_muxer_create());
  if (!muxer) return std::unexpected("the muxer could not be created");
  for (const auto& track : job.tracks) {
    if (auto status = add_track(muxer.get(), track); status != VANTOREL_CONTAINER_OK) {
      return std::unexpected(status_text("adding track " + std::to_string(track.track_id), status));
    }
  }
  if (auto status = vantorel_muxer_begin(muxer.get()); status != VANTOREL_CONTAINER_OK) {
    return std::unexpected(status_text("begin", status));
  }
  Bytes out;
  for (std::size_t i = 0; i < job.packets.size(); ++i) {
    if (auto status = push_packet(muxer.get(), job.packets[i]); status != VANTOREL_CONTAINER_OK) {
      return std::unexpected(status_text("pushing packet " + std::to_string(i), status));
    }
    if (options.polling == Polling::kAfterEveryPush) {
      if (auto polled = poll_into(muxer.get(), out); !polled) {
        return std::unexpected(polled.error());
      }
    }
  }
  if (auto status = vantorel_muxer_flush(muxer.get()); status != VANTOREL_CONTAINER_OK) {
    return std::unexpected(status_text("flush", status));
  }
  // Needed in both polling modes: flush may emit the last fragment, which only a poll after it
  // collects.
  if (auto polled = poll_into(muxer.get(), out); !polled) return std::unexpected(polled.error());
  return out;
}

namespace {

// Pushes the whole file, then takes every packet (with what finish still
// holds, for the families that have it) and the streams.
template <typename Handle>
std::expected<MuxJob, std::string> demux_through(const DemuxerFamily<Handle>& family,
                                                 Handle* handle,
                                                 std::span<const std::uint8_t> file) {
  // Both callers reach this check, so a failed create in either becomes a message rather than a
  // null dereference.
  if (handle == nullptr) return std::unexpected("the demuxer could not be created");
  // The whole file goes in as one push, so the demuxer sees the input complete before any packet
  // is taken.
  if (auto status = family.push_bytes(handle, file.data(), file.size());
      status != VANTOREL_CONTAINER_OK) {
    return std::unexpected(status_text("demuxer push_bytes", status));
  }
  MuxJob job;
  while (true) {
    vantorel_packet record{};
    bool ready = false;
    if (auto status = family.poll_packet(handle, &record, &ready);
        status != VANTOREL_CONTAINER_OK) {
      return std::unexpected(status_text("demuxer poll_packet", status));
    }
    // Not ready means the demuxer holds nothing more it can release before finish.
    if (!ready) break;
    job.packets.push_back(take_packet(record));
  }
  // Families without finish leave it null and skip this step. The records array is freed with
  // finish_free once every record is appended to the job.
  if (family.finish != nullptr) {
    // The packets still held at the end of the input.
    vantorel_packet* records = nullptr;
    std::size_t held = 0;
    if (auto status = family.finish(handle, &records, &held); status != VANTOREL_CONTAINER_OK) {
      return std::unexpected(status_text("demuxer finish", status));
    }
    for (std::size_t i = 0; i < held; ++i) job.packets.push_back(copy_packet(records[i]));
    family.finish_free(records, held);
  }
  // Streams are read after the packets, as demuxers may only know them fully once the input is
  // consumed. Each info is freed right after it is converted.
  const std::size_t count = family.stream_count(handle);
  for (std::size_t i = 0; i < count; ++i) {
    vantorel_stream_info info{};
    if (auto status = family.stream_at(handle, i, &info); status != VANTOREL_CONTAINER_OK) {
      return std::unexpected(status_text("demuxer stream_at", status));
    }
    job.tracks.push_back(track_from_stream(info));
    vantorel_stream_info_free(&info);
  }
  // A job with no tracks or no packets is treated as a failed demux, so tests never mux an empty
  // job.
  if (job.tracks.empty() || job.packets.empty()) {
    return std::unexpected("the demuxer found no tracks or no packets");
  }
  return job;
}

template <typename Handle>
std::expected<MuxJob, std::string> demux_with_family(const DemuxerFamily<Handle>& family,
                                                     std::span<const std::uint8_t> file) {
  // family.close is the deleter, so the handle is closed on every return path; a null handle from
  // create skips the deleter and fails in demux_through.
  const std::unique_ptr<Handle, void (*)(Handle*)> handle(family.create(), family.close);
  return demux_through(family, handle.get(), file);
}

}  // namespace

std::expected<MuxJob, std::string> demux_job(std::span<const std::uint8_t> file,
                                             std::uint32_t format) {
  // The demuxer is created for `format` below and closed by DemuxerPtr, so this family only lends
  // demux_through its push, poll and stream calls.
  constexpr DemuxerFamily<vantorel_demuxer> kGeneric{nullptr,
                                                     vantorel_demuxer_push_bytes,
                                                     vantorel_demuxer_poll_packet,
                                                     vantorel_demuxer_stream_count,
                                                     vantorel_demuxer_stream_at,
                                                     vantorel_demuxer_close};
  DemuxerPtr demuxer(vantorel_demuxer_create_for_format(format));
  return demux_through(kGeneric, demuxer.get(), file);
}

std::expected<MuxJob, std::string> demux_ogg_job(std::span<const std::uint8_t> file) {
  return demux_with_family(kOggDemuxer, file);
}

std::expected<MuxJob, std::string> demux_flv_job(std::span<const std::uint8_t> file) {
  return demux_with_family(kFlvDemuxer, file);
}

std::expected<MuxJob, std::string> demux_ts_job(std::span<const std::uint8_t> file) {
  return demux_with_family(kTsDemuxer, file);
}

std::expected<MuxJob, std::string> demux_mp4_job(std::span<const std::uint8_t> file) {
  return demux_job(file, VANTOREL_DEMUXER_FORMAT_MP4);
}

// When num divides den the timescale is den/num, e.g. 2/90000 gives 45000 and factor keeps its
// default. Otherwise, e.g. 1001/30000 (30000 % 1001 is 971), the timescale is 30000 with factor
// 1001. A negative first dts sets shift to its magnitude times factor: dts -2 with factor 1001
// gives shift 2002.
Timing timing_of(const MuxTrack& track, const std::vector<CopiedPacket>& packets) {
  Timing t;
  if (track.time_base_den % track.time_base_num == 0) {
    t.timescale = track.time_base_den / track.time_base_num;
  } else {
    t.timescale = track.time_base_den;
    t.factor = static_cast<std::int64_t>(track.time_base_num);
  }
  if (!packets.empty() && packets.front().dts < 0) t.shift = -packets.front().dts * t.factor;
  return t;
}

// Predicts packets per fragment: a fragment closes once it holds `batch` packets, or before a
// keyframe of an H.264, HEVC, AV1 or VP9 track when it already holds any. Audio, 7 packets, batch
// 3 gives 3, 3, 1; video with keyframes at 0 and 4, batch 10, 6 packets gives 4, 2.
std::vector<std::size_t> expected_fragment_sizes(const MuxTrack& track,
                                                 const std::vector<CopiedPacket>& packets,
                                                 std::size_t batch) {
  const bool video_codec = track.codec == VANTOREL_CODEC_H264 ||
                           track.codec == VANTOREL_CODEC_HEVC ||
                           track.codec == VANTOREL_CODEC_AV1 || track.codec == VANTOREL_CODEC_VP9;
  std::vector<std::size_t> sizes;
  std::size_t open = 0;
  for (const auto& packet : packets) {
    const bool cut_before = open > 0 && packet.keyframe && video_codec;
    if (cut_before || open == batch) {
      sizes.push_back(open);
      open = 0;
    }
    ++open;
  }
  if (open > 0) sizes.push_back(open);
  return sizes;
}

// Only these ffprobe codec names map to muxer codecs; any other name gives nullopt.
std::optional<vantorel_codec> codec_from_ffprobe_name(std::string_view name) {
  static constexpr std::pair<std::string_view, vantorel_codec> kNames[] = {
      {"h264", VANTOREL_CODEC_H264}, {"hevc", VANTOREL_CODEC_HEVC}, {"av1", VANTOREL_CODEC_AV1},
      {"vp9", VANTOREL_CODEC_VP9},   {"aac", VANTOREL_CODEC_AAC},   {"opus", VANTOREL_CODEC_OPUS},
      {"vp8", VANTOREL_CODEC_VP8},   {"vorbis", VANTOREL_CODEC_VORBIS}};
  for (auto [known, codec] : kNames) {
    if (known == name) return codec;
  }
  return std::nullopt;
}

// Reads selectors like "a:1" (the second audio stream); only 'v' and 'a' are known, and a missing
// colon or trailing characters give nullopt. nth counts down only on streams of the matching
// codec_type, so with video, audio, audio, "a:1" gives 2.
std::optional<int> stream_index(const ProbeReport& report, std::string_view select) {
  if (select.size() < 3 || select[1] != ':') return std::nullopt;
  const std::string type = select[0] == 'v' ? "video" : select[0] == 'a' ? "audio" : "";
  std::size_t nth = 0;
  const char* end = select.data() + select.size();
  if (type.empty() || std::from_chars(select.data() + 2, end, nth).ptr != end) return std::nullopt;
  for (std::size_t i = 0; i < report.streams.size(); ++i) {
    auto found = report.streams[i].find("codec_type");
    if (found != report.streams[i].end() && found->second == type && nth-- == 0) {
      return static_cast<int>(i);
    }
  }
  return std::nullopt;
}

// ffprobe prints ids in hex, such as "0x1"; base 16 parsing accepts that prefix. A non-numeric id
// throws.
std::optional<int> stream_with_track_ID(const ProbeReport& report, std::uint32_t track_ID) {
  for (std::size_t i = 0; i < report.streams.size(); ++i) {
    auto id = report.streams[i].find("id");
    if (id != report.streams[i].end() && std::stoul(id->second, nullptr, 16) == track_ID) {
      return static_cast<int>(i);
    }
  }
  return std::nullopt;
}

// The pointers point into `report` and are valid only while it lives and is unchanged.
std::vector<const ProbedPacket*> packets_of_stream(const ProbeReport& report, int index) {
  std::vector<const ProbedPacket*> out;
  for (const auto& packet : report.packets) {
    if (packet.stream_index == index) out.push_back(&packet);
  }
  return out;
}

// The time base comes from ffmpeg's copied packets, the keyframe flag from ffprobe's flags, and
// discard is always 0. ffmpeg's and ffprobe's packets are paired by position, so any difference in
// count or MD5 fails before a packet is taken.
std::expected<FfmpegTrack, std::string> ffmpeg_track(const std::filesystem::path& input,
                                                     const ProbeReport& report, const TempDir& dir,
                                                     std::string_view select,
                                                     std::uint32_t track_id) {
  const auto index = stream_index(report, select);
  if (!index) return std::unexpected("ffprobe lists no stream " + std::string(select));
  const auto& fields = report.streams[static_cast<std::size_t>(*index)];
  const auto name = fields.find("codec_name");
  auto codec = codec_from_ffprobe_name(name == fields.end() ? "" : name->second);
  if (!codec) return std::unexpected("no muxer codec for stream " + std::string(select));

  FfmpegTrack result;
  MuxTrack& track = result.track;
  track.track_id = track_id;
  track.codec = *codec;
  // at throws when ffprobe gave no codec_type, although stream_index only matches streams that
  // have one.
  track.video = fields.at("codec_type") == "video";
  if (track.video) {
    track.width = number_field(fields, "width");
    track.height = number_field(fields, "height");
  } else {
    track.sample_rate = number_field(fields, "sample_rate");
    track.channels = static_cast<std::uint16_t>(number_field(fields, "channels"));
  }

  // The "0:" prefix makes the selector an ffmpeg stream specifier of the one input.
  auto packets = ffmpeg_packets(input, dir, "0:" + std::string(select));
  if (!packets) return std::unexpected(packets.error());
  track.time_base_num = static_cast<std::uint64_t>(packets->time_base_num);
  track.time_base_den = static_cast<std::uint32_t>(packets->time_base_den);

  const auto probed = packets_of_stream(report, *index);
  if (probed.size() != packets->packets.size()) {
    return std::unexpected("ffmpeg copies " + std::to_string(packets->packets.size()) +
                           " packets of " + std::string(select) + ", ffprobe lists " +
                           std::to_string(probed.size()));
  }
  for (std::size_t i = 0; i < probed.size(); ++i) {
    auto& packet = packets->packets[i];
    if (md5_hex(packet.data) != probed[i]->md5) {
      return std::unexpected("ffmpeg and ffprobe disagree on packet " + std::to_string(i));
    }
    result.packets.push_back(CopiedPacket{track_id, packet.pts, packet.dts, packet.duration,
                                          std::uint8_t{probed[i]->keyframe()}, 0,
                                          std::move(packet.data)});
  }
  return result;
}

// Entries point into the `tracks` parameter, which this function owns, so they stay valid until
// the packets are moved out. stable_sort keeps each track's own order, and on equal times the
// earlier track comes first.
MuxJob interleave(std::vector<FfmpegTrack> tracks) {
  struct Entry {
    std::size_t track;
    CopiedPacket* packet;
  };
  std::vector<Entry> order;
  MuxJob job;
  for (std::size_t t = 0; t < tracks.size(); ++t) {
    job.tracks.push_back(tracks[t].track);
    for (auto& packet : tracks[t].packets) order.push_back({t, &packet});
  }
  // a.dts * a.num / a.den < b.dts * b.num / b.den, without rounding.
  auto earlier = [&](const Entry& a, const Entry& b) {
    const MuxTrack& x = tracks[a.track].track;
    const MuxTrack& y = tracks[b.track].track;
    // __int128 keeps the cross products from overflowing. dts 3 in 1/2 (1.5 s) against dts 1 in
    // 1/1 compares 3*1*1 with 1*1*2, so the second packet sorts first.
    return static_cast<__int128>(a.packet->dts) * x.time_base_num * y.time_base_den <
           static_cast<__int128>(b.packet->dts) * y.time_base_num * x.time_base_den;
  };
  std::ranges::stable_sort(order, earlier);
  for (const Entry& entry : order) job.packets.push_back(std::move(*entry.packet));
  return job;
}

// Cached once per process by `name`, failures included, so later calls with the same name ignore
// `args`. The extension of `name` is passed on to ffmpeg_made. References stay valid because
// std::map never moves its nodes.
const std::expected<std::filesystem::path, std::string>& made_by_ffmpeg(
    const std::string& name, const std::vector<std::string>& args) {
  static std::map<std::string, std::expected<std::filesystem::path, std::string>> files;
  if (auto found = files.find(name); found != files.end()) return found->second;
  const std::string extension = std::filesystem::path(name).extension().string();
  return files.emplace(name, ffmpeg_made(args, extension)).first->second;
}

// Decodes every stream into ffmpeg's null muxer; a nonzero exit code is returned in the output,
// not as a failure.
std::expected<ToolOutput, std::string> ffmpeg_read_through(const std::filesystem::path& input) {
  const std::vector<std::string> args{"-hide_banner",  "-nostdin", "-v",   "error", "-i",
                                      input.string(), "-f",       "null", "-"};
  return run_tool("ffmpeg", args);
}

// Streams are mapped in the given order, so the leading number on each framemd5 line is an index
// into `streams`. A nonzero exit code is appended to errors instead of failing, so hashes decoded
// before it are kept.
std::expected<DecodedStreams, std::string> decode_streams(const std::filesystem::path& input,
                                                          const std::vector<const char*>& streams) {
  std::vector<std::string> args{"-hide_banner", "-nostdin",     "-v", "error",
                                "-flags2",      "+skip_manual", "-i", input.string()};
  for (const char* stream : streams) args.insert(args.end(), {"-map", std::string("0:") + stream});
  args.insert(args.end(), {"-f", "framemd5", "-"});
  auto ran = run_tool("ffmpeg", args);
  if (!ran) return std::unexpected(ran.error());
  DecodedStreams decoded{ran->err, std::vector<std::vector<std::string>>(streams.size())};
  if (ran->exit_code != 0) decoded.errors += "exit code " + std::to_string(ran->exit_code);
  std::istringstream lines(ran->out);
  std::string line;
  while (std::getline(lines, line)) {
    // "stream, dts, pts, duration, size, hash"
    if (line.empty() || line.starts_with('#')) continue;
    std::size_t stream = 0;
    // The hash is whatever follows the last comma, with leading spaces trimmed.
    const std::size_t comma = line.rfind(',');
    if (std::from_chars(line.data(), line.data() + line.size(), stream).ec != std::errc{} ||
        stream >= streams.size() || comma == std::string::npos) {
      return std::unexpected("unreadable framemd5 line: " + line);
    }
    std::string hash = line.substr(comma + 1);
    hash.erase(0, hash.find_first_not_of(' '));
    decoded.hashes[stream].push_back(std::move(hash));
  }
  return decoded;
}

// Copies the first OpusHead found anywhere in the file. The channel count sits at byte 9 and the
// mapping family at byte 18. A nonzero family adds a stream count, a coupled count and one byte
// per channel, so 6 channels with family 1 give 19 + 2 + 6 = 27 bytes.
std::expected<Bytes, std::string> find_opus_head(std::span<const std::uint8_t> file) {
  constexpr std::string_view kMagic = "OpusHead";
  auto found = std::ranges::search(
      file, kMagic, [](std::uint8_t byte, char c) { return byte == static_cast<std::uint8_t>(c); });
  if (found.empty()) return std::unexpected("no OpusHead in the file");
  const std::size_t at = static_cast<std::size_t>(found.begin() - file.begin());
  constexpr std::size_t kFixed = 19;  // magic, version, channels, pre-skip, rate, gain, family
  if (file.size() - at < kFixed) return std::unexpected("OpusHead cut short");
  const std::uint8_t channels = file[at + 9];
  const std::uint8_t family = file[at + 18];
  const std::size_t size = family == 0 ? kFixed : kFixed + 2 + channels;
  if (file.size() - at < size) return std::unexpected("OpusHead mapping table cut short");
  return Bytes(file.begin() + static_cast<std::ptrdiff_t>(at),
               file.begin() + static_cast<std::ptrdiff_t>(at + size));
}

}  // namespace vantorel::test
