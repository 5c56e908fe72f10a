#pragma once

#include <cstdint>

#include "common/shared_bytes.h"

namespace vantorel {

// One compressed unit of one stream; times are in the stream's TimeBase.
struct Packet {
  SharedBytes payload;
  int64_t pts = 0;
  int64_t dts = 0;
  int64_t duration = 0;  // 0 when the container gives none
  uint32_t track_id = 0;
  bool keyframe = false;
  bool discard = false;  // must not be presented
};

}  // namespace vantorel
