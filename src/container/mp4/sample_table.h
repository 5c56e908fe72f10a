// The sample table of a non-fragmented MP4 track: the stbl box's size,
// timing, chunk and sync tables expanded into one record per sample.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "container/mp4/sample_budget.h"

namespace vantorel {

struct Mp4Sample {
  uint64_t offset = 0;  // absolute file position of the first byte
  int64_t dts = 0;      // decode time, media timescale units
  uint32_t size = 0;
  uint32_t duration = 0;
  int32_t composition_offset = 0;  // pts = dts + composition_offset (signed, saturating)
  uint32_t index = 0;  // position in the sample table (0-based), kept through the edit list;
                       // used to find the sample's encryption record
  bool sync = false;
  bool outside_edit = false;  // set only by apply_edit_list

  bool operator==(const Mp4Sample&) const = default;
};

// Expands the children of an stbl box (`payload` is what follows the stbl
// header) into the track's samples in decode order. A table that cannot
// describe every sample the size table counts leaves the track without
// samples, and so does a budget too small for them. A child box smaller than
// its own header raises a fault.
std::vector<Mp4Sample> parse_stbl(std::span<const uint8_t> payload, SampleBudget& budget);

}  // namespace vantorel
