// BitReader: an MSB-first cursor over a byte span for codec headers, with
// the exp-Golomb codes of H.264 and HEVC. A read that fails records why
// (sticky: the first failure stays), yields zero and leaves the cursor after
// the last bit it consumed: a read past the end consumes what is left.
// Callers check overrun() or error() once after a run of reads. Nothing
// reads outside the span.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "common/fault.h"

namespace vantorel {

// Why a read failed.
enum class BitReadError : uint8_t {
  EndOfData = 0,          // a bit was needed at or beyond the end
  ExpGolombOverflow = 4,  // 32 leading zero bits in an exp-Golomb code
};

class BitReader {
 public:
  explicit BitReader(std::span<const uint8_t> bytes)
      : data_(bytes.data()), size_bits_(bytes.size() * 8) {
    ensure(bytes.size() <= SIZE_MAX / 8, "bit reader span too large");
  }

  // True once a read went past the end or an exp-Golomb code did not fit in
  // 32 bits. It stays set.
  bool overrun() const { return error_.has_value(); }
  // The first failure, if any.
  std::optional<BitReadError> error() const { return error_; }
  std::size_t bit_position() const { return position_; }
  std::size_t bits_left() const { return size_bits_ - position_; }

  // The next `count` bits (at most 32) as an unsigned value, first bit most
  // significant.
  uint32_t read_bits(unsigned count) {
    ensure(count <= 32, "bit read wider than 32 bits");
    if (count == 0) return 0;
    if (count > bits_left()) return fail_at_end();
    const std::size_t first = position_ >> 3;
    const std::size_t last = (position_ + count - 1) >> 3;  // at most 4 bytes past `first`
    uint64_t window = 0;
    for (std::size_t i = first; i <= last; ++i) window = window << 8 | data_[i];
    const unsigned unused_tail = unsigned((last + 1) * 8 - (position_ + count));
    position_ += count;
    return uint32_t((window >> unused_tail) & ((uint64_t{1} << count) - 1));
  }

  bool read_bit() {
    if (position_ >= size_bits_) return fail_at_end() != 0;
    const bool bit = (data_[position_ >> 3] >> (7 - (position_ & 7))) & 1;
    ++position_;
    return bit;
  }

  // An unsigned exp-Golomb code ue(v), at most 2^32 - 2. A code of 32
  // leading zero bits does not fit in 32 bits: ExpGolombOverflow, with the
  // cursor after those 32 bits.
  uint32_t read_ue() {
    unsigned leading_zeros = 0;
    while (!read_bit()) {
      if (overrun()) return 0;
      if (++leading_zeros == 32) return fail(BitReadError::ExpGolombOverflow);
    }
    if (leading_zeros == 0) return 0;
    const uint32_t suffix = read_bits(leading_zeros);
    if (overrun()) return 0;
    return ((uint32_t{1} << leading_zeros) - 1) + suffix;
  }

  // A signed exp-Golomb code se(v): codes 0, 1, 2, 3, 4 ... stand for
  // 0, 1, -1, 2, -2 ... Failures as in read_ue.
  int32_t read_se() {
    const uint32_t code = read_ue();
    const uint32_t magnitude = code / 2 + (code & 1);  // at most 2^31 - 1
    return (code & 1) != 0 ? int32_t(magnitude) : -int32_t(magnitude);
  }

  void skip_bits(std::size_t count) {
    if (count > bits_left()) {
      fail_at_end();
      return;
    }
    position_ += count;
  }

 private:
  uint32_t fail(BitReadError why) {
    if (!error_) error_ = why;
    return 0;
  }
  uint32_t fail_at_end() {
    position_ = size_bits_;
    return fail(BitReadError::EndOfData);
  }

  const uint8_t* data_;
  std::size_t size_bits_;
  std::size_t position_ = 0;
  std::optional<BitReadError> error_;
};

}  // namespace vantorel
