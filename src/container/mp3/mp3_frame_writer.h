// Mp3FrameWriter: builds MPEG audio Layer III frames of fixed header values
// around payloads of exactly the right length. Frames carry no CRC, mode
// extension 0, copyright 0, original 1 and no emphasis.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "common/malloc_buffer.h"
#include "container/mp3/mp3_error.h"
#include "container/mp3/mp3_frame_header.h"

namespace vantorel {

class Mp3FrameWriter {
 public:
  // `version` is 0 (MPEG-1), 1 (MPEG-2) or 2 (MPEG-2.5); anything above is
  // UnsupportedVersion. UnsupportedBitrate when the bitrate is not in the
  // version's table, UnsupportedSampleRate when the rate is not one of the
  // version's three. Only the low two bits of `channel_mode` are kept.
  static std::expected<Mp3FrameWriter, Mp3Error> create(uint8_t version, uint16_t bitrate_kbps,
                                                        uint32_t sample_rate, uint8_t channel_mode);

  // Appends one frame, header then payload. PayloadLengthMismatch (nothing
  // appended) unless the payload is exactly payload_length(padding) long.
  std::expected<void, Mp3Error> write_frame(std::span<const uint8_t> payload, bool padding,
                                            MallocBuffer& out) const;

  // The frame length less the header, with or without the padding byte.
  std::size_t payload_length(bool padding) const;

  const Mp3FrameInfo& info() const { return info_; }
  uint8_t bitrate_index() const { return bitrate_index_; }
  uint8_t sample_rate_index() const { return sample_rate_index_; }

 private:
  Mp3FrameWriter(Mp3FrameInfo info, uint8_t bitrate_index, uint8_t sample_rate_index)
      : info_(info), bitrate_index_(bitrate_index), sample_rate_index_(sample_rate_index) {}

  Mp3FrameInfo info_;
  uint8_t bitrate_index_;
  uint8_t sample_rate_index_;
};

}  // namespace vantorel
