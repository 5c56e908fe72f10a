// The fixed xorshift64 sequence the benchmarks make their streams from, so
// that every run works on the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vantorel::bench {

class Xorshift64 {
 public:
  explicit constexpr Xorshift64(uint64_t seed = 0x2545F4914F6CDD1Du) : state_(seed) {}

  uint64_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }

  // A value in [low, high].
  std::size_t between(std::size_t low, std::size_t high) { return low + next() % (high - low + 1); }

 private:
  uint64_t state_;
};

}  // namespace vantorel::bench
