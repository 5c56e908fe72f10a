// BitReader: an MSB-first cursor over a byte span for codec headers. A read
// that would pass the end sets a sticky overrun flag, moves the cursor to the
// end and yields zero bits; callers check overrun() once after a run of
// reads. Nothing reads outside the span.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/fault.h"

namespace vantorel {

class BitReader {
 public:
  explicit BitReader(std::span<const uint8_t> bytes)
      : data_(bytes.data()), size_bits_(bytes.size() * 8) {
    ensure(bytes.size() <= SIZE_MAX / 8, "bit reader span too large");
  }

  // True once a read went past the end or an exp-Golomb code did not fit in
  // 32 bits. It stays set.
  bool overrun() const { return overrun_; }
  std::size_t bit_position() const { return position_; }
  std::size_t bits_left() const { return size_bits_ - position_; }

  // The next `count` bits (at most 32) as an unsigned value, first bit most
  // significant.
  uint32_t read_bits(unsigned count) {
    ensure(count <= 32, "bit read wider than 32 bits");
    if (count == 0) return 0;
    if (count > bits_left()) return fail();
    const std::size_t first = position_ >> 3;
    const std::size_t last = (position_ + count - 1) >> 3;  // at most 4 bytes past `first`
    uint64_t window = 0;
    for (std::size_t i = first; i <= last; ++i) window = window << 8 | data_[i];
    const unsigned unused_tail = unsigned((last + 1) * 8 - (position_ + count));
    position_ += count;
    return uint32_t((window >> unused_tail) & ((uint64_t{1} << count) - 1));
  }

  bool read_bit() {
    if (position_ >= size_bits_) return fail() != 0;
    const bool bit = (data_[position_ >> 3] >> (7 - (position_ & 7))) & 1;
    ++position_;
    return bit;
  }

  // An unsigned exp-Golomb code ue(v). Codes of more than 31 leading zero
  // bits do not fit in 32 bits and count as an overrun.
  uint32_t read_ue() {
    unsigned leading_zeros = 0;
    while (!read_bit()) {
      if (overrun_) return 0;
      if (++leading_zeros == 32) return fail();
    }
    if (leading_zeros == 0) return 0;
    const uint32_t suffix = read_bits(leading_zeros);
    if (overrun_) return 0;
    return ((uint32_t{1} << leading_zeros) - 1) + suffix;
  }

  // A signed exp-Golomb code se(v): code k maps to +ceil(k/2) for odd k and
  // -ceil(k/2) for even k (0, 1, -1, 2, -2, ...).
  int32_t read_se() {
    const uint32_t k = read_ue();
    const int32_t magnitude = int32_t(k / 2 + (k & 1));
    return (k & 1) ? magnitude : -magnitude;
  }

  void skip_bits(std::size_t count) {
    if (count > bits_left()) {
      fail();
      return;
    }
    position_ += count;
  }

 private:
  uint32_t fail() {
    overrun_ = true;
    position_ = size_bits_;
    return 0;
  }

  const uint8_t* data_;
  std::size_t size_bits_;
  std::size_t position_ = 0;
  bool overrun_ = false;
};

}  // namespace vantorel
