// Writing EBML elements (the binary layout of Matroska and WebM) into a
// MallocBuffer. An element is its ID, the size of its body as a variable
// length number, then the body. IDs are written with their marker bit as
// the minimal big-endian bytes; sizes with the shortest length whose
// all-ones value (reserved for "unknown") is not reached.
//
// Masters need their body size before the body. Two ways avoid building
// the body in a buffer of its own: when the size is known up front, write
// the header with ebml_write_element_header and then the body; otherwise
// open the master, write the body in place, and close it, which patches the
// size in (moving the body only when it outgrew the one size byte that was
// reserved).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "common/malloc_buffer.h"

namespace vantorel {

// The largest size a known-size element can declare: 2^56 - 2 (eight
// bytes, one value below the reserved all-ones one).
inline constexpr uint64_t kEbmlMaxSize = (uint64_t{1} << 56) - 2;

// Bytes an ID takes (1 to 4; the ID's marker bit decides).
std::size_t ebml_id_length(uint32_t id);
// Bytes a size takes: the smallest n (1 to 8) with size <= 2^(7n) - 2. A
// size above kEbmlMaxSize is a broken invariant.
std::size_t ebml_size_length(uint64_t size);
// Bytes a whole element takes whose body is `body_size` bytes.
uint64_t ebml_element_length(uint32_t id, uint64_t body_size);
// Bytes the minimal big-endian form of `value` takes (at least 1).
std::size_t ebml_uint_length(uint64_t value);
// Bytes the minimal two's complement form of `value` takes (at least 1).
std::size_t ebml_sint_length(int64_t value);

void ebml_write_id(MallocBuffer& out, uint32_t id);
void ebml_write_size(MallocBuffer& out, uint64_t size);
// Unsigned integer element: the value in its minimal bytes (0 as one byte).
void ebml_write_uint(MallocBuffer& out, uint32_t id, uint64_t value);
// Signed integer element: the value's two's complement in its minimal
// bytes (0 as one byte).
void ebml_write_sint(MallocBuffer& out, uint32_t id, int64_t value);
// Binary or string element: the bytes as they are.
void ebml_write_bytes(MallocBuffer& out, uint32_t id, std::span<const uint8_t> bytes);
void ebml_write_string(MallocBuffer& out, uint32_t id, std::string_view text);
// Float element: the 8-byte big-endian IEEE 754 double.
void ebml_write_float(MallocBuffer& out, uint32_t id, double value);
// An element's ID and size; its `body_size` bytes of body follow.
void ebml_write_element_header(MallocBuffer& out, uint32_t id, uint64_t body_size);

// A master whose body is being written; see ebml_open_master.
struct EbmlOpenMaster {
  std::size_t size_at = 0;  // where the size field starts
  std::size_t body_at = 0;  // where the body starts
};

// Writes the ID and reserves one size byte; the body is written next.
EbmlOpenMaster ebml_open_master(MallocBuffer& out, uint32_t id);
// Patches the size of everything written since ebml_open_master. A body
// over 126 bytes needs a longer size field, so it moves back to make room.
void ebml_close_master(MallocBuffer& out, EbmlOpenMaster master);

}  // namespace vantorel
