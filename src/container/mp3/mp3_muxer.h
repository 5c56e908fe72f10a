// Mp3Muxer: writes MPEG audio Layer III frames of one fixed set of header
// values. Each frame is written on its own into the caller's buffer; the
// muxer keeps no output.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "common/malloc_buffer.h"
#include "container/mp3/mp3_frame_writer.h"

namespace vantorel {

class Mp3Muxer {
 public:
  // As Mp3FrameWriter::create.
  static std::expected<Mp3Muxer, Mp3Error> create(uint8_t version, uint16_t bitrate_kbps,
                                                  uint32_t sample_rate, uint8_t channel_mode) {
    auto writer = Mp3FrameWriter::create(version, bitrate_kbps, sample_rate, channel_mode);
    if (!writer) return std::unexpected(writer.error());
    return Mp3Muxer(*writer);
  }

  std::expected<void, Mp3Error> write_frame(std::span<const uint8_t> payload, bool padding,
                                            MallocBuffer& out) const {
    return writer_.write_frame(payload, padding, out);
  }

  const Mp3FrameWriter& writer() const { return writer_; }

 private:
  explicit Mp3Muxer(Mp3FrameWriter writer) : writer_(writer) {}

  Mp3FrameWriter writer_;
};

}  // namespace vantorel
