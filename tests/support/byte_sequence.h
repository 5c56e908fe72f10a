// Recognisable test bytes: n bytes counting up from `first`, wrapping at 256.
#pragma once

#include <cstddef>
#include <cstdint>
#include <numeric>
#include <vector>

namespace vantorel::test {

inline std::vector<uint8_t> byte_sequence(std::size_t n, uint8_t first = 0) {
  std::vector<uint8_t> out(n);
  std::iota(out.begin(), out.end(), first);
  return out;
}

}  // namespace vantorel::test
