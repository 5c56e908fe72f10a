// Overflow-checked and saturating arithmetic for sizes, counts and offsets
// read from input.
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

namespace vantorel {

template <std::integral T>
constexpr std::optional<T> checked_add(T a, T b) {
  T out;
  if (__builtin_add_overflow(a, b, &out)) return std::nullopt;
  return out;
}

template <std::integral T>
constexpr std::optional<T> checked_sub(T a, T b) {
  T out;
  if (__builtin_sub_overflow(a, b, &out)) return std::nullopt;
  return out;
}

template <std::integral T>
constexpr std::optional<T> checked_mul(T a, T b) {
  T out;
  if (__builtin_mul_overflow(a, b, &out)) return std::nullopt;
  return out;
}

template <std::integral T>
constexpr T saturating_add(T a, T b) {
  T out;
  if (!__builtin_add_overflow(a, b, &out)) return out;
  return (b < T{0}) ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
}

template <std::integral T>
constexpr T saturating_sub(T a, T b) {
  T out;
  if (!__builtin_sub_overflow(a, b, &out)) return out;
  return (b < T{0}) ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
}

// A signed tick count times an unsigned factor, held at the int64 bounds.
constexpr int64_t saturate_mul(int64_t ticks, uint64_t factor) {
  int64_t out;
  if (!__builtin_mul_overflow(ticks, factor, &out)) return out;
  return ticks < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

// `value` converted to T, or the nearest bound of T when it does not fit.
template <std::integral T, std::integral U>
constexpr T saturate_cast(U value) {
  if (std::cmp_less(value, std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  if (std::cmp_greater(value, std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(value);
}

// True when [offset, offset + length) lies inside a run of `size` bytes,
// computed without forming offset + length.
template <std::unsigned_integral T>
constexpr bool range_fits(T offset, T length, T size) {
  return offset <= size && length <= size - offset;
}

}  // namespace vantorel
