// BlockCache: a small, thread-safe cache of recently freed malloc blocks, so
// that large results handed to a C caller reuse memory that is already
// mapped instead of growing the heap for each one and giving it back to the
// system when the caller frees it (which costs a page fault per 4 KiB of the
// next one).
//
// Every block it hands out is an ordinary malloc block: the caller may still
// pass it to free() or realloc(). What it takes back may be any malloc block,
// whatever its origin; its real capacity is read from the allocator, so a
// block is reused only for requests it can hold, and of at least half its
// capacity. Fresh blocks are rounded up to a size class (at most an eighth
// more). The cache keeps at most `max_blocks` blocks and
// `max_bytes` bytes; the oldest go back to free() first. Blocks smaller than
// `min_block` or larger than `max_block` are not cached at all.
//
// Under AddressSanitizer the bytes past the requested size and every cached
// block are poisoned, so that reads past the end and uses after release are
// still reported. Returning a block that the cache already holds ends the
// process with a message, as the C library does for a double free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace vantorel {

class BlockCache {
 public:
  struct Limits {
    std::size_t min_block;
    std::size_t max_block;
    std::size_t max_blocks;  // at most kSlots
    std::size_t max_bytes;
  };
  static constexpr std::size_t kSlots = 64;

  explicit BlockCache(const Limits& limits);
  ~BlockCache();
  BlockCache(const BlockCache&) = delete;
  BlockCache& operator=(const BlockCache&) = delete;

  // A malloc block that holds at least `size` bytes (size > 0). A failed
  // allocation ends the process.
  uint8_t* take(std::size_t size);
  // Takes back a malloc block (nullptr: nothing), keeping it for reuse or
  // freeing it.
  void give(void* block) noexcept;
  // Frees every cached block.
  void clear() noexcept;

  std::size_t cached_blocks() const;
  std::size_t cached_bytes() const;

  // The capacity a fresh block for `size` bytes gets.
  static std::size_t class_size(std::size_t size);

 private:
  struct Slot {
    void* block;
    std::size_t capacity;
  };

  const Limits limits_;
  mutable std::mutex mutex_;
  Slot slots_[kSlots] = {};  // the oldest first
  std::size_t count_ = 0;
  std::size_t bytes_ = 0;
};

// The process-wide cache behind every payload and byte run the C functions
// hand out and every release function. It lives as long as the process (its
// blocks stay reachable, they are not leaks) and keeps at most 16 MiB.
BlockCache& handout_blocks();

}  // namespace vantorel
