// Mp3Demuxer: MPEG audio Layer III frames become MP3 packets of one audio
// stream. The stream is described by the first frame and never changes
// afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "common/packet.h"
#include "common/stream_info.h"
#include "container/mp3/mp3_frame_reader.h"

namespace vantorel {

class Mp3Demuxer {
 public:
  void push_bytes(std::span<const uint8_t> bytes) { reader_.push_bytes(bytes); }

  // The next frame as a packet (payload without header and CRC), or nothing
  // while none is complete or after the reader met a malformed frame.
  std::optional<Packet> poll_packet();

  // Empty until the first frame, then one stream.
  std::span<const StreamInfo> streams() const;

  const Mp3FrameReader& reader() const { return reader_; }

 private:
  friend struct Mp3DemuxerTestAccess;

  Mp3FrameReader reader_;
  std::optional<StreamInfo> stream_;
  uint64_t samples_ = 0;  // samples emitted so far
};

}  // namespace vantorel
