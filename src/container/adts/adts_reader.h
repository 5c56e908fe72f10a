// AdtsReader: takes ADTS frames, one at a time, off the front of pushed
// bytes. It never searches for the next sync word: the first malformed frame
// stops it for good, and from then on it keeps answering that error and
// stores nothing more that is pushed.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "common/byte_queue.h"
#include "common/shared_bytes.h"
#include "container/adts/adts_error.h"
#include "container/adts/adts_header.h"

namespace vantorel {

class AdtsReader {
 public:
  void push_bytes(std::span<const uint8_t> bytes);

  // The next frame's raw payload (header and CRC removed), nothing while the
  // frame is incomplete, or the error that stopped the reader.
  std::expected<std::optional<SharedBytes>, AdtsError> read_frame();

  // The header of the last frame read; absent until the first one.
  const std::optional<AdtsFrameInfo>& last_header() const { return header_; }
  // Bytes pushed and not yet taken as frames.
  std::size_t buffered() const { return input_.size(); }
  // Storage held for the input.
  std::size_t held_bytes() const { return input_.capacity(); }

 private:
  friend struct AdtsReaderTestAccess;

  ByteQueue input_;
  std::optional<AdtsFrameInfo> header_;
  std::optional<AdtsError> failure_;
};

}  // namespace vantorel
