#include "container/generic/mp4_demuxer_adapter.h"

namespace vantorel {
namespace {

struct KindMapping {
  StreamKind kind;
  Codec codec;
};

constexpr KindMapping kKinds[] = {
    {StreamKind::Video, Codec::H264},      {StreamKind::Video, Codec::Hevc},
    {StreamKind::Video, Codec::Av1},       {StreamKind::Video, Codec::Vp9},
    {StreamKind::Audio, Codec::Aac},       {StreamKind::Audio, Codec::Opus},
    {StreamKind::Audio, Codec::Mp4Audio8}, {StreamKind::Audio, Codec::Mp4Audio9},
};

}  // namespace

StreamInfo stream_info_from_mp4_track(const Mp4TrackInfo& track) {
  const KindMapping& m = kKinds[static_cast<uint8_t>(track.codec) & 7];
  const TimeBase time_base{track.time_base_num, track.time_base_den};
  if (m.kind == StreamKind::Video) {
    return StreamInfo::video(m.codec, track.track_id, time_base, track.width, track.height,
                             track.codec_config);
  }
  return StreamInfo::audio(m.codec, track.track_id, time_base, track.sample_rate, track.channels,
                           track.codec_config);
}

void Mp4DemuxerAdapter::push_bytes(std::span<const uint8_t> bytes) {
  demuxer_.push_bytes(bytes);
  refresh_streams();
}

std::optional<Packet> Mp4DemuxerAdapter::poll_packet() {
  std::optional<Packet> packet = demuxer_.poll_packet();
  refresh_streams();
  return packet;
}

void Mp4DemuxerAdapter::refresh_streams() {
  const auto tracks = demuxer_.tracks();
  // The track list is fixed once it exists, so a count check suffices.
  if (tracks.size() == streams_.size()) return;
  std::vector<StreamInfo> streams;
  streams.reserve(tracks.size());
  for (const Mp4TrackInfo& track : tracks) streams.push_back(stream_info_from_mp4_track(track));
  streams_ = std::move(streams);
}

}  // namespace vantorel
