// WavMuxer: a WavWriter that hands out its file once. Until then every
// packet's payload is kept; after finish the muxer accepts nothing more.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "common/malloc_buffer.h"
#include "common/packet.h"
#include "container/wav/wav_writer.h"

namespace vantorel {

// The one thing a muxer can refuse: any call after finish.
enum class WavMuxError : uint8_t { Finished = 0 };

class WavMuxer {
 public:
  explicit WavMuxer(const WavFormat& format) : writer_(format) {}

  // Integer PCM, or IEEE float for sample format 1; nothing for any other
  // sample format, which has no WAVE format tag here.
  static std::optional<WavMuxer> create(uint8_t sample_format, uint16_t channels,
                                        uint32_t sample_rate, uint16_t bits_per_sample);

  // Appends the payload's bytes; only the payload of a packet is used.
  std::expected<void, WavMuxError> push_payload(std::span<const uint8_t> payload);
  std::expected<void, WavMuxError> push_packet(const Packet& packet) {
    return push_payload(packet.payload.span());
  }

  // The whole file; the muxer is finished afterwards.
  std::expected<MallocBuffer, WavMuxError> finish();

  bool finished() const { return finished_; }
  const WavWriter& writer() const { return writer_; }

 private:
  WavWriter writer_;
  bool finished_ = false;
};

}  // namespace vantorel
