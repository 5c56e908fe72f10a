#include "container/webm/ebml_reader.h"

#include <algorithm>
#include <bit>

namespace vantorel {
namespace {

// Length of a variable-length number from its first byte: one more than the
// leading zero bits (0 for a zero byte, which has no marker).
int vint_length(uint8_t first) { return first == 0 ? 0 : std::countl_zero(first) + 1; }

// The big-endian value of the first `length` bytes (all present).
uint64_t load_be(std::span<const uint8_t> bytes, std::size_t length) {
  uint64_t value = 0;
  for (std::size_t i = 0; i < length; ++i) value = value << 8 | bytes[i];
  return value;
}

}  // namespace

EbmlVint read_ebml_id(std::span<const uint8_t> bytes) {
  EbmlVint out;
  if (bytes.empty()) return out;
  const int length = vint_length(bytes[0]);
  if (length == 0 || length > 4) {
    out.status = EbmlStatus::Malformed;
    return out;
  }
  if (bytes.size() < std::size_t(length)) return out;
  out.status = EbmlStatus::Ok;
  out.length = uint8_t(length);
  out.value = load_be(bytes, std::size_t(length));
  return out;
}

EbmlVint read_ebml_size(std::span<const uint8_t> bytes) {
  EbmlVint out;
  if (bytes.empty()) return out;
  const int length = vint_length(bytes[0]);
  if (length == 0) {
    out.status = EbmlStatus::Malformed;
    return out;
  }
  if (bytes.size() < std::size_t(length)) return out;
  const uint64_t all_ones = (uint64_t{1} << (7 * length)) - 1;
  out.status = EbmlStatus::Ok;
  out.length = uint8_t(length);
  out.value = load_be(bytes, std::size_t(length)) & all_ones;
  out.unknown = out.value == all_ones;
  return out;
}

EbmlSignedVint read_ebml_signed(std::span<const uint8_t> bytes) {
  const EbmlVint raw = read_ebml_size(bytes);
  EbmlSignedVint out;
  out.status = raw.status;
  if (!raw.ok()) return out;
  // At most 56 value bits, so both sides fit in int64.
  const int64_t bias = (int64_t{1} << (7 * raw.length - 1)) - 1;
  out.value = int64_t(raw.value) - bias;
  out.length = raw.length;
  return out;
}

std::optional<uint64_t> read_ebml_unsigned(std::span<const uint8_t> bytes) {
  if (bytes.size() > 8) return std::nullopt;
  return load_be(bytes, bytes.size());
}

std::optional<double> read_ebml_float(std::span<const uint8_t> bytes) {
  if (bytes.size() == 4) {
    return double(std::bit_cast<float>(uint32_t(load_be(bytes, 4))));
  }
  if (bytes.size() == 8) return std::bit_cast<double>(load_be(bytes, 8));
  return std::nullopt;
}

std::optional<std::string> read_ebml_utf8(std::span<const uint8_t> bytes) {
  bytes = bytes.first(std::size_t(std::ranges::find(bytes, uint8_t{0}) - bytes.begin()));
  if (!is_valid_utf8(bytes)) return std::nullopt;
  return std::string(bytes.begin(), bytes.end());
}

bool is_valid_utf8(std::span<const uint8_t> bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const uint8_t b = bytes[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    // Sequence length and the range its second byte must lie in, which
    // rules out overlong forms, surrogates and values above U+10FFFF.
    std::size_t length = 0;
    uint8_t low = 0x80;
    uint8_t high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      if (b == 0xE0) low = 0xA0;
      if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (bytes.size() - i < length) return false;
    if (bytes[i + 1] < low || bytes[i + 1] > high) return false;
    for (std::size_t k = 2; k < length; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

}  // namespace vantorel
