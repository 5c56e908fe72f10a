#include "common/crc32.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace vantorel {
namespace {

std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST(Crc32, MatchesTheStandardCheckValues) {
  // CRC-32/MPEG-2 check value.
  EXPECT_EQ(crc32_mpeg_ts(bytes_of("123456789")), 0x0376E6E7u);
  // Initial value 0 and no final inversion: CRC-32/POSIX without its final
  // complement (0x765E7680 inverted).
  EXPECT_EQ(crc32_ogg(bytes_of("123456789")), 0x89A1897Fu);
  EXPECT_EQ(crc32_ogg({}), 0u);
  EXPECT_EQ(crc32_mpeg_ts({}), 0xFFFFFFFFu);
}

TEST(Crc32, SectionFollowedByItsCrcChecksToZero) {
  // A PSI section is valid when the CRC over it and its stored CRC is 0.
  std::vector<uint8_t> section = {0x00, 0xB0, 0x0D, 0x00, 0x01, 0xC1,
                                  0x00, 0x00, 0x00, 0x01, 0xF0, 0x00};
  const uint32_t crc = crc32_mpeg_ts(section);
  for (int shift = 24; shift >= 0; shift -= 8) section.push_back(uint8_t(crc >> shift));
  EXPECT_EQ(crc32_mpeg_ts(section), 0u);
}

TEST(Crc32, CanBeComputedInPieces) {
  const auto all = bytes_of("an ogg page body split in two");
  const uint32_t first = crc32_msb(all.first(10), 0);
  EXPECT_EQ(crc32_msb(all.subspan(10), first), crc32_ogg(all));
}

}  // namespace
}  // namespace vantorel
