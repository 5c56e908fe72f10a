// Mp3FrameReader: takes MPEG audio Layer III frames, one at a time, off the
// front of pushed bytes. ID3v2 tags at the start of the input are dropped as
// they are pushed (never stored); after them the input must go on with a
// frame header: the reader never searches for the next sync word. The first
// malformed frame stops it for good; from then on it keeps answering that
// error and stores nothing more that is pushed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "common/byte_queue.h"
#include "common/shared_bytes.h"
#include "container/mp3/id3v2_tag_skipper.h"
#include "container/mp3/mp3_error.h"
#include "container/mp3/mp3_frame_header.h"

namespace vantorel {

class Mp3FrameReader {
 public:
  void push_bytes(std::span<const uint8_t> bytes);

  // The next frame's payload (header and CRC removed), nothing while the
  // frame is incomplete, or the error that stopped the reader.
  std::expected<std::optional<SharedBytes>, Mp3Error> read_frame();

  // The header of the last frame read; absent until the first one.
  const std::optional<Mp3FrameInfo>& last_header() const { return header_; }
  // Bytes pushed after the leading tags and not yet taken as frames.
  std::size_t buffered() const { return input_.size(); }
  // Storage held for the input.
  std::size_t held_bytes() const { return input_.capacity(); }

 private:
  friend struct Mp3FrameReaderTestAccess;

  Id3v2TagSkipper tags_;
  ByteQueue input_;
  std::optional<Mp3FrameInfo> header_;
  std::optional<Mp3Error> failure_;
};

}  // namespace vantorel
