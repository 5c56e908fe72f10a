// StagedBytes: byte ranges of a ChunkedInput that readers will still need
// after the input has let them go (the samples of an MP4 track whose turn
// has not come yet, in a file whose tracks are interleaved).
//
// A range is first staged while the input holds it: nothing is copied yet.
// When the input is about to release bytes, keep_before() copies the staged
// ranges below that point into blocks of its own, so every byte is held once,
// in the input or here, however many samples refer to it. Ranges at most
// kJoinGap apart are held as one, the bytes between them included: a record
// costs about as much as that many bytes, so scattered tiny ranges cost no
// more than the bytes they span, while the samples of another track lying
// between two ranges are not copied along.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "common/chunked_input.h"
#include "common/shared_bytes.h"

namespace vantorel {

class StagedBytes {
 public:
  // Stages [offset, offset + length), which `input` must hold now.
  void stage(uint64_t offset, uint64_t length);
  // Copies the staged bytes below `limit` out of `input`, which is about to
  // release them.
  void keep_before(const ChunkedInput& input, uint64_t limit);
  // Lets the bytes below `offset` go: those kept, and the staged ranges
  // that end below it (no longer needed, so never to be kept).
  void release_before(uint64_t offset);
  void clear();

  // [offset, offset + length) from the kept bytes and the input together:
  // a slice where it lies in one block, else one copy. Nothing when part of
  // it is in neither. Only ranges that were staged come back as they were
  // pushed: bytes joined between two staged ranges after the input had
  // already released them read as zeros.
  std::optional<SharedBytes> bytes(const ChunkedInput& input, uint64_t offset,
                                   uint64_t length) const;

  // Bytes kept (staged ones are still held by the input).
  uint64_t kept() const { return kept_bytes_; }

  static constexpr uint64_t kJoinGap = 64;

 private:
  // A run of kept bytes: file offsets [offset, offset + length) at `data`.
  struct Extent {
    uint64_t offset;
    uint64_t length;
    std::shared_ptr<uint8_t[]> block;
    uint8_t* data;
    uint64_t end() const { return offset + length; }
  };

  // Copies [offset, offset + length), all held by `input`, after the last
  // extent.
  void keep(const ChunkedInput& input, uint64_t offset, uint64_t length);
  // The extent holding byte `offset`, or extents_.end().
  std::vector<Extent>::const_iterator extent_at(uint64_t offset) const;

  std::map<uint64_t, uint64_t> staged_;  // start -> end, apart by more than kJoinGap
  std::vector<Extent> extents_;          // in file order, not overlapping
  std::size_t first_extent_ = 0;         // extents before it were released
  std::shared_ptr<uint8_t[]> block_;     // the block being filled
  std::size_t block_capacity_ = 0;
  std::size_t block_used_ = 0;
  uint64_t kept_bytes_ = 0;
};

}  // namespace vantorel
