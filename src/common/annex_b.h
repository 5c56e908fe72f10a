// Annex B byte streams (H.264 and HEVC): NAL units behind 00 00 01 start
// codes, with emulation prevention bytes (the 03 of 00 00 03) inside them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vantorel {

struct StartCode {
  std::size_t offset;  // where the code begins
  std::size_t length;  // 3, or 4 when a zero byte in range stands in front of 00 00 01
};

// The first start code whose 00 00 01 begins at or after `from`. A zero byte
// in front of it counts as part of the code (the 4-byte form) when it lies
// at or after `from` too. One pass with memchr over the 01 bytes.
std::optional<StartCode> find_start_code(std::span<const uint8_t> bytes, std::size_t from);

// The NAL units of an Annex B stream, as ranges of `bytes`: every 00 00 01
// begins one (the scan goes on 3 bytes after each code found), which runs to
// the next code or the end, less all of its trailing zero bytes (so neither
// the first byte of a 4-byte code nor trailing_zero_8bits belong to a unit).
// Bytes before the first code are ignored; a unit may be empty. Nothing when
// `bytes` holds fewer than 3 bytes or no start code.
std::optional<std::vector<std::span<const uint8_t>>> split_annex_b(std::span<const uint8_t> bytes);

// Copies `nal` into `out` without its emulation prevention bytes: a 03 that
// follows two or more zero bytes is dropped and the zero count starts again.
// Stops when `out` is full; returns the count written.
std::size_t remove_emulation_prevention(std::span<const uint8_t> nal, std::span<uint8_t> out);

}  // namespace vantorel
