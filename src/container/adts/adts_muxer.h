// AdtsMuxer: raw AAC-LC frames are wrapped in 7-byte ADTS headers and
// collected until the caller takes them.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "common/malloc_buffer.h"
#include "common/packet.h"
#include "container/adts/adts_header.h"

namespace vantorel {

class AdtsMuxer {
 public:
  // Error UnsupportedSampleRate when the rate has no ADTS sampling index.
  // The channel count is kept as one byte; its low three bits are written.
  static std::expected<AdtsMuxer, AdtsError> create(uint32_t sample_rate, uint32_t channels);

  // Appends one frame carrying `payload`; PayloadTooLarge leaves the output
  // unchanged.
  std::expected<void, AdtsError> push_payload(std::span<const uint8_t> payload) {
    return header_.write_frame(payload, pending_);
  }
  // Only the packet's payload is used.
  std::expected<void, AdtsError> push_packet(const Packet& packet) {
    return push_payload(packet.payload.span());
  }

  // Hands out everything written since the last call, without copying it.
  OwnedRun take_output() { return pending_.release(); }
  std::size_t pending_size() const { return pending_.size(); }

 private:
  explicit AdtsMuxer(AdtsHeader header) : header_(header) {}

  AdtsHeader header_;
  MallocBuffer pending_;
};

}  // namespace vantorel
