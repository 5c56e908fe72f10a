// OggDemuxer: one Opus or Vorbis stream read from Ogg pages. The stream is
// identified by its identification header (OpusHead, or the Vorbis one),
// which becomes the codec private data; every packet after it is returned
// with timestamps taken from the granule position of the page it ends on,
// except the Opus comment header (OpusTags), which no decoder takes. The
// Vorbis comment and setup headers are returned: Vorbis decoders need them.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "common/packet.h"
#include "common/stream_info.h"
#include "container/ogg/ogg_page_reader.h"

namespace vantorel {

class OggDemuxer {
 public:
  void push_bytes(std::span<const uint8_t> bytes) { reader_.push_bytes(bytes); }

  // The next packet, or nothing while none is ready or after the reader met
  // a malformed page. Opus packets come out once the last packet of their
  // page has been read.
  std::optional<Packet> poll_packet();

  // Empty until the identification header, then one stream.
  std::span<const StreamInfo> streams() const;

  const OggPageReader& reader() const { return reader_; }

 private:
  friend struct OggDemuxerTestAccess;

  struct QueuedOpus {
    OggPacket packet;
    int64_t duration;
    int64_t end = 0;              // the packet's pts, set when its page is flushed
    bool comment_header = false;  // kept for its page's count, never returned
  };

  // Makes the stream from an identification header; false for any other packet.
  bool identify(const OggPacket& packet);
  void take_opus(OggPacket&& packet);
  // Timestamps the page queue from its page's granule position and moves it
  // to the output; an end-trimmed last page counts on from the page before.
  void flush_page_packets();
  Packet make_packet(SharedBytes&& payload, int64_t pts, int64_t duration) const;

  OggPageReader reader_;
  std::optional<StreamInfo> stream_;
  uint32_t serial_ = 0;                  // the logical stream the identification header came in
  std::vector<QueuedOpus> page_queue_;   // Opus packets of the current page
  std::optional<int64_t> previous_end_;  // granule position of the last Opus page flushed
  bool comment_header_due_ = false;      // the next Opus packet may be the OpusTags header
  std::deque<Packet> output_;
};

}  // namespace vantorel
