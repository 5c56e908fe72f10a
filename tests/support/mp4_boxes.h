// Builders for hand-made ISO base media boxes in tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace vantorel::test {

using Bytes = std::vector<uint8_t>;

// Writes the most significant byte first: put32(b, 0x01020304) appends 01 02 03 04.
inline void put32(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}
inline void put64(Bytes& b, uint64_t v) {
  put32(b, uint32_t(v >> 32));
  put32(b, uint32_t(v));
}
inline void put16(Bytes& b, uint16_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
inline Bytes u32s(std::initializer_list<uint32_t> values) {
  Bytes out;
  for (uint32_t v : values) put32(out, v);
  return out;
}

// A box of `type` around `payload`.
inline Bytes box(std::string_view type, const Bytes& payload) {
  Bytes out;
  out.reserve(8 + payload.size());
  // The size includes the 8-byte header, so box("free", {}) is 8 bytes with a size of 8. `type`
  // must have at least four characters, and only the first four are written.
  put32(out, uint32_t(8 + payload.size()));
  out.insert(out.end(), type.begin(), type.begin() + 4);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}
// A full box: version and 24 flag bits, then `payload`.
inline Bytes full_box(std::string_view type, uint8_t version, uint32_t flags,
                      const Bytes& payload) {
  // Only the low 24 bits of `flags` are kept, after the version byte; flags 0x000005 gives the
  // bytes version, 00, 00, 05.
  Bytes body = {version, uint8_t(flags >> 16), uint8_t(flags >> 8), uint8_t(flags)};
  body.insert(body.end(), payload.begin(), payload.end());
  return box(type, body);
}

}  // namespace vantorel::test
