#include "container/generic/mp4_muxer_adapter.h"

namespace vantorel {

std::optional<Mp4CodecKind> mp4_kind_for_codec(Codec codec) {
  switch (codec) {
    case Codec::H264:
      return Mp4CodecKind::H264;
    case Codec::Hevc:
      return Mp4CodecKind::Hevc;
    case Codec::Av1:
      return Mp4CodecKind::Av1;
    case Codec::Vp9:
      return Mp4CodecKind::Vp9;
    case Codec::Aac:
      return Mp4CodecKind::Aac;
    case Codec::Opus:
      return Mp4CodecKind::Opus;
    default:
      return std::nullopt;
  }
}

std::expected<uint32_t, Mp4MuxError> Mp4MuxerAdapter::add_track(StreamInfo info) {
  if (begun_) return std::unexpected(Mp4MuxError::DuplicateTrack);
  const std::optional<Mp4CodecKind> kind = mp4_kind_for_codec(info.codec);
  if (!kind) return std::unexpected(Mp4MuxError::UnsupportedCodec);
  const bool video = info.kind == StreamKind::Video;
  auto added = muxer_.add_track(Mp4TrackInfo{
      .codec_config = info.codec_private,
      .time_base_num = info.time_base.num,
      .time_base_den = info.time_base.den,
      .track_id = info.track_id,
      .width = video ? info.width : 0,
      .height = video ? info.height : 0,
      .codec = *kind,
      .sample_rate = video ? 0 : info.sample_rate,
      .channels = video ? uint16_t{0} : info.channels,
  });
  if (added) streams_.push_back(std::move(info));
  return added;
}

std::expected<void, Mp4MuxError> Mp4MuxerAdapter::push_packet(const Packet& packet) {
  if (!begun_) return std::unexpected(Mp4MuxError::UnknownTrack);
  return muxer_.push_packet(packet);
}

void Mp4MuxerAdapter::set_track_config(uint32_t track_id, SharedBytes config) {
  if (begun_) muxer_.set_track_config(track_id, std::move(config));
}

std::size_t Mp4MuxerAdapter::poll_bytes(MallocBuffer& out) {
  return begun_ ? muxer_.poll_bytes(out) : 0;
}

void Mp4MuxerAdapter::flush() {
  if (begun_) muxer_.flush();
}

}  // namespace vantorel
