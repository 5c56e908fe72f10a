// Reading EBML, the binary element format of WebM and Matroska, over a span
// of bytes that may end anywhere: every read says whether it found a value
// (Ok), needs bytes that have not arrived (Incomplete) or can never be valid
// (Malformed). Nothing reads outside the span.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace vantorel {

enum class EbmlStatus : uint8_t { Ok, Incomplete, Malformed };

// A variable-length number: an element ID, an element data size, or one of
// the numbers inside a block header.
struct EbmlVint {
  EbmlStatus status = EbmlStatus::Incomplete;
  uint64_t value = 0;
  uint8_t length = 0;    // bytes taken, when Ok
  bool unknown = false;  // a size whose value bits are all ones

  bool ok() const { return status == EbmlStatus::Ok; }
};

// An element ID: 1 to 4 bytes, read as the big-endian value of all of them
// with the length marker kept (Segment is 0x18538067). A first byte below
// 0x10 would make it longer and is malformed.
EbmlVint read_ebml_id(std::span<const uint8_t> bytes);

// An element data size (or any unsigned EBML number): 1 to 8 bytes, the
// marker bit cleared. A first byte 0x00 is malformed. When every value bit
// is set (2^(7 * length) - 1) the size is unknown.
EbmlVint read_ebml_size(std::span<const uint8_t> bytes);

// A signed EBML number as the differences of EBML lacing are stored: the
// unsigned reading minus 2^(7 * length - 1) - 1.
struct EbmlSignedVint {
  EbmlStatus status = EbmlStatus::Incomplete;
  int64_t value = 0;
  uint8_t length = 0;
};
EbmlSignedVint read_ebml_signed(std::span<const uint8_t> bytes);

// The contents of leaf elements. An unsigned integer is big-endian and 0 to
// 8 bytes long (no bytes read as 0); longer is no value. A float is a
// big-endian IEEE 754 number of 4 bytes (widened) or 8; other sizes are no
// value. Text ends at its first zero byte, if any (writers may pad text with
// zeros: GStreamer writes CodecID "V_VP8" as 56 5F 56 50 38 00), and is kept
// only when what remains is valid UTF-8.
std::optional<uint64_t> read_ebml_unsigned(std::span<const uint8_t> bytes);
std::optional<double> read_ebml_float(std::span<const uint8_t> bytes);
std::optional<std::string> read_ebml_utf8(std::span<const uint8_t> bytes);

bool is_valid_utf8(std::span<const uint8_t> bytes);

}  // namespace vantorel
