// FlvWriter: the 13-byte file header and whole tags (header, body,
// PreviousTagSize), appended to the caller's buffer.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "common/malloc_buffer.h"
#include "container/flv/flv_error.h"
#include "container/flv/flv_format.h"

namespace vantorel {

class FlvWriter {
 public:
  // Appends the file header; writing it again appends it again.
  void write_header(bool has_audio, bool has_video, MallocBuffer& out);

  // Appends one tag whose body is `prefix` followed by `payload`. Error
  // HeaderNotWritten or TagTooLarge leaves `out` unchanged.
  std::expected<void, FlvError> write_tag(FlvTagKind kind, std::span<const uint8_t> prefix,
                                          std::span<const uint8_t> payload, uint32_t timestamp,
                                          MallocBuffer& out) const;
  std::expected<void, FlvError> write_tag(FlvTagKind kind, std::span<const uint8_t> body,
                                          uint32_t timestamp, MallocBuffer& out) const {
    return write_tag(kind, {}, body, timestamp, out);
  }

  // The checks write_tag makes before writing anything.
  std::expected<void, FlvError> check_tag(std::span<const uint8_t> prefix,
                                          std::span<const uint8_t> payload) const;

  bool header_written() const { return header_written_; }

 private:
  bool header_written_ = false;
};

}  // namespace vantorel
