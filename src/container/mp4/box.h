// ISO base media file format boxes: header reading and the walk over the
// boxes that lie one after another in a byte range.
//
// Walk rules: the walk goes on while at least 8 bytes remain; a 32-bit size
// of 0 ends it (it never means "to the end of the file"); a size of 1 (a
// 64-bit largesize follows) with fewer than 16 bytes remaining ends it; a box
// whose end lies beyond the range ends it. A box whose declared size is
// smaller than its own header is malformed: strict walks (the children of
// moov, trak, mdia, stbl and moof) raise a fault for it, other walks hand it
// to the caller marked, and a caller that opens it raises the fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace vantorel {

using FourCC = uint32_t;

constexpr FourCC fourcc(const char (&code)[5]) {
  return FourCC(uint8_t(code[0])) << 24 | FourCC(uint8_t(code[1])) << 16 |
         FourCC(uint8_t(code[2])) << 8 | FourCC(uint8_t(code[3]));
}

std::string fourcc_text(FourCC code);

struct BoxHeader {
  FourCC type = 0;
  uint64_t size = 0;        // declared total size, header included
  uint8_t header_size = 8;  // 8, or 16 with a largesize
  bool malformed() const { return size < header_size; }
};

enum class BoxHeaderResult {
  Ok,
  NeedMore,  // fewer than 8 bytes, or a largesize that is not all there yet
  ZeroSize,  // 32-bit size 0
};

// Reads the header at the start of `bytes`; `header` is set when the result
// is Ok. The box itself may extend beyond `bytes`.
BoxHeaderResult read_box_header(std::span<const uint8_t> bytes, BoxHeader& header);

struct Box {
  FourCC type = 0;
  std::span<const uint8_t> payload;  // empty for a malformed box
  bool malformed = false;
};

class BoxWalker {
 public:
  enum class Mode { Strict, Lenient };

  explicit BoxWalker(std::span<const uint8_t> range, Mode mode = Mode::Lenient)
      : range_(range), mode_(mode) {}

  // The next box, or nothing when the walk has ended.
  std::optional<Box> next();

  // Why the walk ended (valid once next() gave nothing).
  // Exhausted: fewer than 8 bytes left; ZeroSize: a 32-bit size of 0;
  // ShortLargesize: a size of 1 with fewer than 16 bytes left; Truncated: a
  // box that runs past the range.
  enum class End { Exhausted, ZeroSize, ShortLargesize, Truncated };
  End end() const { return end_; }

 private:
  std::span<const uint8_t> range_;
  std::size_t pos_ = 0;
  Mode mode_;
  End end_ = End::Exhausted;
};

// Raises a fault for a malformed box the caller is about to open.
void require_well_formed(const Box& box);

// The payload of the first box of type `type` in depth-first order, looking
// inside only the boxes that are containers (sinf, schi, and the structural
// boxes of the movie), never inside leaves. Nesting is followed to a fixed
// depth without recursion.
std::optional<std::span<const uint8_t>> find_box(std::span<const uint8_t> range, FourCC type);

}  // namespace vantorel
