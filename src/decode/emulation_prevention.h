// Emulation prevention in H.264 and HEVC NAL units: an encoder inserts a 0x03
// byte after every two zero bytes that would otherwise be followed by a byte
// 0x00 to 0x03. The RBSP is the payload with those bytes removed
// (remove_emulation_prevention in common/annex_b.h); this maps positions in
// the RBSP back to the payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vantorel {

// Where RBSP byte `rbsp_offset` sits in `payload`, the bytes the RBSP was
// made from: the offset plus the emulation-prevention bytes before it. An
// emulation-prevention byte right in front of that RBSP byte is counted, so
// the result points at the byte itself. An offset at or past the end of the
// RBSP maps to the payload size.
std::size_t payload_offset_of_rbsp_byte(std::span<const uint8_t> payload, std::size_t rbsp_offset);

}  // namespace vantorel
