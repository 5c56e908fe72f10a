// OggMuxer: one logical Ogg stream, one packet per page, collected until the
// caller takes it. A packet's pts is its page's granule position and its
// discard flag marks the last page (end of stream).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "common/malloc_buffer.h"
#include "common/packet.h"
#include "container/ogg/ogg_page_writer.h"

namespace vantorel {

class OggMuxer {
 public:
  explicit OggMuxer(uint32_t serial) : writer_(serial) {}

  // Appends one page; the pts is written as the granule position (its 64
  // bits taken unsigned). dts, duration, keyframe and track id are not used.
  // PacketTooLarge leaves everything unchanged.
  std::expected<void, OggError> push_packet(const Packet& packet) {
    return writer_.write_page(packet.payload.span(), static_cast<uint64_t>(packet.pts),
                              packet.discard, pending_);
  }

  // Hands out every page written since the last call, without copying it.
  OwnedRun take_output() { return pending_.release(); }
  std::size_t pending_size() const { return pending_.size(); }
  const OggPageWriter& writer() const { return writer_; }

 private:
  OggPageWriter writer_;
  MallocBuffer pending_;
};

}  // namespace vantorel
