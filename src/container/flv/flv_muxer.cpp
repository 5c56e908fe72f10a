/*
 * Turns packets into FLV tags. push_packet routes each packet by track id, and the track's handler
 * builds the body prefix, planning the sequence-header tag before the frame tag when it is due.
 * write_tags checks every planned tag before writing any, so a call appends all its tags or none.
 * A track moves to Sent only on success. add_track must precede a track's packets, and the writer
 * refuses tags until write_header has run.
 */
#include "container/flv/flv_muxer.h"

#include <algorithm>
#include <array>
#include <limits>

#include "common/byte_writer.h"
#include "common/checked_math.h"
#include "container/flv/flv_demuxer.h"
#include "container/flv/flv_format.h"

namespace vantorel {
namespace {

// The tag timestamp of a packet: its dts when it fits the 32 bits of the
// field, otherwise 0.
uint32_t tag_timestamp(int64_t dts) {
  // Both a dts of -5 and a dts of 2^32 become 0.
  if (dts < 0 || dts > int64_t{std::numeric_limits<uint32_t>::max()}) return 0;
  return static_cast<uint32_t>(dts);
}

// Tags written in one call: checked first, then written together, so that
// a failing tag never leaves an earlier one behind.
struct PlannedTag {
  // The spans borrow their bytes, which must outlive the write_tags call.
  std::span<const uint8_t> prefix;
  std::span<const uint8_t> payload;
};

std::expected<void, FlvError> write_tags(const FlvWriter& writer, FlvTagKind kind,
                                         std::span<const PlannedTag> tags, uint32_t timestamp,
                                         MallocBuffer& out) {
  for (const PlannedTag& tag : tags) {
    // All checks run first: if the frame tag is too large, the sequence header planned before it
    // is not written either.
    if (auto checked = writer.check_tag(tag.prefix, tag.payload); !checked) return checked;
  }
  for (const PlannedTag& tag : tags) {
    auto written = writer.write_tag(kind, tag.prefix, tag.payload, timestamp, out);
    // check_tag and write_tag apply the same rules, so a refusal here means the two disagree.
    ensure(written.has_value(), "FLV tag refused after its checks passed");
  }
  return {};
}

}  // namespace

uint32_t flv_composition_field(int64_t pts, int64_t dts) {
  // The saturating subtraction keeps extreme pts and dts from overflowing before the clamp.
  const int64_t offset = saturating_sub(pts, dts);
  const int64_t clamped =
      std::clamp<int64_t>(offset, kFlvMinCompositionTime, kFlvMaxCompositionTime);
  // The two's-complement value is masked to 24 bits: -1 becomes 0xFFFFFF, and an offset of
  // 10,000,000 clamps to 0x7FFFFF.
  return static_cast<uint32_t>(clamped) & 0xFFFFFF;
}

std::expected<void, FlvError> FlvMuxer::add_track(const StreamInfo& info) {
  const bool video = info.kind == StreamKind::Video;
  const bool supported =
      video ? info.codec == Codec::H264 : (info.codec == Codec::Aac || info.codec == Codec::Mp3);
  if (!supported) {
    // The error carries codec_to_c's number for the codec.
    return std::unexpected(FlvError{FlvErrorKind::UnsupportedCodec, codec_to_c(info.codec)});
  }
  Track& track = video ? video_ : audio_;
  // Adding a track again after it was Sent makes its sequence header due once more, with the new
  // configuration.
  track.config = info.codec_private;
  track.codec = info.codec;
  track.state = TrackState::SequenceHeaderDue;
  return {};
}

std::expected<void, FlvError> FlvMuxer::push_packet(const Packet& packet, MallocBuffer& out) {
  // Every tag written for this packet, including a sequence header, carries the packet's dts as
  // its timestamp.
  const uint32_t timestamp = tag_timestamp(packet.dts);
  switch (packet.track_id) {
    case kFlvVideoTrack:
      return push_video(packet, timestamp, out);
    case kFlvAudioTrack:
      return push_audio(packet, timestamp, out);
    default:
      return std::unexpected(FlvError{FlvErrorKind::NoSuchTrack, packet.track_id});
  }
}

std::expected<void, FlvError> FlvMuxer::push_video(const Packet& packet, uint32_t timestamp,
                                                   MallocBuffer& out) {
  if (video_.state == TrackState::NoTrack) {
    return std::unexpected(FlvError{FlvErrorKind::NoSuchTrack, kFlvVideoTrack});
  }
  // The sequence-header tag is always marked as a key frame, with composition time 0.
  static constexpr std::array<uint8_t, kFlvAvcPrefixSize> kSequencePrefix{
      kFlvAvcKeyByte, kFlvSequenceHeader, 0, 0, 0};
  std::array<uint8_t, kFlvAvcPrefixSize> frame_prefix{
      packet.keyframe ? kFlvAvcKeyByte : kFlvAvcInterByte, kFlvRawData};
  // The composition time fills prefix bytes 2 to 4.
  store_be24(frame_prefix.data() + 2, flv_composition_field(packet.pts, packet.dts));

  const bool header_due = video_.state == TrackState::SequenceHeaderDue;
  const PlannedTag tags[] = {{kSequencePrefix, video_.config.span()},
                             {frame_prefix, packet.payload.span()}};
  // Once the track is Sent, subspan(1) drops the sequence-header tag and leaves only the frame
  // tag.
  auto written = write_tags(writer_, FlvTagKind::Video, std::span(tags).subspan(header_due ? 0 : 1),
                            timestamp, out);
  if (written) video_.state = TrackState::Sent;
  return written;
}

std::expected<void, FlvError> FlvMuxer::push_audio(const Packet& packet, uint32_t timestamp,
                                                   MallocBuffer& out) {
  if (audio_.state == TrackState::NoTrack) {
    return std::unexpected(FlvError{FlvErrorKind::NoSuchTrack, kFlvAudioTrack});
  }
  // MP3 has no sequence header, so only the frame tag is planned. The track's configuration is not
  // written.
  if (audio_.codec == Codec::Mp3) {
    static constexpr uint8_t kMp3Prefix[] = {kFlvMp3Byte};
    const PlannedTag tag{kMp3Prefix, packet.payload.span()};
    auto written = write_tags(writer_, FlvTagKind::Audio, {&tag, 1}, timestamp, out);
    if (written) audio_.state = TrackState::Sent;
    return written;
  }
  static constexpr uint8_t kSequencePrefix[] = {kFlvAacByte, kFlvSequenceHeader};
  static constexpr uint8_t kFramePrefix[] = {kFlvAacByte, kFlvRawData};
  // Same scheme as video: the header tag goes first when due, and state advances only if the call
  // succeeds.
  const bool header_due = audio_.state == TrackState::SequenceHeaderDue;
  const PlannedTag tags[] = {{kSequencePrefix, audio_.config.span()},
                             {kFramePrefix, packet.payload.span()}};
  auto written = write_tags(writer_, FlvTagKind::Audio, std::span(tags).subspan(header_due ? 0 : 1),
                            timestamp, out);
  if (written) audio_.state = TrackState::Sent;
  return written;
}

}  // namespace vantorel
