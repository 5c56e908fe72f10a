#include "decode/emulation_prevention.h"

namespace vantorel {
namespace {

// Calls `visit(index)` for every byte of `payload` that belongs to the RBSP,
// in order, until it returns false.
template <typename Visit>
void for_each_rbsp_byte(std::span<const uint8_t> payload, Visit&& visit) {
  unsigned zeros = 0;
  for (std::size_t i = 0; i < payload.size(); ++i) {
    const uint8_t byte = payload[i];
    if (byte == 0x03 && zeros >= 2) {
      zeros = 0;
      continue;
    }
    zeros = byte == 0 ? zeros + 1 : 0;
    if (!visit(i)) return;
  }
}

}  // namespace

std::vector<uint8_t> strip_emulation_prevention(std::span<const uint8_t> payload) {
  std::vector<uint8_t> rbsp;
  rbsp.reserve(payload.size());
  for_each_rbsp_byte(payload, [&](std::size_t i) {
    rbsp.push_back(payload[i]);
    return true;
  });
  return rbsp;
}

std::size_t payload_offset_of_rbsp_byte(std::span<const uint8_t> payload, std::size_t rbsp_offset) {
  std::size_t seen = 0;
  std::size_t found = payload.size();
  for_each_rbsp_byte(payload, [&](std::size_t i) {
    if (seen == rbsp_offset) {
      found = i;
      return false;
    }
    ++seen;
    return true;
  });
  return found;
}

}  // namespace vantorel
