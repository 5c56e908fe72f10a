#include "container/webm/block_parser.h"

#include "common/byte_reader.h"
#include "common/checked_math.h"
#include "container/webm/ebml_reader.h"

namespace vantorel {
namespace {

enum class Lacing : uint8_t { None = 0, Xiph = 1, Fixed = 2, Ebml = 3 };

// The sizes are stored in `frames` first; offsets are filled in once the
// lacing header has been read. `pos` moves past what is read.

bool read_xiph_sizes(std::span<const uint8_t> data, std::size_t& pos, std::size_t count,
                     std::vector<FrameRange>& frames) {
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t size = 0;
    uint8_t byte = 255;
    while (byte == 255) {
      if (pos == data.size()) return false;
      byte = data[pos++];
      const auto sum = checked_add<std::size_t>(size, byte);
      if (!sum) return false;
      size = *sum;
    }
    frames.push_back({0, size});
  }
  return true;
}

bool read_fixed_sizes(std::span<const uint8_t> data, std::size_t pos, std::size_t count,
                      std::vector<FrameRange>& frames) {
  const std::size_t rest = data.size() - pos;
  if (rest % (count + 1) != 0) return false;
  frames.assign(count, FrameRange{0, rest / (count + 1)});
  return true;
}

bool read_ebml_sizes(std::span<const uint8_t> data, std::size_t& pos, std::size_t count,
                     std::vector<FrameRange>& frames) {
  if (count == 0) return true;
  const EbmlVint first = read_ebml_size(data.subspan(pos));
  if (!first.ok()) return false;
  pos += first.length;
  // Sizes have at most 56 bits and differences at most 55, so the running
  // size cannot overflow int64.
  int64_t size = int64_t(first.value);
  frames.push_back({0, std::size_t(size)});
  for (std::size_t i = 1; i < count; ++i) {
    const EbmlSignedVint difference = read_ebml_signed(data.subspan(pos));
    if (difference.status != EbmlStatus::Ok) return false;
    pos += difference.length;
    size += difference.value;
    if (size < 0) return false;
    frames.push_back({0, std::size_t(size)});
  }
  return true;
}

// Places the laced frames back to back from `pos`, the last one taking the
// rest. Every one of them must have bytes.
bool lay_out_laced_frames(std::span<const uint8_t> data, std::size_t pos,
                          std::vector<FrameRange>& frames) {
  for (FrameRange& frame : frames) {
    if (frame.size == 0 || frame.size > data.size() - pos) return false;
    frame.offset = pos;
    pos += frame.size;
  }
  const std::size_t rest = data.size() - pos;
  if (rest == 0) return false;
  frames.push_back({pos, rest});
  return true;
}

}  // namespace

std::optional<BlockHeader> parse_block(std::span<const uint8_t> data,
                                       std::vector<FrameRange>& frames) {
  frames.clear();
  const EbmlVint track = read_ebml_size(data);
  if (!track.ok()) return std::nullopt;
  std::size_t pos = track.length;
  if (data.size() - pos < 3) return std::nullopt;
  BlockHeader header;
  header.track = track.value;
  header.relative_timecode = int16_t(load_be16(data.data() + pos));
  header.flags = data[pos + 2];
  pos += 3;

  const auto lacing = static_cast<Lacing>((header.flags >> 1) & 3);
  if (lacing == Lacing::None) {
    frames.push_back({pos, data.size() - pos});
    return header;
  }
  if (pos == data.size()) return std::nullopt;
  const std::size_t count = data[pos++];  // frames minus one
  // Every laced frame has at least one byte.
  if (count + 1 > data.size() - pos) return std::nullopt;
  bool sizes_read = false;
  switch (lacing) {
    case Lacing::Xiph:
      sizes_read = read_xiph_sizes(data, pos, count, frames);
      break;
    case Lacing::Fixed:
      sizes_read = read_fixed_sizes(data, pos, count, frames);
      break;
    case Lacing::Ebml:
      sizes_read = read_ebml_sizes(data, pos, count, frames);
      break;
    case Lacing::None:
      break;
  }
  if (!sizes_read || !lay_out_laced_frames(data, pos, frames)) {
    frames.clear();
    return std::nullopt;
  }
  return header;
}

}  // namespace vantorel
