/*
 * Encodes EBML elements into a growing MallocBuffer. The length helpers pick minimal byte counts,
 * store_be_n and write_be lay down big-endian fields, and each ebml_write_* call appends an ID, a
 * size field and a body in that order. A master of unknown size goes through ebml_open_master,
 * which reserves one size byte, and then ebml_close_master, which measures the body, widens the
 * field by shifting the body when needed and stores the size. Closing a master moves every byte
 * after its size field, so nested masters must be closed innermost first.
 */
#include "container/webm/ebml_writer.h"

#include <bit>
#include <cstring>

#include "common/byte_writer.h"
#include "common/fault.h"

namespace vantorel {
namespace {

// Stores the low `length` bytes of `value` at `at`, most significant first.
void store_be_n(uint8_t* at, uint64_t value, std::size_t length) {
  // E.g. value 0x4286 with length 2 stores 0x42, 0x86; with length at most 8 the shift stays below
  // 64.
  for (std::size_t i = 0; i < length; ++i) {
    at[i] = static_cast<uint8_t>(value >> (8 * (length - 1 - i)));
  }
}

void write_be(MallocBuffer& out, uint64_t value, std::size_t length) {
  store_be_n(out.grow(length), value, length);
}

// The size field `size` takes in `length` bytes: the value with the length
// marker bit 7 * length set above it.
uint64_t size_field(uint64_t size, std::size_t length) {
  // Size 5 in 1 byte gives 0x85; size 200 in 2 bytes gives 0x4000 | 200 = 0x40C8.
  return size | (uint64_t{1} << (7 * length));
}

}  // namespace

std::size_t ebml_id_length(uint32_t id) {
  ensure(id >= 0x80, "EBML ID without a marker bit");
  return ebml_uint_length(id);
}

std::size_t ebml_size_length(uint64_t size) {
  ensure(size <= kEbmlMaxSize, "EBML size beyond eight bytes");
  std::size_t length = 1;
  while (size > (uint64_t{1} << (7 * length)) - 2) ++length;
  return length;
}

uint64_t ebml_element_length(uint32_t id, uint64_t body_size) {
  // E.g. a Cluster ID (4 bytes) with a 200-byte body: 4 + 2 + 200 = 206.
  return ebml_id_length(id) + ebml_size_length(body_size) + body_size;
}

std::size_t ebml_uint_length(uint64_t value) {
  const auto bits = static_cast<std::size_t>(std::bit_width(value));
  // 0 has bit width 0 yet is written as one byte; 256 has bit width 9, so 2 bytes.
  return bits == 0 ? 1 : (bits + 7) / 8;
}

std::size_t ebml_sint_length(int64_t value) {
  // The magnitude bits plus a sign bit; ~value has the same bits to keep
  // for negative values as value has for positive ones.
  const auto bits =
      static_cast<std::size_t>(std::bit_width(static_cast<uint64_t>(value < 0 ? ~value : value)));
  // 127 has bit width 7, so 1 byte; 128 needs 8 bits plus a sign bit, so 2 bytes; -128 maps to
  // 127, so 1 byte, and -129 maps to 128, so 2 bytes.
  return bits / 8 + 1;
}

void ebml_write_id(MallocBuffer& out, uint32_t id) { write_be(out, id, ebml_id_length(id)); }

void ebml_write_size(MallocBuffer& out, uint64_t size) {
  const std::size_t length = ebml_size_length(size);
  write_be(out, size_field(size, length), length);
}

void ebml_write_uint(MallocBuffer& out, uint32_t id, uint64_t value) {
  const std::size_t length = ebml_uint_length(value);
  ebml_write_id(out, id);
  ebml_write_size(out, length);
  write_be(out, value, length);
}

void ebml_write_sint(MallocBuffer& out, uint32_t id, int64_t value) {
  const std::size_t length = ebml_sint_length(value);
  ebml_write_id(out, id);
  ebml_write_size(out, length);
  // The low bytes of the two's complement, so -1 is the single byte 0xFF.
  write_be(out, static_cast<uint64_t>(value), length);
}

void ebml_write_bytes(MallocBuffer& out, uint32_t id, std::span<const uint8_t> bytes) {
  ebml_write_element_header(out, id, bytes.size());
  out.append(bytes);
}

void ebml_write_string(MallocBuffer& out, uint32_t id, std::string_view text) {
  ebml_write_bytes(out, id, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

void ebml_write_float(MallocBuffer& out, uint32_t id, double value) {
  ebml_write_id(out, id);
  // Always 8 bytes, even when a 4-byte float would hold the value.
  ebml_write_size(out, 8);
  store_be64(out.grow(8), std::bit_cast<uint64_t>(value));
}

void ebml_write_element_header(MallocBuffer& out, uint32_t id, uint64_t body_size) {
  ebml_write_id(out, id);
  ebml_write_size(out, body_size);
}

EbmlOpenMaster ebml_open_master(MallocBuffer& out, uint32_t id) {
  ebml_write_id(out, id);
  const std::size_t size_at = out.size();
  // A placeholder; ebml_close_master overwrites it with the real size.
  out.append_byte(0);
  return {size_at, out.size()};
}

void ebml_close_master(MallocBuffer& out, EbmlOpenMaster master) {
  ensure(master.size_at < master.body_at && master.body_at <= out.size(),
         "closing a master outside the written bytes");
  const uint64_t body = out.size() - master.body_at;
  const std::size_t length = ebml_size_length(body);
  const std::size_t reserved = master.body_at - master.size_at;
  // A field reserved wider than the size needs is refused, because sizes are never padded to a
  // longer length.
  ensure(length >= reserved, "master size field reserved too long");
  if (length > reserved) {
    out.grow(length - reserved);
    // The data pointer is taken again after grow, which may reallocate the buffer.
    uint8_t* body_start = out.data() + master.body_at;
    // The ranges overlap, hence memmove: a 200-byte body needs a 2-byte size, so it shifts 1 byte
    // toward the end.
    std::memmove(body_start + (length - reserved), body_start, body);
  }
  // Written last, into the bytes the move has freed.
  store_be_n(out.data() + master.size_at, size_field(body, length), length);
}

}  // namespace vantorel
