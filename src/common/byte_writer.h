// Fixed-width writers that append to a MallocBuffer, plus in-place patching
// of a value written earlier (a size field known only at the end, say).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "common/fault.h"
#include "common/malloc_buffer.h"

namespace vantorel {

// Big-endian: the high byte goes first, so 0x1234 is stored as 0x12 then 0x34.
inline void store_be16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
inline void store_be24(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 16);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v);
}
// Built from two 16-bit halves, with the high half at p.
inline void store_be32(uint8_t* p, uint32_t v) {
  store_be16(p, uint16_t(v >> 16));
  store_be16(p + 2, uint16_t(v));
}
inline void store_be64(uint8_t* p, uint64_t v) {
  store_be32(p, uint32_t(v >> 32));
  store_be32(p + 4, uint32_t(v));
}
// Little-endian: the low byte goes first, so 0x1234 is stored as 0x34 then 0x12.
inline void store_le16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void store_le32(uint8_t* p, uint32_t v) {
  store_le16(p, uint16_t(v));
  store_le16(p + 2, uint16_t(v >> 16));
}
inline void store_le64(uint8_t* p, uint64_t v) {
  store_le32(p, uint32_t(v));
  store_le32(p + 4, uint32_t(v >> 32));
}

// Every write appends at the buffer's end, so position() taken before a write is the offset that
// patch_be32 can later overwrite.
class ByteWriter {
 public:
  explicit ByteWriter(MallocBuffer& out) : out_(out) {}

  std::size_t position() const { return out_.size(); }

  void u8(uint8_t v) { out_.append_byte(v); }
  void be16(uint16_t v) { store_be16(out_.grow(2), v); }
  void be24(uint32_t v) { store_be24(out_.grow(3), v); }
  void be32(uint32_t v) { store_be32(out_.grow(4), v); }
  void be64(uint64_t v) { store_be64(out_.grow(8), v); }
  void le16(uint16_t v) { store_le16(out_.grow(2), v); }
  void le32(uint32_t v) { store_le32(out_.grow(4), v); }
  void le64(uint64_t v) { store_le64(out_.grow(8), v); }
  void bytes(std::span<const uint8_t> b) { out_.append(b); }
  // With a count of zero, neither grow nor memset is called.
  void zeros(std::size_t count) {
    if (count != 0) std::memset(out_.grow(count), 0, count);
  }

  // Overwrites a 32-bit big-endian value written earlier at `offset`.
  void patch_be32(std::size_t offset, uint32_t v) {
    // The check never forms offset + 4, so a huge offset cannot wrap. With 10 bytes written,
    // offset 6 passes and offset 7 fails (10 - 7 = 3).
    ensure(offset <= out_.size() && out_.size() - offset >= 4, "patch outside written bytes");
    store_be32(out_.data() + offset, v);
  }

 private:
  // The buffer is held by reference, so it must outlive the writer.
  MallocBuffer& out_;
};

}  // namespace vantorel
