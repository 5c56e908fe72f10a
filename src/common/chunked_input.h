// ChunkedInput: the pushed bytes of a stream that must be reached by file
// offset (an MP4 file's samples are located by absolute offsets). Pushed
// bytes are copied once into reference-counted blocks; a range inside one
// block is handed out as a slice of it without a copy. Only the bytes that
// were pushed are held (plus the unused tail of the last block), and bytes
// below a discard point are released a whole block at a time, or never
// stored at all when they arrive after the point was set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/shared_bytes.h"

namespace vantorel {

class ChunkedInput {
 public:
  // Appends `bytes` at end(); the part below the discard point is dropped.
  void push(std::span<const uint8_t> bytes);

  // File offset of the first byte still held.
  uint64_t begin() const { return begin_; }
  // File offset one past the last byte pushed.
  uint64_t end() const { return end_; }
  // Bytes held (0 while the discard point lies beyond end()).
  uint64_t retained() const { return begin_ < end_ ? end_ - begin_ : 0; }

  // True when [offset, offset + length) is held entirely.
  bool contains(uint64_t offset, uint64_t length) const;
  // Copies a held range into `out` (out.size() bytes from `offset`).
  void copy_to(uint64_t offset, std::span<uint8_t> out) const;
  // A held range as SharedBytes: a slice when it lies in one block, else a
  // single copy.
  SharedBytes bytes(uint64_t offset, uint64_t length) const;

  // A held range as one slice. When it spans several blocks, those blocks
  // are first moved into one (and let go), so that the range is held once
  // (a box that must be read whole, say) rather than once more as a copy.
  SharedBytes gather(uint64_t offset, uint64_t length);

  // A held range copied into storage of its own (one copy, one allocation),
  // so that it keeps no block alive.
  SharedBytes copy(uint64_t offset, uint64_t length) const;

  // Releases every byte below `offset`. An offset beyond end() also drops
  // bytes pushed later, up to that offset.
  void discard_before(uint64_t offset);

  // Says that the bytes up to `offset` are wanted in one piece (a box being
  // waited for). New blocks are then sized towards it, growing with what is
  // already held, so that most ranges inside it can be sliced without a copy
  // while no allocation runs far ahead of the bytes actually pushed.
  void expect_until(uint64_t offset) { expected_end_ = offset; }

  // Says that [begin, end) (a sample or frame being waited for) is wanted
  // as one slice. While it is no larger than a stream block, new blocks are
  // at least a stream block, and when it would cross a block's end, its
  // bytes pushed so far are moved into a new block that holds all of it, so
  // that it can be sliced instead of copied once complete (a range that
  // starts near a block's end costs a short move, not a copy of the whole).
  // Also expects until `end`.
  void expect_range(uint64_t begin, uint64_t end);

  // Bytes of block storage held (spare blocks kept for reuse included).
  std::size_t held_storage() const;

  // The size of the blocks that hold a stream of large samples or frames.
  static constexpr std::size_t kStreamBlockSize = 1024 * 1024;

 private:
  struct Block {
    std::shared_ptr<uint8_t[]> data;
    std::size_t capacity = 0;
    std::size_t used = 0;
    uint64_t file_offset = 0;  // of data[0]
    uint64_t end() const { return file_offset + used; }
  };

  // The block holding byte `offset` (which must be held).
  std::size_t block_index(uint64_t offset) const;
  void release_blocks_below(uint64_t offset);
  // True while the awaited range is small enough to be held whole.
  bool range_awaited() const;
  // Moves the awaited range's first bytes, when the range would not lie in
  // the last block, into a new block that holds all of it.
  void move_awaited_range();
  // Storage for a new block of at least `capacity` bytes at file offset
  // `offset`, reusing a spare block when one fits.
  Block new_block(std::size_t capacity, uint64_t offset);
  // The capacity a new block gets when `pushed` bytes need one.
  std::size_t next_capacity(std::size_t pushed) const;
  // Keeps a released stream block for reuse, or lets it go.
  void retire(Block&& block);

  // Released stream blocks whose pages are already mapped: a new block
  // reuses one instead of faulting fresh pages in, once no slice of it is
  // alive any more. As many are kept as stream blocks were held at once
  // (a whole fragment waited for, say), at least two and at most
  // kMaxSpareBlocks.
  static constexpr std::size_t kMinSpareBlocks = 2;
  static constexpr std::size_t kMaxSpareBlocks = 64;
  static bool is_stream_block(const Block& block);

  std::vector<Block> blocks_;  // in file order; few, so erasing at the front is cheap
  std::vector<Block> spares_;
  std::size_t spare_limit_ = kMinSpareBlocks;
  // Where block_index() last found a range; only a hint, checked each time.
  mutable std::size_t last_block_ = 0;
  uint64_t begin_ = 0;
  uint64_t end_ = 0;
  uint64_t expected_end_ = 0;
  uint64_t range_begin_ = 0;
  uint64_t range_end_ = 0;
};

}  // namespace vantorel
