/*
 * Feeds the CRC the bytes before the CRC field, then four zero bytes, then the rest, so the stored
 * field counts as zero and the page is left unchanged.
 */
#include "container/ogg/ogg_page.h"

#include "common/crc32.h"
#include "common/fault.h"

namespace vantorel {

uint32_t ogg_page_crc(std::span<const uint8_t> page) {
  ensure(page.size() >= kOggPageHeaderSize, "Ogg page shorter than its header");
  constexpr uint8_t kZeroField[4] = {};
  uint32_t crc = crc32_msb(page.first(kOggCrcOffset), 0);
  crc = crc32_msb(kZeroField, crc);
  return crc32_msb(page.subspan(kOggCrcOffset + sizeof kZeroField), crc);
}

}  // namespace vantorel
