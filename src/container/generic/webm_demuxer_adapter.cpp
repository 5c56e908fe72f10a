#include "container/generic/webm_demuxer_adapter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

namespace vantorel {
namespace {

constexpr uint32_t kNanosecondsPerSecond = 1000000000;

std::optional<Codec> codec_from_id(std::string_view codec_id) {
  if (codec_id == "V_VP8") return Codec::Vp8;
  if (codec_id == "V_VP9") return Codec::Vp9;
  if (codec_id == "V_AV1") return Codec::Av1;
  if (codec_id == "A_OPUS") return Codec::Opus;
  if (codec_id == "A_VORBIS") return Codec::Vorbis;
  // "A_AAC" followed by a profile ("A_AAC/MPEG4/LC", ...) or by nothing.
  if (codec_id.starts_with("A_AAC")) return Codec::Aac;
  return std::nullopt;
}

// Whole hertz, held to the range of uint32_t; not-a-number reads as 0.
uint32_t sample_rate_from(double frequency) {
  if (!(frequency > 0.0) || std::isinf(frequency)) return 0;
  if (frequency >= double(std::numeric_limits<uint32_t>::max())) {
    return std::numeric_limits<uint32_t>::max();
  }
  return uint32_t(frequency);
}

}  // namespace

uint32_t webm_track_id(uint64_t track_number) {
  return track_number > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                             : uint32_t(track_number);
}

std::optional<StreamInfo> webm_track_stream_info(const WebmTrack& track, TimeBase time_base) {
  const std::optional<Codec> codec = codec_from_id(track.codec_id);
  if (!codec) return std::nullopt;
  const uint32_t track_id = webm_track_id(track.number);
  // TrackType alone decides the kind: anything but 1 is audio.
  if (track.type == 1) {
    return StreamInfo::video(*codec, track_id, time_base, track.pixel_width, track.pixel_height,
                             track.codec_private);
  }
  const auto channels = uint16_t(std::min<uint32_t>(track.channels, 65535));
  return StreamInfo::audio(*codec, track_id, time_base, sample_rate_from(track.sampling_frequency),
                           channels, track.codec_private);
}

void WebmDemuxerAdapter::push_bytes(std::span<const uint8_t> bytes) {
  demuxer_.push_bytes(bytes);
  refresh_streams();
}

std::optional<Packet> WebmDemuxerAdapter::poll_packet() {
  while (std::optional<WebmFrame> frame = demuxer_.pop_frame()) {
    const uint32_t track_id = webm_track_id(frame->track);
    if (!described(track_id)) continue;
    Packet packet;
    packet.payload = std::move(frame->payload);
    packet.pts = frame->timestamp;
    packet.dts = frame->timestamp;
    packet.duration = int64_t(frame->duration.value_or(0));
    packet.track_id = track_id;
    packet.keyframe = frame->keyframe;
    return packet;
  }
  return std::nullopt;
}

// Tracks are only ever appended, so new tracks extend the list, and a new
// TimecodeScale changes the time base of every entry in place.
void WebmDemuxerAdapter::refresh_streams() {
  const std::span<const WebmTrack> tracks = demuxer_.tracks();
  const TimeBase time_base{demuxer_.timecode_scale(), kNanosecondsPerSecond};
  if (time_base.num != described_scale_) {
    described_scale_ = time_base.num;
    for (StreamInfo& stream : streams_) stream.time_base = time_base;
  }
  for (const WebmTrack& track : tracks.subspan(described_tracks_)) {
    if (std::optional<StreamInfo> info = webm_track_stream_info(track, time_base)) {
      described_ids_.insert(info->track_id);
      streams_.push_back(std::move(*info));
    }
  }
  described_tracks_ = tracks.size();
}

bool WebmDemuxerAdapter::described(uint32_t track_id) {
  if (track_id == last_described_id_) return true;
  if (!described_ids_.contains(track_id)) return false;
  last_described_id_ = track_id;
  return true;
}

}  // namespace vantorel
