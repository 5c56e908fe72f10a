/*
 * Pulls tags from the reader and turns audio and video tags into packets, skipping script tags and
 * tags that carry no frame. A sequence header is copied into audio_config_ or video_config_ and
 * creates its track's stream. A frame tag also creates the stream if no header came first; that
 * stream then has empty codec private data. Timestamps are tag milliseconds, and video pts adds
 * the signed composition time.
 */
#include "container/flv/flv_demuxer.h"

#include <algorithm>
#include <utility>

#include "common/byte_reader.h"
#include "container/flv/flv_format.h"

namespace vantorel {
namespace {

constexpr TimeBase kMilliseconds{1, 1000};

// A packet of `tag` whose payload is its body from `offset` on.
Packet frame_packet(const FlvTag& tag, std::size_t offset, uint32_t track_id) {
  Packet packet;
  // Callers check that the body holds at least `offset` bytes, so the length cannot underflow.
  packet.payload = tag.body.slice(offset, tag.body.size() - offset);
  packet.pts = packet.dts = tag.timestamp;
  packet.track_id = track_id;
  // Every audio frame counts as a key frame; video_packet overwrites this flag from the frame
  // type.
  packet.keyframe = true;
  return packet;
}

// A configuration kept for the demuxer's whole life gets storage of its own
// rather than pinning the input block it arrived in.
SharedBytes own_copy(const SharedBytes& body, std::size_t offset) {
  return SharedBytes::copy_of(body.span().subspan(offset));
}

// The signed 24-bit big-endian composition time.
int32_t composition_time(const uint8_t* p) {
  const int32_t raw = static_cast<int32_t>(load_be24(p));
  // A value with bit 23 set is negative: 0xFFFFFF gives -1 and 0x800000 gives -8388608.
  return raw >= (1 << 23) ? raw - (1 << 24) : raw;
}

}  // namespace

std::optional<Packet> FlvDemuxer::poll_packet() {
  // Loops past tags that yield no packet, so one call returns a frame whenever a complete one is
  // buffered. Incomplete input and reader errors both end the call with nothing.
  while (true) {
    auto tag = reader_.read_tag();
    if (!tag || !*tag) return std::nullopt;
    std::optional<Packet> packet;
    switch ((*tag)->kind) {
      case FlvTagKind::Audio:
        packet = audio_packet(**tag);
        break;
      case FlvTagKind::Video:
        packet = video_packet(**tag);
        break;
      case FlvTagKind::Script:
        break;
    }
    if (packet) return packet;
  }
}

std::optional<Packet> FlvDemuxer::audio_packet(const FlvTag& tag) {
  const SharedBytes& body = tag.body;
  if (body.empty()) return std::nullopt;
  const uint8_t sound_format = body[0] >> 4;
  // An AAC body shorter than two bytes matches neither branch and is dropped.
  if (sound_format == kFlvSoundFormatAac && body.size() >= kFlvAacPrefixSize) {
    if (body[1] == kFlvSequenceHeader) {
      // A later sequence header replaces audio_config_, but a stream already created keeps the
      // configuration it started with.
      audio_config_ = own_copy(body, kFlvAacPrefixSize);
      ensure_audio_stream(Codec::Aac);
      return std::nullopt;
    }
    if (body[1] != kFlvRawData) return std::nullopt;
    ensure_audio_stream(Codec::Aac);
    return frame_packet(tag, kFlvAacPrefixSize, kFlvAudioTrack);
  }
  if (sound_format == kFlvSoundFormatMp3) {
    // MP3 carries no sequence header, so the stream's codec private data stays empty.
    if (!audio_config_) audio_config_ = SharedBytes{};
    ensure_audio_stream(Codec::Mp3);
    return frame_packet(tag, kFlvMp3PrefixSize, kFlvAudioTrack);
  }
  return std::nullopt;
}

std::optional<Packet> FlvDemuxer::video_packet(const FlvTag& tag) {
  const SharedBytes& body = tag.body;
  // Only AVC bodies holding the full 5-byte prefix are used; other codec ids and shorter bodies
  // are dropped.
  if (body.size() < kFlvAvcPrefixSize || (body[0] & 0x0F) != kFlvCodecIdAvc) return std::nullopt;
  if (body[1] == kFlvSequenceHeader) {
    video_config_ = own_copy(body, kFlvAvcPrefixSize);
    ensure_video_stream();
    return std::nullopt;
  }
  if (body[1] != kFlvRawData) return std::nullopt;
  ensure_video_stream();
  Packet packet = frame_packet(tag, kFlvAvcPrefixSize, kFlvVideoTrack);
  // A tag at 1000 ms with the field 0xFFFFCE (-50) gives pts 950.
  packet.pts = packet.dts + composition_time(body.data() + 2);
  // Frame type 1 in the high nibble marks a key frame; every other type counts as a non-key frame.
  packet.keyframe = (body[0] >> 4) == 1;
  return packet;
}

bool FlvDemuxer::has_stream(uint32_t track_id) const {
  return std::ranges::any_of(streams_,
                             [track_id](const StreamInfo& s) { return s.track_id == track_id; });
}

void FlvDemuxer::ensure_audio_stream(Codec codec) {
  if (has_stream(kFlvAudioTrack)) return;
  // Runs once per track. The configuration present at that moment becomes the stream's codec
  // private data.
  streams_.push_back(StreamInfo::audio(codec, kFlvAudioTrack, kMilliseconds, 0, 0,
                                       audio_config_.value_or(SharedBytes{})));
}

void FlvDemuxer::ensure_video_stream() {
  if (has_stream(kFlvVideoTrack)) return;
  streams_.push_back(StreamInfo::video(Codec::H264, kFlvVideoTrack, kMilliseconds, 0, 0,
                                       video_config_.value_or(SharedBytes{})));
}

}  // namespace vantorel
