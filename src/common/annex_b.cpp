/*
 * Finds Annex B start codes, splits a stream into NAL unit spans that point into the input without
 * copying, and strips emulation prevention bytes.
 */
#include "common/annex_b.h"

#include <cstring>

namespace vantorel {

std::optional<StartCode> find_start_code(std::span<const uint8_t> bytes, std::size_t from) {
  const uint8_t* data = bytes.data();
  const std::size_t size = bytes.size();
  // Fewer than 3 bytes from `from` onward cannot hold 00 00 01.
  if (from > size || size - from < 3) return std::nullopt;
  // Every 00 00 01 ends in a 01 at least two bytes after `from`: look only
  // at the 01 bytes and check the two before each.
  std::size_t scan = from + 2;
  while (scan < size) {
    const void* hit = std::memchr(data + scan, 0x01, size - scan);
    if (hit == nullptr) return std::nullopt;
    const std::size_t one = std::size_t(static_cast<const uint8_t*>(hit) - data);
    // one is at least from + 2, so both bytes before it are in range.
    if (data[one - 1] == 0 && data[one - 2] == 0) {
      const std::size_t begin = one - 2;
      // For 00 00 00 01 with from 0, the 01 sits at 3 and begin is 1. data[0] is zero and 1 > 0,
      // so the result is {0, 4}.
      if (begin > from && data[begin - 1] == 0) return StartCode{begin - 1, 4};
      return StartCode{begin, 3};
    }
    // The scan resumes after this 01 and keeps looking.
    scan = one + 1;
  }
  return std::nullopt;
}

std::optional<std::vector<std::span<const uint8_t>>> split_annex_b(std::span<const uint8_t> bytes) {
  auto code = find_start_code(bytes, 0);
  if (!code) return std::nullopt;
  std::vector<std::span<const uint8_t>> units;
  while (code) {
    const std::size_t begin = code->offset + code->length;  // just after 00 00 01
    code = find_start_code(bytes, begin);
    std::size_t end = code ? code->offset : bytes.size();
    while (end > begin && bytes[end - 1] == 0) --end;
    units.push_back(bytes.subspan(begin, end - begin));
  }
  return units;
}

std::size_t remove_emulation_prevention(std::span<const uint8_t> nal, std::span<uint8_t> out) {
  std::size_t written = 0;
  unsigned zeros = 0;
  for (const uint8_t byte : nal) {
    if (written == out.size()) break;
    // After a drop the count restarts, so 00 00 03 00 00 03 loses both 03 bytes.
    if (zeros >= 2 && byte == 0x03) {
      zeros = 0;
      continue;
    }
    out[written++] = byte;
    zeros = byte == 0 ? zeros + 1 : 0;
  }
  return written;
}

}  // namespace vantorel
