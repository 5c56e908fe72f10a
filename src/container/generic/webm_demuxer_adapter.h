// The WebM variant of the generic demuxer: the WebM reader's tracks become
// the shared stream descriptions, its frames become packets.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_set>
#include <vector>

#include "common/packet.h"
#include "common/stream_info.h"
#include "common/time_base.h"
#include "container/webm/webm_demuxer.h"
#include "container/webm/webm_track.h"

namespace vantorel {

// The stream description of a track, or nothing when its CodecID names no
// codec the library knows. `time_base` is TimecodeScale / 1e9 seconds.
std::optional<StreamInfo> webm_track_stream_info(const WebmTrack& track, TimeBase time_base);

// The track id a track number is reported as: the number itself, or
// 0xFFFFFFFF when it does not fit in 32 bits.
uint32_t webm_track_id(uint64_t track_number);

class WebmDemuxerAdapter {
 public:
  // Pushes the bytes; the stream list follows the tracks and TimecodeScale
  // known afterwards.
  void push_bytes(std::span<const uint8_t> bytes);
  // The next frame of a described track as a packet (pts = dts = the block
  // timestamp in TimecodeScale units). Frames of other tracks are dropped.
  std::optional<Packet> poll_packet();
  std::span<const StreamInfo> streams() const { return streams_; }

  const WebmDemuxer& demuxer() const { return demuxer_; }

 private:
  void refresh_streams();
  bool described(uint32_t track_id);

  WebmDemuxer demuxer_;
  std::vector<StreamInfo> streams_;
  // What the stream list was built from.
  std::size_t described_tracks_ = 0;
  uint64_t described_scale_ = 0;
  std::unordered_set<uint32_t> described_ids_;
  std::optional<uint32_t> last_described_id_;  // the last id found, checked first
};

}  // namespace vantorel
