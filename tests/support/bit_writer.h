// Writes bits first-most-significant, for building codec headers in tests.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vantorel::test {

class BitWriter {
 public:
  BitWriter& put(uint64_t value, unsigned count) {
    // Counts above 64 write leading zeros.
    for (unsigned i = count; i-- > 0;) put_bit(i < 64 && ((value >> i) & 1));
    return *this;
  }
  BitWriter& ue(uint32_t value) {
    const uint64_t coded = uint64_t(value) + 1;
    const unsigned width = unsigned(std::bit_width(coded));
    put(0, width - 1);
    return put(coded, width);
  }
  BitWriter& se(int32_t value) {
    return ue(value > 0 ? uint32_t(2 * int64_t(value) - 1) : uint32_t(-2 * int64_t(value)));
  }
  std::size_t bit_count() const { return count_; }
  // The bits so far, the last byte padded with zeros.
  std::vector<uint8_t> bytes() const { return bytes_; }
  // The RBSP with its stop bit and alignment.
  std::vector<uint8_t> finish() {
    put_bit(true);
    while (count_ % 8 != 0) put_bit(false);
    return bytes_;
  }

 private:
  void put_bit(bool bit) {
    if (count_ % 8 == 0) bytes_.push_back(0);
    if (bit) bytes_.back() |= uint8_t(0x80 >> (count_ % 8));
    ++count_;
  }
  std::vector<uint8_t> bytes_;
  std::size_t count_ = 0;
};

// Adds emulation-prevention bytes: 00 00 followed by 00..03 gets an 03.
inline std::vector<uint8_t> escape(const std::vector<uint8_t>& rbsp) {
  std::vector<uint8_t> out;
  unsigned zeros = 0;
  for (const uint8_t byte : rbsp) {
    if (zeros >= 2 && byte <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(byte);
    zeros = byte == 0 ? zeros + 1 : 0;
  }
  return out;
}

}  // namespace vantorel::test
