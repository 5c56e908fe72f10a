// The data of a Matroska Block or SimpleBlock: track number, timecode
// relative to the Cluster, flags, and the frames it carries, one or several
// laced together (Xiph, fixed-size or EBML lacing).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vantorel {

// Where one frame lies inside the block's data.
struct FrameRange {
  std::size_t offset = 0;
  std::size_t size = 0;
};

struct BlockHeader {
  uint64_t track = 0;
  int16_t relative_timecode = 0;
  uint8_t flags = 0;

  // SimpleBlock only: the block holds a keyframe.
  bool keyframe() const { return (flags & 0x80) != 0; }
};

// Parses a block's data and fills `frames` (cleared first) with the frames
// in order, or returns nothing for a bad block: a header cut short, lace
// sizes that do not fit the data, or, when the block is laced, a frame of no
// bytes (so a laced block cannot hold more frames than it has bytes). An
// unlaced block may carry one empty frame. `frames` is the caller's so that
// its storage is reused from block to block.
std::optional<BlockHeader> parse_block(std::span<const uint8_t> data,
                                       std::vector<FrameRange>& frames);

}  // namespace vantorel
