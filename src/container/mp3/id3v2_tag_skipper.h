// Id3v2TagSkipper: drops the ID3v2 tags at the very start of an MPEG audio
// stream while its bytes are pushed, and passes on everything after them.
//
// A tag is a 10-byte header ("ID3", two version bytes other than 0xFF, a
// flags byte and a 28-bit size in four bytes below 0x80 each), the number of
// bytes that size gives, and a 10-byte footer when flag 0x10 is set. Only the
// header is held while it is incomplete; the rest of a tag is counted down,
// never stored, so a tag that claims more bytes than the input has simply
// swallows the input. Tags that follow one another are all dropped. Bytes
// that do not make a tag header are passed on as they are, to be judged as
// audio.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/byte_queue.h"

namespace vantorel {

inline constexpr std::size_t kId3v2HeaderSize = 10;

class Id3v2TagSkipper {
 public:
  // Appends to `out` whatever of `bytes` follows the leading tags.
  void push(std::span<const uint8_t> bytes, ByteQueue& out);

  // True once the bytes after the leading tags have begun; every later push
  // goes straight to `out`.
  bool done() const { return done_; }
  // Bytes of the current tag still to be dropped.
  uint64_t remaining() const { return remaining_; }

 private:
  // Takes header bytes from the front of `bytes` until the header is whole
  // or a byte shows it is no tag header.
  void take_header_bytes(std::span<const uint8_t>& bytes, ByteQueue& out);

  std::array<uint8_t, kId3v2HeaderSize> header_{};
  std::size_t header_size_ = 0;  // header bytes held so far
  uint64_t remaining_ = 0;
  bool done_ = false;
};

}  // namespace vantorel
