// ByteReader: a bounds-checked cursor over a byte span. Every read checks
// the remaining length first and reports a short read as false (or an empty
// optional) without moving the cursor; nothing reads outside the span.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace vantorel {

// Fixed-width loads from a pointer the caller has already bounds-checked.
inline uint16_t load_be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint32_t load_be24(const uint8_t* p) {
  return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}
inline uint32_t load_be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline uint64_t load_be64(const uint8_t* p) {
  return uint64_t(load_be32(p)) << 32 | load_be32(p + 4);
}
inline uint16_t load_le16(const uint8_t* p) { return uint16_t(p[1] << 8 | p[0]); }
inline uint32_t load_le32(const uint8_t* p) {
  return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}
inline uint64_t load_le64(const uint8_t* p) {
  return uint64_t(load_le32(p + 4)) << 32 | load_le32(p);
}

class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return bytes_.size() - pos_; }
  bool at_end() const { return pos_ == bytes_.size(); }
  // The unread bytes.
  std::span<const uint8_t> rest() const { return bytes_.subspan(pos_); }

  bool skip(std::size_t count) {
    if (count > remaining()) return false;
    pos_ += count;
    return true;
  }
  // The next `count` bytes, consumed; empty optional when fewer remain.
  std::optional<std::span<const uint8_t>> bytes(std::size_t count) {
    if (count > remaining()) return std::nullopt;
    auto out = bytes_.subspan(pos_, count);
    pos_ += count;
    return out;
  }

  std::optional<uint8_t> u8() {
    return read<1>([](const uint8_t* p) { return p[0]; });
  }
  std::optional<uint16_t> be16() { return read<2>(load_be16); }
  std::optional<uint32_t> be24() { return read<3>(load_be24); }
  std::optional<uint32_t> be32() { return read<4>(load_be32); }
  std::optional<uint64_t> be64() { return read<8>(load_be64); }
  std::optional<uint16_t> le16() { return read<2>(load_le16); }
  std::optional<uint32_t> le32() { return read<4>(load_le32); }
  std::optional<uint64_t> le64() { return read<8>(load_le64); }

 private:
  template <std::size_t N, class Load>
  auto read(Load load) -> std::optional<decltype(load(nullptr))> {
    if (N > remaining()) return std::nullopt;
    auto value = load(bytes_.data() + pos_);
    pos_ += N;
    return value;
  }

  std::span<const uint8_t> bytes_;
  std::size_t pos_ = 0;
};

}  // namespace vantorel
