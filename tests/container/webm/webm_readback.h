// Reading back what the WebM muxer wrote, in tests: a small EBML walker
// that knows the few elements the muxer writes.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vantorel::test {

using Bytes = std::vector<std::uint8_t>;

// read_written uses only the combined size of this and kSegmentStart to skip to the Segment's
// first child. It copies whatever bytes stand there into before_segment without comparing them
// with these.
inline const Bytes kEbmlHeader = {0x1A, 0x45, 0xDF, 0xA3, 0x9F, 0x42, 0x86, 0x81, 0x01,
                                  0x42, 0xF7, 0x81, 0x01, 0x42, 0xF2, 0x81, 0x04, 0x42,
                                  0xF3, 0x81, 0x08, 0x42, 0x82, 0x84, 0x77, 0x65, 0x62,
                                  0x6D, 0x42, 0x87, 0x81, 0x02, 0x42, 0x85, 0x81, 0x02};
inline const Bytes kSegmentStart = {0x18, 0x53, 0x80, 0x67, 0x1F, 0xFF, 0xFF, 0xFF};
inline const Bytes kInfo = {0x15, 0x49, 0xA9, 0x66, 0x87, 0x2A, 0xD7, 0xB1, 0x83, 0x0F, 0x42, 0x40};

// A variable-length number: with its marker bit (IDs) or without (sizes).
struct Vint {
  // The number read, with the marker bit kept or cleared as read_vint's keep_marker asks.
  std::uint64_t value = 0;
  // Bytes the number takes, 1 to 8: one more than the leading zero bits of its first byte.
  std::size_t length = 0;
  // Set when every bit after the marker is one; read_elements takes such a size as unknown.
  bool all_ones = false;
};

// Returns nullopt for empty input, a zero first byte (it holds no marker bit, so no length can be
// read) or input shorter than the length the first byte gives.
inline std::optional<Vint> read_vint(std::span<const std::uint8_t> bytes, bool keep_marker) {
  if (bytes.empty() || bytes[0] == 0) return std::nullopt;
  // Worked example: 0x40 0x05 has one leading zero, so length is 2 and the raw value is 0x4005;
  // the marker is 1 << 14 = 0x4000 and the bare value is 5.
  const std::size_t length = static_cast<std::size_t>(std::countl_zero(bytes[0])) + 1;
  if (bytes.size() < length) return std::nullopt;
  Vint v{0, length, true};
  for (std::size_t i = 0; i < length; ++i) v.value = v.value << 8 | bytes[i];
  // Each byte gives up one bit to the length prefix, so the marker sits at bit 7 * length, at most
  // 56 for eight bytes; a lone 0xFF leaves bare 0x7F, which counts as all ones.
  const std::uint64_t marker = std::uint64_t{1} << (7 * length);
  const std::uint64_t bare = v.value & (marker - 1);
  v.all_ones = bare == marker - 1;
  if (!keep_marker) v.value = bare;
  return v;
}

struct Element {
  std::uint32_t id = 0;
  std::span<const std::uint8_t> body;
};

// The elements one after another in `bytes`; an unknown size runs to the end.
inline std::vector<Element> read_elements(std::span<const std::uint8_t> bytes) {
  std::vector<Element> out;
  // Each turn reads an ID with its marker kept and a size with it cleared, then steps past the
  // body. A header that cannot be read flags the test and returns the elements read so far.
  while (!bytes.empty()) {
    const auto id = read_vint(bytes, true);
    const auto size = id ? read_vint(bytes.subspan(id->length), false) : std::nullopt;
    if (!size) {
      ADD_FAILURE() << "unreadable element header";
      return out;
    }
    const std::size_t header = id->length + size->length;
    // Both numbers were read from within bytes, so header never exceeds bytes.size() and the
    // subtraction cannot wrap.
    const std::size_t body = size->all_ones ? bytes.size() - header : size->value;
    // The size is compared with what remains rather than added to an offset, so a huge declared
    // size cannot wrap past the check.
    if (bytes.size() - header < body) {
      ADD_FAILURE() << "element body past the end";
      return out;
    }
    // The body is a span into the caller's buffer, which must outlive every Element returned.
    out.push_back({static_cast<std::uint32_t>(id->value), bytes.subspan(header, body)});
    bytes = bytes.subspan(header + body);
  }
  return out;
}

// A SimpleBlock, or the Block of a BlockGroup with the group's fields.
struct Block {
  // Track number with its vint marker cleared.
  std::uint64_t track = 0;
  // Offset from the Cluster's timecode, read as a signed 16-bit big-endian field.
  std::int16_t relative = 0;
  // The byte after the offset; bit 0x80 marks a keyframe when the block is not grouped.
  std::uint8_t flags = 0;
  Bytes payload;
  // Size of the whole Block body, track number, offset and flags included, not just the payload.
  std::size_t body_size = 0;
  // Set only by read_block_group.
  bool grouped = false;
  // Present only when the BlockGroup had a duration (0x9B) or reference (0xFB) child.
  std::optional<std::uint64_t> duration;
  std::optional<std::int64_t> reference;

  // A grouped block is a keyframe when it references no other.
  bool keyframe() const { return grouped ? !reference : (flags & 0x80) != 0; }
};

struct Cluster {
  std::uint64_t timecode = 0;
  std::vector<Block> blocks;

  // Absolute times: timecode 1000 with relatives 0 and -3 gives 1000 and 997.
  std::vector<std::int64_t> times() const {
    std::vector<std::int64_t> out;
    for (const Block& b : blocks) out.push_back(static_cast<std::int64_t>(timecode) + b.relative);
    return out;
  }
};

// Big-endian unsigned value of the body; an empty body reads as 0.
inline std::uint64_t read_uint(std::span<const std::uint8_t> body) {
  std::uint64_t v = 0;
  for (std::uint8_t b : body) v = v << 8 | b;
  return v;
}

// Layout: track vint, two offset bytes, one flags byte, then the payload. A body too short for
// these flags the test and returns a Block with only body_size set.
inline Block read_block(std::span<const std::uint8_t> body) {
  Block b;
  b.body_size = body.size();
  const auto track = read_vint(body, false);
  if (!track || body.size() < track->length + 3) {
    ADD_FAILURE() << "SimpleBlock header cut short";
    return b;
  }
  b.track = track->value;
  b.relative = static_cast<std::int16_t>(body[track->length] << 8 | body[track->length + 1]);
  b.flags = body[track->length + 2];
  b.payload.assign(body.begin() + static_cast<std::ptrdiff_t>(track->length + 3), body.end());
  return b;
}

// Sign-extends from the body's top bit: {0xFF} reads 0xFF with bit 7 set, the bits above 8 are
// filled with ones, giving -1. An 8-byte body needs no extension and an empty one gives 0.
inline std::int64_t read_sint(std::span<const std::uint8_t> body) {
  std::uint64_t v = read_uint(body);
  const std::size_t bits = 8 * body.size();
  if (bits > 0 && bits < 64 && (v >> (bits - 1)) != 0) v |= ~std::uint64_t{0} << bits;
  return static_cast<std::int64_t>(v);
}

// Copies the fields of the Block child (0xA1) and reads the duration and reference children; a
// second Block would overwrite the first's fields. grouped is set even when no Block was found,
// after that case is flagged.
inline Block read_block_group(std::span<const std::uint8_t> body) {
  Block b;
  bool has_block = false;
  for (const Element& child : read_elements(body)) {
    if (child.id == 0xA1) {
      has_block = true;
      const Block inner = read_block(child.body);
      b.track = inner.track;
      b.relative = inner.relative;
      b.flags = inner.flags;
      b.payload = inner.payload;
      b.body_size = inner.body_size;
    } else if (child.id == 0x9B) {
      b.duration = read_uint(child.body);
    } else if (child.id == 0xFB) {
      b.reference = read_sint(child.body);
    } else {
      ADD_FAILURE() << "unexpected BlockGroup child " << std::hex << child.id;
    }
  }
  EXPECT_TRUE(has_block) << "a BlockGroup without a Block";
  b.grouped = true;
  return b;
}

// The Timecode must be the first child. BlockGroups and SimpleBlocks are appended in file order,
// and any other child fails the expectation on 0xA3 but is still read as a SimpleBlock.
inline Cluster read_cluster(std::span<const std::uint8_t> body) {
  Cluster c;
  const auto children = read_elements(body);
  EXPECT_FALSE(children.empty());
  EXPECT_EQ(children.front().id, 0xE7u) << "a Cluster starts with its Timecode";
  for (const Element& child : children) {
    if (child.id == 0xE7) {
      c.timecode = read_uint(child.body);
    } else if (child.id == 0xA0) {
      c.blocks.push_back(read_block_group(child.body));
    } else {
      EXPECT_EQ(child.id, 0xA3u);
      c.blocks.push_back(read_block(child.body));
    }
  }
  return c;
}

struct Written {
  Bytes before_segment;  // the EBML header and the Segment's start
  // Every child of the Segment in order, Clusters included.
  std::vector<Element> segment;
  // The Cluster elements of segment decoded, in the same order.
  std::vector<Cluster> clusters;
};

// The whole output: EBML header, Segment, and the Segment's children.
inline Written read_written(std::span<const std::uint8_t> bytes) {
  Written w;
  // The Segment is not parsed as an element: its start is skipped by the constants' length, so its
  // children are read as top-level elements to the end of the output.
  const std::size_t header = kEbmlHeader.size() + kSegmentStart.size();
  if (bytes.size() < header) {
    ADD_FAILURE() << "only " << bytes.size() << " bytes";
    return w;
  }
  w.before_segment.assign(bytes.begin(), bytes.begin() + header);
  w.segment = read_elements(bytes.subspan(header));
  for (const Element& e : w.segment) {
    if (e.id == 0x1F43B675) w.clusters.push_back(read_cluster(e.body));
  }
  return w;
}

// The Clusters among elements written one after another (output polled
// after the header, say).
inline std::vector<Cluster> read_clusters(std::span<const std::uint8_t> bytes) {
  // Elements other than Clusters are skipped.
  std::vector<Cluster> out;
  for (const Element& e : read_elements(bytes)) {
    if (e.id == 0x1F43B675) out.push_back(read_cluster(e.body));
  }
  return out;
}

// The body of the first child of a master with `id`, if any.
inline std::optional<std::span<const std::uint8_t>> find_child(std::span<const std::uint8_t> master,
                                                               std::uint32_t id) {
  // Returns only the first match; a malformed master still flags the test through read_elements.
  for (const Element& e : read_elements(master)) {
    if (e.id == id) return e.body;
  }
  return std::nullopt;
}

}  // namespace vantorel::test
