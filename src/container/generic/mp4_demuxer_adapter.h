// The MP4 variant of the generic demuxer: the MP4 reader's tracks become
// the shared stream descriptions, its packets pass through unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/packet.h"
#include "common/stream_info.h"
#include "container/mp4/mp4_demuxer.h"

namespace vantorel {

StreamInfo stream_info_from_mp4_track(const Mp4TrackInfo& track);

class Mp4DemuxerAdapter {
 public:
  void push_bytes(std::span<const uint8_t> bytes);
  // Polling may read on from bytes already pushed, so the stream list is
  // brought up to date here too.
  std::optional<Packet> poll_packet();
  std::span<const StreamInfo> streams() const { return streams_; }

  void set_key(std::span<const uint8_t, 16> key) { demuxer_.set_key(key); }
  void clear_key() { demuxer_.clear_key(); }

  const Mp4Demuxer& demuxer() const { return demuxer_; }

 private:
  void refresh_streams();

  Mp4Demuxer demuxer_;
  std::vector<StreamInfo> streams_;
};

}  // namespace vantorel
