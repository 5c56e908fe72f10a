// FlvReader: takes the file header and then one tag at a time off the front
// of pushed bytes. It never searches for a later tag: the first bad header
// or tag type stops it for good, and from then on it keeps answering that
// error and stores nothing more that is pushed.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "common/byte_queue.h"
#include "common/shared_bytes.h"
#include "container/flv/flv_error.h"
#include "container/flv/flv_format.h"

namespace vantorel {

struct FlvTag {
  SharedBytes body;        // shares the reader's input storage
  uint32_t timestamp = 0;  // milliseconds, extension byte included
  FlvTagKind kind = FlvTagKind::Script;
};

class FlvReader {
 public:
  void push_bytes(std::span<const uint8_t> bytes);

  // The next tag, nothing while it is incomplete, or the error that stopped
  // the reader.
  std::expected<std::optional<FlvTag>, FlvError> read_tag();

  bool header_read() const { return header_read_; }
  bool has_audio() const { return has_audio_; }
  bool has_video() const { return has_video_; }
  // Bytes pushed and not yet taken as tags.
  std::size_t buffered() const { return input_.size(); }
  // Storage held for the input.
  std::size_t held_bytes() const { return input_.capacity(); }

 private:
  friend struct FlvReaderTestAccess;

  // Takes the file header off the input; false while it is incomplete.
  std::expected<bool, FlvError> read_header();
  std::unexpected<FlvError> fail(FlvError error);

  ByteQueue input_;
  bool header_read_ = false;
  bool has_audio_ = false;
  bool has_video_ = false;
  std::optional<FlvError> failure_;
};

}  // namespace vantorel
