// AdtsDemuxer: ADTS frames become AAC packets of one audio stream. The
// stream is described by the first frame and never changes afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "common/packet.h"
#include "common/stream_info.h"
#include "container/adts/adts_reader.h"

namespace vantorel {

class AdtsDemuxer {
 public:
  void push_bytes(std::span<const uint8_t> bytes) { reader_.push_bytes(bytes); }

  // The next frame as a packet, or nothing while none is complete or after
  // the reader met a malformed frame.
  std::optional<Packet> poll_packet();

  // Empty until the first frame, then one stream.
  std::span<const StreamInfo> streams() const;

  const AdtsReader& reader() const { return reader_; }

 private:
  friend struct AdtsDemuxerTestAccess;

  AdtsReader reader_;
  std::optional<StreamInfo> stream_;
  uint64_t samples_ = 0;  // samples emitted so far
};

}  // namespace vantorel
