// FlvDemuxer: H.264, AAC and MP3 tags of an FLV stream become packets of at
// most two streams, video as track 0 and audio as track 1, both counting
// milliseconds. Sequence-header tags carry no packet: they set the
// configuration that a stream takes as its codec private data when it first
// appears. A stream never changes once it has appeared.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/codec.h"
#include "common/packet.h"
#include "common/stream_info.h"
#include "container/flv/flv_reader.h"

namespace vantorel {

inline constexpr uint32_t kFlvVideoTrack = 0;
inline constexpr uint32_t kFlvAudioTrack = 1;

class FlvDemuxer {
 public:
  void push_bytes(std::span<const uint8_t> bytes) { reader_.push_bytes(bytes); }

  // Reads tags until one carries a frame; nothing while none is complete or
  // after the reader met a malformed header or tag.
  std::optional<Packet> poll_packet();

  // The streams in the order they appeared (at most two).
  std::span<const StreamInfo> streams() const { return streams_; }

  const FlvReader& reader() const { return reader_; }

  void ensure_audio_stream(Codec codec);
  void ensure_video_stream();

 private:
  friend struct FlvDemuxerTestAccess;

  std::optional<Packet> audio_packet(const FlvTag& tag);
  std::optional<Packet> video_packet(const FlvTag& tag);
  bool has_stream(uint32_t track_id) const;

  FlvReader reader_;
  std::vector<StreamInfo> streams_;
  std::optional<SharedBytes> video_config_;
  std::optional<SharedBytes> audio_config_;
};

}  // namespace vantorel
