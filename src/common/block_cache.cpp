#include "common/block_cache.h"

#include <malloc.h>
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>

#include "common/fault.h"

namespace vantorel {
namespace {

// Eight classes per doubling: a fresh block is at most an eighth larger than
// asked.
constexpr unsigned kClassesPerDoubling = 8;

// A cached block serves any request of at least half its capacity: its
// memory is held either way, and the caller keeps it for a packet's time.
bool fits(std::size_t capacity, std::size_t size) {
  return capacity >= size && capacity / 2 <= size;
}

void poison(void* block, std::size_t size) {
  ASAN_POISON_MEMORY_REGION(block, size);
  (void)block;
  (void)size;
}

void unpoison(void* block, std::size_t size) {
  ASAN_UNPOISON_MEMORY_REGION(block, size);
  (void)block;
  (void)size;
}

[[noreturn]] void released_twice(const void* block) noexcept {
  std::fprintf(stderr, "vantorel: block %p released twice (double free)\n", block);
  std::abort();
}

}  // namespace

BlockCache::BlockCache(const Limits& limits) : limits_(limits) {
  ensure(limits.max_blocks <= kSlots, "block cache limit above its slots");
}

BlockCache::~BlockCache() { clear(); }

std::size_t BlockCache::class_size(std::size_t size) {
  if (size <= kClassesPerDoubling) return size;
  const std::size_t step = std::bit_floor(size) / kClassesPerDoubling;
  const std::size_t rounded = (size + step - 1) / step * step;
  return rounded < size ? size : rounded;  // no wrap at the top of the range
}

uint8_t* BlockCache::take(std::size_t size) {
  if (size >= limits_.min_block && size <= limits_.max_block) {
    void* found = nullptr;
    std::size_t capacity = 0;
    {
      const std::lock_guard lock(mutex_);
      // The smallest block that fits, the most recently returned of those
      // (its pages are the likeliest to be in the processor's caches).
      std::size_t best = count_;
      for (std::size_t i = count_; i-- > 0;) {
        if (!fits(slots_[i].capacity, size)) continue;
        if (best == count_ || slots_[i].capacity < slots_[best].capacity) best = i;
      }
      if (best != count_) {
        found = slots_[best].block;
        capacity = slots_[best].capacity;
        std::copy(slots_ + best + 1, slots_ + count_, slots_ + best);
        --count_;
        bytes_ -= capacity;
      }
    }
    if (found != nullptr) {
      unpoison(found, size);
      return static_cast<uint8_t*>(found);
    }
    const std::size_t capacity_wanted = class_size(size);
    void* fresh = std::malloc(capacity_wanted);
    if (fresh == nullptr) out_of_memory(capacity_wanted);
    // Bytes past the request are the cache's slack, not the caller's.
    poison(static_cast<uint8_t*>(fresh) + size, capacity_wanted - size);
    return static_cast<uint8_t*>(fresh);
  }
  void* block = std::malloc(size);
  if (block == nullptr) out_of_memory(size);
  return static_cast<uint8_t*>(block);
}

void BlockCache::give(void* block) noexcept {
  if (block == nullptr) return;
  const std::size_t capacity = malloc_usable_size(block);
  if (capacity < limits_.min_block || capacity > limits_.max_block ||
      capacity > limits_.max_bytes || limits_.max_blocks == 0) {
    std::free(block);
    return;
  }
  // Poisoned before any other thread can take it out again.
  poison(block, capacity);
  Slot evicted[kSlots];
  std::size_t evicted_count = 0;
  {
    const std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < count_; ++i) {
      if (slots_[i].block == block) released_twice(block);
    }
    std::size_t drop = 0;
    std::size_t dropped_bytes = 0;
    while (count_ - drop >= limits_.max_blocks ||
           bytes_ - dropped_bytes + capacity > limits_.max_bytes) {
      dropped_bytes += slots_[drop].capacity;
      evicted[evicted_count++] = slots_[drop++];
    }
    std::copy(slots_ + drop, slots_ + count_, slots_);
    count_ -= drop;
    bytes_ -= dropped_bytes;
    slots_[count_++] = {block, capacity};
    bytes_ += capacity;
  }
  for (std::size_t i = 0; i < evicted_count; ++i) std::free(evicted[i].block);
}

void BlockCache::clear() noexcept {
  Slot held[kSlots];
  std::size_t count = 0;
  {
    const std::lock_guard lock(mutex_);
    std::copy(slots_, slots_ + count_, held);
    count = count_;
    count_ = 0;
    bytes_ = 0;
  }
  for (std::size_t i = 0; i < count; ++i) std::free(held[i].block);
}

std::size_t BlockCache::cached_blocks() const {
  const std::lock_guard lock(mutex_);
  return count_;
}

std::size_t BlockCache::cached_bytes() const {
  const std::lock_guard lock(mutex_);
  return bytes_;
}

BlockCache& handout_blocks() {
  // Never destroyed: a release function may still run while static objects
  // are being torn down at exit.
  static BlockCache* const cache = new BlockCache({.min_block = 16 * 1024,
                                                   .max_block = 4 * 1024 * 1024,
                                                   .max_blocks = 32,
                                                   .max_bytes = 16 * 1024 * 1024});
  return *cache;
}

}  // namespace vantorel
