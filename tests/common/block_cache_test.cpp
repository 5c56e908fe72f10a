#include "common/block_cache.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "vantorel/container.h"

namespace vantorel {
namespace {

constexpr BlockCache::Limits kLimits{.min_block = 16 * 1024,
                                     .max_block = 1024 * 1024,
                                     .max_blocks = 3,
                                     .max_bytes = 1024 * 1024};

TEST(BlockCache, FreshBlocksHoldTheRequestWithinAnEighth) {
  for (const std::size_t size : {std::size_t{1}, std::size_t{8}, std::size_t{16 * 1024},
                                 std::size_t{140001}, std::size_t{1 << 20},
                                 std::size_t{(1 << 20) + 1}}) {
    const std::size_t capacity = BlockCache::class_size(size);
    EXPECT_GE(capacity, size) << size;
    EXPECT_LE(capacity, size + size / 8) << size;
  }
  BlockCache cache(kLimits);
  uint8_t* block = cache.take(140001);
  EXPECT_GE(malloc_usable_size(block), 140001u);
  std::memset(block, 0xAB, 140001);  // every requested byte is the caller's
  cache.give(block);
}

TEST(BlockCache, ReusesAFreedBlockForRequestsItHolds) {
  BlockCache cache(kLimits);
  uint8_t* first = cache.take(100000);
  cache.give(first);
  EXPECT_EQ(cache.cached_blocks(), 1u);
  // A smaller request of at least half the block takes it again.
  uint8_t* again = cache.take(60000);
  EXPECT_EQ(again, first);
  EXPECT_EQ(cache.cached_blocks(), 0u);
  std::memset(again, 1, 60000);
  cache.give(again);
  // A larger one, or one under half of it, gets a block of its own.
  uint8_t* larger = cache.take(120000);
  uint8_t* smaller = cache.take(40000);
  EXPECT_NE(larger, first);
  EXPECT_NE(smaller, first);
  EXPECT_EQ(cache.cached_blocks(), 1u);
  // Of several that fit, the smallest is taken.
  cache.give(larger);
  EXPECT_EQ(cache.take(62000), first);
  cache.give(first);
  cache.give(smaller);
  cache.clear();
  EXPECT_EQ(cache.cached_blocks(), 0u);
  EXPECT_EQ(cache.cached_bytes(), 0u);
}

TEST(BlockCache, KeepsTheNewestWithinItsBounds) {
  BlockCache cache(kLimits);
  std::vector<uint8_t*> blocks;
  for (int i = 0; i < 5; ++i) blocks.push_back(cache.take(20000));
  for (uint8_t* block : blocks) cache.give(block);
  // Three blocks at most: the two oldest went back to free().
  EXPECT_EQ(cache.cached_blocks(), 3u);
  std::vector<uint8_t*> taken;
  for (int i = 0; i < 3; ++i) taken.push_back(cache.take(20000));
  EXPECT_EQ(cache.cached_blocks(), 0u);
  for (int i = 2; i < 5; ++i) {
    EXPECT_NE(std::find(taken.begin(), taken.end(), blocks[i]), taken.end()) << i;
  }
  for (uint8_t* block : taken) cache.give(block);

  // The byte bound: two blocks of 600 KB do not fit in 1 MiB together.
  uint8_t* a = cache.take(600000);
  uint8_t* b = cache.take(600000);
  cache.give(a);
  cache.give(b);
  EXPECT_LE(cache.cached_bytes(), kLimits.max_bytes);
  uint8_t* again = cache.take(600000);
  EXPECT_EQ(again, b);
  cache.give(again);
}

TEST(BlockCache, SmallHugeAndForeignBlocks) {
  BlockCache cache(kLimits);
  // Too small or too large to keep: freed at once, never handed out again.
  cache.give(std::malloc(100));
  cache.give(std::malloc(2 * 1024 * 1024));
  EXPECT_EQ(cache.cached_blocks(), 0u);
  uint8_t* small = cache.take(100);
  std::memset(small, 0, 100);
  cache.give(small);
  EXPECT_EQ(cache.cached_blocks(), 0u);
  cache.give(nullptr);

  // Any malloc block of a cacheable size is taken back, wherever it came
  // from, and serves requests it holds.
  void* foreign = std::malloc(50000);
  cache.give(foreign);
  EXPECT_EQ(cache.cached_blocks(), 1u);
  uint8_t* reused = cache.take(50000);
  EXPECT_EQ(reused, foreign);
  std::memset(reused, 2, 50000);
  // A handed-out block is an ordinary malloc block.
  std::free(reused);
}

TEST(BlockCacheDeathTest, ReleasingTwiceEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        BlockCache cache(kLimits);
        uint8_t* block = cache.take(50000);
        cache.give(block);
        cache.give(block);
      },
      "released twice");
}

#if defined(__SANITIZE_ADDRESS__)
TEST(BlockCacheDeathTest, AddressSanitizerSeesPastTheEndAndAfterRelease) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        BlockCache cache(kLimits);
        volatile uint8_t* block = cache.take(50001);
        block[50001] = 1;  // in the block's slack, not in the request
      },
      "use-after-poison");
  EXPECT_DEATH(
      {
        BlockCache cache(kLimits);
        uint8_t* block = cache.take(50000);
        cache.give(block);
        volatile uint8_t* stale = block;
        stale[0] = 1;  // kept by the cache, no longer the caller's
      },
      "use-after-poison");
}
#endif

// Threads take blocks of varied sizes, fill them, hand them to each other
// and give them back; a block handed to two owners at once would show as
// a mismatched pattern.
TEST(BlockCache, SharedBetweenThreads) {
  BlockCache cache({.min_block = 16 * 1024,
                    .max_block = 1024 * 1024,
                    .max_blocks = 8,
                    .max_bytes = 4 * 1024 * 1024});
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  std::atomic<int> mismatches{0};
  std::atomic<uint8_t*> exchange[kThreads] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      uint32_t state = 0x9E3779B9u * uint32_t(t + 1);
      for (int round = 0; round < kRounds; ++round) {
        state = state * 1664525u + 1013904223u;
        const std::size_t size = 16 * 1024 + (state >> 8) % (200 * 1024);
        uint8_t* block = cache.take(size);
        const auto mark = uint8_t(t * 31 + round);
        std::memset(block, mark, size);
        std::this_thread::yield();
        if (block[0] != mark || block[size / 2] != mark || block[size - 1] != mark) {
          ++mismatches;
        }
        // Half of the blocks are freed by another thread.
        if (round % 2 == 0) block = exchange[(t + 1) % kThreads].exchange(block);
        if (block != nullptr) cache.give(block);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (auto& slot : exchange) cache.give(slot.exchange(nullptr));
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_LE(cache.cached_blocks(), 8u);
  EXPECT_LE(cache.cached_bytes(), 4u * 1024 * 1024);
}

// The release functions give large blocks back to the hand-out cache, from
// the library or not; small ones are freed.
TEST(HandoutBlocks, ReleaseFunctionsFeedTheCache) {
  BlockCache& cache = handout_blocks();
  cache.clear();
  vantorel_packet packet{};
  packet.data = static_cast<uint8_t*>(std::malloc(70000));  // the caller's own
  packet.size = 70000;
  uint8_t* const data = packet.data;
  vantorel_packet_free(&packet);
  EXPECT_EQ(packet.data, nullptr);
  EXPECT_EQ(cache.cached_blocks(), 1u);
  uint8_t* reused = cache.take(70000);
  EXPECT_EQ(reused, data);
  vantorel_buffer_free(reused, 70000);
  vantorel_buffer_free(static_cast<uint8_t*>(std::malloc(10)), 10);
  vantorel_stream_info info{};
  info.codec_private = static_cast<uint8_t*>(std::malloc(20000));
  info.codec_private_size = 20000;
  vantorel_stream_info_free(&info);
  EXPECT_EQ(cache.cached_blocks(), 2u);
  cache.clear();
}

}  // namespace
}  // namespace vantorel
