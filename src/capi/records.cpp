/*
 * Moves packets, stream descriptions and track configs across the C boundary. Going out, payload
 * and codec-private bytes are copied by malloc_copy into blocks from the hand-out cache. Coming
 * in, a packet either copies its payload or borrows a view of it, while a track config always
 * copies its bytes. Every inbound path refuses NULL data with a nonzero size.
 */
#include "capi/records.h"

#include <cstring>
#include <utility>

#include "common/block_cache.h"

namespace vantorel::capi {

uint8_t* malloc_copy(std::span<const uint8_t> bytes) {
  // No block is taken for an empty run, so the caller gets NULL.
  if (bytes.empty()) return nullptr;
  // take returns at least size bytes, reusing a cached block when the size is within the cache's
  // limits.
  uint8_t* out = handout_blocks().take(bytes.size());
  std::memcpy(out, bytes.data(), bytes.size());
  return out;
}

void packet_copy_out(Packet&& packet, vantorel_packet& out) {
  out.track_id = packet.track_id;
  // The track id is set here. The remaining fields come from the template shared by every packet
  // record.
  packet_fields_out(std::move(packet), out);
}

namespace {

Packet packet_fields_in(const vantorel_packet& in, SharedBytes payload) {
  Packet packet;
  packet.payload = std::move(payload);
  packet.track_id = in.track_id;
  packet.pts = in.pts;
  packet.dts = in.dts;
  packet.duration = in.duration;
  // Any nonzero flag byte counts as true.
  packet.keyframe = in.keyframe != 0;
  packet.discard = in.discard != 0;
  return packet;
}

}  // namespace

std::optional<Packet> packet_copy_in(const vantorel_packet& in) {
  // NULL with size 0 passes, and caller_bytes then gives an empty span, so the payload is empty.
  if (in.data == nullptr && in.size != 0) return std::nullopt;
  return packet_fields_in(in, SharedBytes::copy_of(caller_bytes(in.data, in.size)));
}

std::optional<Packet> packet_borrow_in(const vantorel_packet& in) {
  if (in.data == nullptr && in.size != 0) return std::nullopt;
  // No owner: the view lives exactly as long as the caller's bytes do.
  return packet_fields_in(in, SharedBytes::view_of(nullptr, in.data, in.size));
}

void stream_copy_out(const StreamInfo& info, vantorel_stream_info& out) {
  // Only one kind's fields survive. An audio stream writes width and height as 0, and a video
  // stream writes sample_rate and channels as 0.
  const bool video = info.kind == StreamKind::Video;
  out.track_id = info.track_id;
  out.codec = codec_to_c(info.codec);
  out.time_base_num = info.time_base.num;
  out.time_base_den = info.time_base.den;
  std::memset(out.reserved0, 0, sizeof out.reserved0);
  out.is_video = video ? 1 : 0;
  out.width = video ? info.width : 0;
  out.height = video ? info.height : 0;
  out.sample_rate = video ? 0 : info.sample_rate;
  out.channels = video ? 0 : info.channels;
  // Empty codec-private bytes come out as NULL with size 0.
  out.codec_private = malloc_copy(info.codec_private.span());
  out.codec_private_size = info.codec_private.size();
}

std::optional<StreamInfo> track_config_copy_in(const vantorel_track_config& in, StreamKind kind) {
  if (in.codec_config == nullptr && in.codec_config_size != 0) return std::nullopt;
  const Codec codec = codec_from_c(in.codec);
  const TimeBase time_base{in.time_base_num, in.time_base_den};
  SharedBytes config = SharedBytes::copy_of(caller_bytes(in.codec_config, in.codec_config_size));
  // kind alone decides which union member is read; the other member is ignored.
  if (kind == StreamKind::Video) {
    return StreamInfo::video(codec, in.track_id, time_base, in.format.video.width,
                             in.format.video.height, std::move(config));
  }
  return StreamInfo::audio(codec, in.track_id, time_base, in.format.audio.sample_rate,
                           in.format.audio.channels, std::move(config));
}

}  // namespace vantorel::capi
