#include "encode/hevc/hevc_level.h"

#include <gtest/gtest.h>

namespace vantorel {
namespace {

TEST(HevcLevel, LowestLevelWhosePictureSizeAdmitsTheSize) {
  struct Case {
    uint32_t width, height;
    int idc;
  };
  for (const Case c : {
           Case{64, 48, 30},         // level 1
           Case{176, 144, 30},       // QCIF, level 1
           Case{192, 192, 30},       // 36864: exactly level 1
           Case{200, 192, 60},       // one column more: level 2
           Case{352, 288, 60},       // CIF
           Case{640, 360, 63},       // 2.1
           Case{640, 480, 90},       // 3
           Case{960, 540, 90},       // 3
           Case{1280, 720, 93},      // 3.1
           Case{1920, 1080, 120},    // 4
           Case{2048, 1088, 120},    // 4
           Case{3840, 2160, 150},    // 5
           Case{4096, 2176, 150},    // 8912896: exactly level 5
           Case{4096, 2304, 180},    // past level 5
           Case{7680, 4320, 180},    // 6
           Case{8192, 4352, 180},    // 35651584: exactly level 6
           Case{8192, 4360, 255},    // past every sized level
           Case{65528, 65528, 255},  // the largest size the encoder takes
       }) {
    EXPECT_EQ(hevc_level_idc(c.width, c.height), c.idc) << c.width << "x" << c.height;
  }
}

TEST(HevcLevel, ALongThinPictureNeedsTheLevelItsLongSideAllows) {
  // Few samples, but a side above sqrt(8 x MaxLumaPs) of the lower levels.
  struct Case {
    uint32_t width, height;
    int idc;
  };
  for (const Case c : {
           Case{544, 8, 60},     // 543 is level 1's widest
           Case{8, 544, 60},     // the same for the height
           Case{2104, 8, 93},    // 2103 is level 3's widest
           Case{8192, 64, 150},  // level 5 is the first to allow 8192 wide
           Case{8448, 8, 180},   // 8444 is level 5's widest
           Case{16888, 8, 180},  // level 6's widest
           Case{16896, 8, 255},  // wider than any sized level
           Case{8, 65528, 255},
       }) {
    EXPECT_EQ(hevc_level_idc(c.width, c.height), c.idc) << c.width << "x" << c.height;
  }
}

}  // namespace
}  // namespace vantorel
