#include "container/generic/webm_muxer_adapter.h"

#include <algorithm>
#include <utility>

#include "common/aac_config.h"
#include "common/byte_writer.h"
#include "common/checked_math.h"
#include "common/opus_header.h"

namespace vantorel {
namespace {

// An Ogg/WebM OpusHead packet carrying `header`'s fields.
SharedBytes opus_head_of(const OpusHeader& header) {
  MallocBuffer out;
  ByteWriter w(out);
  write_opus_head(w, header);
  return SharedBytes::adopt(std::move(out));
}

// The stream's codec private as WebM carries it: an Opus "dOps" payload (the
// form MP4 readers hand out) becomes an OpusHead, anything else is kept.
SharedBytes webm_codec_private(const StreamInfo& info) {
  if (info.codec == Codec::Opus && !parse_opus_head(info.codec_private.span())) {
    if (auto dops = parse_dops(info.codec_private.span())) return opus_head_of(*dops);
  }
  return info.codec_private;
}

struct AudioFormat {
  uint32_t sample_rate = 0;
  uint32_t channels = 0;
};

// The stream's sample rate and channel count, each taken from the codec
// configuration when the stream does not give it (MP4 readers do not).
AudioFormat audio_format(const StreamInfo& info, const SharedBytes& codec_private) {
  AudioFormat format{info.sample_rate, info.channels};
  if (info.codec == Codec::Opus) {
    if (auto head = parse_opus_head(codec_private.span())) {
      if (format.sample_rate == 0) format.sample_rate = kOpusDecodeRate;
      if (format.channels == 0) format.channels = head->channels;
    }
  } else if (info.codec == Codec::Aac) {
    if (auto head = read_aac_config_head(codec_private.span())) {
      if (format.sample_rate == 0) format.sample_rate = head->sample_rate.value_or(0);
      if (format.channels == 0) {
        format.channels = aac_channel_count(head->channel_configuration).value_or(0);
      }
    }
  }
  return format;
}

// An Opus track's pre-skip in nanoseconds, so that players drop the samples
// the encoder put before the first one; 0 for other codecs.
uint64_t codec_delay_ns(const StreamInfo& info, const SharedBytes& codec_private) {
  if (info.codec != Codec::Opus) return 0;
  const std::optional<OpusHeader> head = parse_opus_head(codec_private.span());
  if (!head) return 0;
  return (uint64_t{head->pre_skip} * 1000000000 + kOpusDecodeRate / 2) / kOpusDecodeRate;
}

// The packet's duration in milliseconds, as the distance between its
// start and its end each rounded, so that back-to-back frames stay back to
// back; 0 when it has none.
uint64_t duration_ms(const Packet& packet, TimeBase time_base, int64_t start) {
  if (packet.duration <= 0) return 0;
  const int64_t end = webm_timecode(saturating_add(packet.pts, packet.duration), time_base);
  return static_cast<uint64_t>(end) - static_cast<uint64_t>(start);
}

WebmTrack webm_track_of(const StreamInfo& info, std::string_view codec_id) {
  WebmTrack track;
  track.codec_id = std::string(codec_id);
  track.number = info.track_id;
  track.codec_private = webm_codec_private(info);
  if (info.kind == StreamKind::Video) {
    track.type = kWebmVideoTrack;
    track.pixel_width = info.width;
    track.pixel_height = info.height;
  } else {
    const AudioFormat format = audio_format(info, track.codec_private);
    track.type = kWebmAudioTrack;
    track.sampling_frequency = static_cast<double>(format.sample_rate);
    track.channels = format.channels;
    track.codec_delay_ns = codec_delay_ns(info, track.codec_private);
  }
  return track;
}

}  // namespace

std::optional<std::string_view> webm_codec_id(Codec codec) {
  switch (codec) {
    case Codec::Av1:
      return "V_AV1";
    case Codec::Vp9:
      return "V_VP9";
    case Codec::Vp8:
      return "V_VP8";
    case Codec::Aac:
      return "A_AAC";
    case Codec::Opus:
      return "A_OPUS";
    case Codec::Vorbis:
      return "A_VORBIS";
    default:
      return std::nullopt;
  }
}

std::expected<uint32_t, WebmAdapterError> WebmMuxerAdapter::add_track(StreamInfo info) {
  if (begun()) return std::unexpected(WebmUnknownTrack{info.track_id});
  const auto codec_id = webm_codec_id(info.codec);
  if (!codec_id) return std::unexpected(WebmUnsupportedCodec{info.codec});
  if (info.time_base.num == 0 || info.time_base.den == 0 ||
      info.codec_private.size() > kMaxWebmCodecPrivate) {
    return std::unexpected(WebmInvalidTrack{info.track_id});
  }
  if (auto added = muxer_.add_track(webm_track_of(info, *codec_id)); !added) {
    return std::unexpected(added.error());
  }
  streams_.push_back(std::move(info));
  return streams_.back().track_id;
}

void WebmMuxerAdapter::begin() {
  if (!begun()) muxer_.write_header();
}

std::expected<void, WebmAdapterError> WebmMuxerAdapter::push_packet(const Packet& packet) {
  auto stream = std::ranges::find(streams_, packet.track_id, &StreamInfo::track_id);
  if (!begun() || stream == streams_.end()) {
    return std::unexpected(WebmUnknownTrack{packet.track_id});
  }
  const int64_t start = webm_timecode(packet.pts, stream->time_base);
  auto pushed = muxer_.push_packet(packet.track_id, start, packet.keyframe, packet.payload.span(),
                                   duration_ms(packet, stream->time_base, start));
  if (!pushed) return std::unexpected(pushed.error());
  return {};
}

std::size_t WebmMuxerAdapter::poll_bytes(MallocBuffer& out) {
  return begun() ? muxer_.poll_bytes(out) : 0;
}

void WebmMuxerAdapter::flush() {
  if (begun()) muxer_.flush();
}

}  // namespace vantorel
