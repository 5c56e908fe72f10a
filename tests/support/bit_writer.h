// A most-significant-bit-first bit writer with the Exp-Golomb codes of the
// video bitstreams, appending to a byte vector. Used by the stand-in
// encoders to write real headers and slice data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace vantorel::test {

class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}

  // The low `count` bits of `value`, first the highest (count <= 32).
  void bits(uint32_t value, unsigned count) {
    for (unsigned i = count; i-- > 0;) bit((value >> i) & 1u);
  }
  void bit(uint32_t b) {
    current_ = static_cast<uint8_t>((current_ << 1) | (b & 1u));
    if (++used_ == 8) {
      out_.push_back(current_);
      current_ = 0;
      used_ = 0;
    }
  }
  void flag(bool b) { bit(b ? 1u : 0u); }

  // ue(v): unsigned Exp-Golomb.
  void ue(uint32_t value) {
    const uint64_t coded = uint64_t{value} + 1;
    unsigned length = 0;
    while ((coded >> length) > 1) ++length;
    for (unsigned i = 0; i < length; ++i) bit(0);
    for (unsigned i = length + 1; i-- > 0;) bit(static_cast<uint32_t>(coded >> i) & 1u);
  }
  // se(v): signed Exp-Golomb (k > 0 as 2k - 1, k <= 0 as -2k).
  void se(int32_t value) {
    const int64_t v = value;
    ue(static_cast<uint32_t>(v > 0 ? 2 * v - 1 : -2 * v));
  }

  bool aligned() const { return used_ == 0; }
  // Zero bits up to the next byte boundary.
  void align_zero() {
    while (used_ != 0) bit(0);
  }
  // rbsp_trailing_bits: a one, then zeros to the boundary.
  void trailing_bits() {
    bit(1);
    align_zero();
  }

  // Whole bytes at a byte boundary, copied in one piece.
  void aligned_bytes(std::span<const uint8_t> bytes) {
    const std::size_t at = out_.size();
    out_.resize(at + bytes.size());
    if (!bytes.empty()) std::memcpy(out_.data() + at, bytes.data(), bytes.size());
  }

 private:
  std::vector<uint8_t>& out_;
  uint8_t current_ = 0;
  unsigned used_ = 0;
};

}  // namespace vantorel::test
