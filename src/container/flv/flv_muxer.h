// FlvMuxer: H.264 video (track 0) and AAC or MP3 audio (track 1) packets
// become FLV tags, handed to the caller per call. Each track's sequence
// header is written once, in front of the first packet after the track was
// (re)added, and counts as sent only when the whole call succeeded.
#pragma once

#include <cstdint>
#include <expected>

#include "common/codec.h"
#include "common/malloc_buffer.h"
#include "common/packet.h"
#include "common/shared_bytes.h"
#include "common/stream_info.h"
#include "container/flv/flv_error.h"
#include "container/flv/flv_writer.h"

namespace vantorel {

class FlvMuxer {
 public:
  enum class TrackState : uint8_t { NoTrack, SequenceHeaderDue, Sent };

  // Video must be H.264, audio AAC or MP3 (UnsupportedCodec otherwise). Only
  // the kind, codec and codec_private of `info` are used. Adding a track
  // again replaces its configuration and makes its sequence header due.
  std::expected<void, FlvError> add_track(const StreamInfo& info);

  void write_header(bool has_audio, bool has_video, MallocBuffer& out) {
    writer_.write_header(has_audio, has_video, out);
  }

  // Appends the tags of one packet (its track's sequence header first when
  // due). On an error nothing is appended and no state changes.
  std::expected<void, FlvError> push_packet(const Packet& packet, MallocBuffer& out);

  TrackState video_state() const { return video_.state; }
  TrackState audio_state() const { return audio_.state; }

 private:
  struct Track {
    SharedBytes config;
    Codec codec = Codec::Unknown;
    TrackState state = TrackState::NoTrack;
  };

  std::expected<void, FlvError> push_video(const Packet& packet, uint32_t timestamp,
                                           MallocBuffer& out);
  std::expected<void, FlvError> push_audio(const Packet& packet, uint32_t timestamp,
                                           MallocBuffer& out);

  Track video_;
  Track audio_;
  FlvWriter writer_;
};

// The 24-bit composition time field for pts - dts, held at the field's
// signed range.
uint32_t flv_composition_field(int64_t pts, int64_t dts);

}  // namespace vantorel
