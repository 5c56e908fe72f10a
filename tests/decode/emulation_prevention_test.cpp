#include "decode/emulation_prevention.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace vantorel {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(EmulationPrevention, MapsRbspOffsetsBackToPayloadOffsets) {
  // RBSP 00 00 00 80 | 11 22 00 00 01 33 carried as
  // 00 00 03 00 80 | 11 22 00 00 03 01 33.
  const Bytes payload = {0x00, 0x00, 0x03, 0x00, 0x80, 0x11, 0x22, 0x00, 0x00, 0x03, 0x01, 0x33};
  struct Case {
    std::size_t rbsp_offset;
    std::size_t payload_offset;
  };
  const Case cases[] = {
      {0, 0},
      {1, 1},
      // The escape byte in front of RBSP byte 2 is skipped over.
      {2, 3},
      {3, 4},
      {4, 5},
      {5, 6},
      {6, 7},
      {7, 8},
      // RBSP byte 8 (01) sits after the escape byte.
      {8, 10},
      {9, 11},
      // At or past the end: the payload size.
      {10, 12},
      {50, 12},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(payload_offset_of_rbsp_byte(payload, c.rbsp_offset), c.payload_offset)
        << "rbsp offset " << c.rbsp_offset;
  }
}

}  // namespace
}  // namespace vantorel
