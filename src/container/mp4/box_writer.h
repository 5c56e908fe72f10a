// Writing ISO BMFF boxes whose size is known only once their contents are
// written: the header goes out with a zero size, and the size is patched in
// when the box is closed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/byte_writer.h"
#include "common/fault.h"

namespace vantorel {

class BoxWriter {
 public:
  explicit BoxWriter(MallocBuffer& out) : w_(out) {}

  ByteWriter& bytes() { return w_; }

  // Opens a box: a size placeholder and the four-character type. Returns the
  // box's start, to be handed to close().
  std::size_t open(const char (&type)[5]) {
    const std::size_t start = w_.position();
    w_.be32(0);
    fourcc(type);
    return start;
  }
  // Opens a full box: the plain box header, then version and flags.
  std::size_t open_full(const char (&type)[5], uint8_t version, uint32_t flags) {
    const std::size_t start = open(type);
    w_.be32(uint32_t{version} << 24 | (flags & 0xFFFFFF));
    return start;
  }
  // Patches the size of the box opened at `start`. Callers bound what they
  // write, so a box of 4 GiB or more is a broken invariant.
  void close(std::size_t start) {
    const std::size_t size = w_.position() - start;
    ensure(size <= 0xFFFFFFFFu, "box larger than its 32-bit size field");
    w_.patch_be32(start, static_cast<uint32_t>(size));
  }

  void fourcc(const char (&type)[5]) {
    for (int i = 0; i < 4; ++i) w_.u8(static_cast<uint8_t>(type[i]));
  }

 private:
  ByteWriter w_;
};

}  // namespace vantorel
