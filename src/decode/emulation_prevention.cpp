/*
 * Walks the payload counting RBSP bytes, skipping each 0x03 that follows two zeros, until the
 * counted byte is reached.
 */
#include "decode/emulation_prevention.h"

namespace vantorel {

std::size_t payload_offset_of_rbsp_byte(std::span<const uint8_t> payload, std::size_t rbsp_offset) {
  std::size_t seen = 0;  // RBSP bytes passed so far
  unsigned zeros = 0;
  for (std::size_t i = 0; i < payload.size(); ++i) {
    const uint8_t byte = payload[i];
    if (byte == 0x03 && zeros >= 2) {  // an emulation-prevention byte
      // Resetting matters: in 00 00 03 03 only the first 0x03 is skipped.
      zeros = 0;
      continue;
    }
    if (seen == rbsp_offset) return i;
    ++seen;
    zeros = byte == 0 ? zeros + 1 : 0;
  }
  return payload.size();
}

}  // namespace vantorel
