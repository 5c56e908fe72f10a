// OggPageWriter: writes one packet per page for one logical stream: lacing,
// header fields, sequence numbers and the page CRC.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "common/malloc_buffer.h"
#include "container/ogg/ogg_error.h"

namespace vantorel {

class OggPageWriter {
 public:
  explicit OggPageWriter(uint32_t serial) : serial_(serial) {}

  // Appends one page holding `payload` whole. The first page written carries
  // the beginning-of-stream flag; `end_of_stream` adds the end-of-stream one.
  // A payload over 65024 bytes does not fit a page: PacketTooLarge, and
  // neither the output nor the writer changes.
  std::expected<void, OggError> write_page(std::span<const uint8_t> payload, uint64_t granule,
                                           bool end_of_stream, MallocBuffer& out);

  uint32_t serial() const { return serial_; }
  // The sequence number of the next page.
  uint32_t sequence() const { return sequence_; }
  bool started() const { return started_; }

 private:
  uint32_t serial_;
  uint32_t sequence_ = 0;
  bool started_ = false;
};

}  // namespace vantorel
