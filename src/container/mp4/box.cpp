/*
 * Reads box headers and walks a byte range box by box. BoxWalker::next reads each header with
 * read_box_header and records why the walk stopped. In strict mode it raises a fault for a
 * malformed box; otherwise it hands the box on marked. find_box keeps a stack of lenient walkers
 * to search nested containers depth first, checking any box it would open with
 * require_well_formed.
 */
#include "container/mp4/box.h"

#include <algorithm>
#include <array>

#include "common/byte_reader.h"
#include "common/fault.h"

namespace vantorel {
namespace {

// Boxes whose payload is nothing but child boxes, as far as any search of
// this reader is concerned.
constexpr std::array kContainers = {
    fourcc("moov"), fourcc("trak"), fourcc("mdia"), fourcc("minf"), fourcc("stbl"),
    fourcc("edts"), fourcc("dinf"), fourcc("mvex"), fourcc("moof"), fourcc("traf"),
    fourcc("sinf"), fourcc("schi"), fourcc("udta"),
};

constexpr std::size_t kMaxSearchDepth = 16;

bool is_container(FourCC type) {
  return std::find(kContainers.begin(), kContainers.end(), type) != kContainers.end();
}

}  // namespace

std::string fourcc_text(FourCC code) {
  std::string out(4, '?');
  for (int i = 0; i < 4; ++i) {
    // Shifting by 24, 16, 8 and 0 takes the bytes from the top down; a byte outside printable
    // ASCII stays '?'.
    const char c = char(code >> (24 - 8 * i));
    if (c >= 0x20 && c < 0x7F) out[i] = c;
  }
  return out;
}

BoxHeaderResult read_box_header(std::span<const uint8_t> bytes, BoxHeader& header) {
  if (bytes.size() < 8) return BoxHeaderResult::NeedMore;
  const uint32_t size32 = load_be32(bytes.data());
  // A zero size returns before the type is read, so `header` is left unset.
  if (size32 == 0) return BoxHeaderResult::ZeroSize;
  header.type = load_be32(bytes.data() + 4);
  if (size32 == 1) {
    if (bytes.size() < 16) return BoxHeaderResult::NeedMore;
    header.size = load_be64(bytes.data() + 8);
    header.header_size = 16;
  } else {
    header.size = size32;
    header.header_size = 8;
  }
  return BoxHeaderResult::Ok;
}

std::optional<Box> BoxWalker::next() {
  const std::span<const uint8_t> rest = range_.subspan(pos_);
  BoxHeader header;
  switch (read_box_header(rest, header)) {
    case BoxHeaderResult::NeedMore:
      // Both short cases come back as NeedMore, so the remaining length tells them apart. Twelve
      // bytes whose size field is 1 end as ShortLargesize.
      end_ = rest.size() < 8 ? End::Exhausted : End::ShortLargesize;
      return std::nullopt;
    case BoxHeaderResult::ZeroSize:
      end_ = End::ZeroSize;
      return std::nullopt;
    case BoxHeaderResult::Ok:
      break;
  }
  // The range check comes before the malformed check, so even a malformed box must fit inside the
  // range.
  if (header.size > rest.size()) {
    end_ = End::Truncated;
    return std::nullopt;
  }
  if (header.malformed()) {
    if (mode_ == Mode::Strict) {
      raise_fault("box '" + fourcc_text(header.type) + "' is smaller than its header");
    }
    // A largesize of 0 would leave pos_ where it is, and the next call would read the same header
    // forever.
    if (header.size == 0) {  // a largesize of 0 cannot move the walk on
      end_ = End::ZeroSize;
      return std::nullopt;
    }
    // A malformed 32-bit size (2 to 7) still moves the walk on by that many bytes. A size of 4
    // steps into the middle of the 8-byte header.
    pos_ += header.size;
    return Box{header.type, {}, true};
  }
  Box box{header.type, rest.subspan(header.header_size, header.size - header.header_size), false};
  pos_ += header.size;
  return box;
}

void require_well_formed(const Box& box) {
  if (box.malformed) {
    raise_fault("box '" + fourcc_text(box.type) + "' is smaller than its header");
  }
}

std::optional<std::span<const uint8_t>> find_box(std::span<const uint8_t> range, FourCC type) {
  // Depth-first with an explicit stack of walkers; a hit is returned at once.
  std::array<std::optional<BoxWalker>, kMaxSearchDepth> stack;
  std::size_t depth = 0;
  stack[0].emplace(range);
  while (true) {
    std::optional<Box> box = stack[depth]->next();
    if (!box) {
      if (depth == 0) return std::nullopt;
      // The parent walker resumes just after the container it had entered.
      --depth;
      continue;
    }
    if (box->type == type) {
      // A match is checked before its payload is returned, so a malformed match raises a fault
      // rather than giving an empty payload.
      require_well_formed(*box);
      return box->payload;
    }
    // At the last stack slot, containers are still compared against `type`, but their children are
    // not searched.
    if (is_container(box->type) && depth + 1 < kMaxSearchDepth) {
      require_well_formed(*box);
      stack[++depth].emplace(box->payload);
    }
  }
}

}  // namespace vantorel
