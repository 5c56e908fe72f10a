#include "common/chunked_input.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "common/checked_math.h"
#include "common/fault.h"

namespace vantorel {
namespace {

// Small pushes share blocks of this size, so a stream pushed byte by byte
// does not cost a block per byte; at most one block's tail is unused.
constexpr std::size_t kBlockSize = 64 * 1024;
// The largest block sized ahead of the bytes that will fill it.
constexpr std::size_t kMaxBlockSize = 16 * 1024 * 1024;

// Large blocks are filled once and read soon after: asking for huge pages
// spares the kernel one fault per 4 KiB page of a big file.
void prefer_huge_pages(uint8_t* data, std::size_t size) {
  constexpr std::uintptr_t kHuge = 2 * 1024 * 1024;
  if (size < 2 * kHuge) return;
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kHuge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace

void ChunkedInput::push(std::span<const uint8_t> bytes) {
  // Bytes below the discard point are not stored at all.
  if (begin_ > end_) {
    const uint64_t skip = std::min<uint64_t>(begin_ - end_, bytes.size());
    end_ += skip;
    bytes = bytes.subspan(skip);
  }
  if (bytes.empty()) return;
  move_awaited_range();
  if (!blocks_.empty()) {
    Block& last = blocks_.back();
    const std::size_t room = last.capacity - last.used;
    std::size_t n = std::min(room, bytes.size());
    // An awaited range that starts in these bytes but would not fit in the
    // room starts a new block instead.
    if (range_awaited() && range_begin_ >= end_ && range_begin_ - end_ < n &&
        range_end_ - last.file_offset > last.capacity) {
      n = std::size_t(range_begin_ - end_);
    }
    if (n != 0) {
      // Bytes past `used` were never handed out, so appending is safe even
      // while slices of the block are alive.
      std::memcpy(last.data.get() + last.used, bytes.data(), n);
      last.used += n;
      end_ += n;
      bytes = bytes.subspan(n);
    }
  }
  if (bytes.empty()) return;
  Block block = new_block(next_capacity(bytes.size()), end_);
  std::memcpy(block.data.get(), bytes.data(), bytes.size());
  block.used = bytes.size();
  end_ += bytes.size();
  blocks_.push_back(std::move(block));
}

void ChunkedInput::expect_range(uint64_t begin, uint64_t end) {
  range_begin_ = begin;
  range_end_ = std::max(begin, end);
  expected_end_ = range_end_;
}

bool ChunkedInput::range_awaited() const {
  return range_end_ > end_ && range_end_ - range_begin_ <= kStreamBlockSize;
}

std::size_t ChunkedInput::next_capacity(std::size_t pushed) const {
  std::size_t capacity = std::max(pushed, kBlockSize);
  if (expected_end_ > end_) {
    // Grow towards the expected end, at most doubling what is held.
    const uint64_t wanted = std::min<uint64_t>(expected_end_ - end_, kMaxBlockSize);
    const uint64_t grown = std::max<uint64_t>(retained(), kBlockSize);
    capacity = std::max<std::size_t>(pushed, std::min(wanted, grown));
  }
  // A stream of large samples goes into blocks that hold many of them, so
  // that few cross a block's end. The range fits in one, so this allocates
  // at most a stream block ahead of the bytes pushed.
  if (range_awaited()) capacity = std::max(capacity, kStreamBlockSize);
  return capacity;
}

void ChunkedInput::move_awaited_range() {
  if (!range_awaited() || blocks_.empty()) return;
  if (range_begin_ < blocks_.front().file_offset || range_begin_ >= end_) return;
  const Block& last = blocks_.back();
  if (range_begin_ >= last.file_offset && range_end_ - last.file_offset <= last.capacity) return;
  const std::size_t head = std::size_t(end_ - range_begin_);
  Block block = new_block(next_capacity(head), range_begin_);
  copy_to(range_begin_, {block.data.get(), head});
  block.used = head;
  // The moved bytes stay where they were for slices already handed out;
  // the blocks that held them just no longer count them.
  while (blocks_.back().file_offset >= range_begin_) {
    retire(std::move(blocks_.back()));
    blocks_.pop_back();
    if (blocks_.empty()) break;
  }
  if (!blocks_.empty())
    blocks_.back().used = std::size_t(range_begin_ - blocks_.back().file_offset);
  blocks_.push_back(std::move(block));
}

ChunkedInput::Block ChunkedInput::new_block(std::size_t capacity, uint64_t offset) {
  Block block;
  for (Block& spare : spares_) {
    if (spare.capacity >= capacity && spare.data.use_count() == 1) {
      block = std::move(spare);
      spare = std::move(spares_.back());
      spares_.pop_back();
      break;
    }
  }
  if (!block.data) {
    block.capacity = capacity;
    block.data = std::make_shared_for_overwrite<uint8_t[]>(capacity);
    prefer_huge_pages(block.data.get(), capacity);
  }
  block.used = 0;
  block.file_offset = offset;
  if (is_stream_block(block)) {
    // This block is about to join those held: the spares may grow to match.
    const auto held = std::size_t(std::count_if(blocks_.begin(), blocks_.end(), is_stream_block));
    spare_limit_ = std::clamp(held + 1, spare_limit_, kMaxSpareBlocks);
  }
  return block;
}

bool ChunkedInput::is_stream_block(const Block& block) {
  // Only stream blocks are worth keeping: smaller ones are cheap to make,
  // and much larger ones would hold too much.
  return block.capacity >= kStreamBlockSize && block.capacity <= 2 * kStreamBlockSize;
}

void ChunkedInput::retire(Block&& block) {
  if (!is_stream_block(block)) return;
  if (spares_.size() < spare_limit_) {
    spares_.push_back(std::move(block));
    return;
  }
  // Failing room, the spare most shared by slices goes first.
  Block* slot = &spares_[0];
  for (Block& spare : spares_) {
    if (spare.data.use_count() > slot->data.use_count()) slot = &spare;
  }
  *slot = std::move(block);
}

bool ChunkedInput::contains(uint64_t offset, uint64_t length) const {
  if (offset < begin_ || offset > end_) return false;
  return length <= end_ - offset;
}

std::size_t ChunkedInput::block_index(uint64_t offset) const {
  ensure(!blocks_.empty() && offset >= blocks_.front().file_offset && offset < end_,
         "offset outside the held input");
  // Ranges are mostly asked for in file order: the block of the last one,
  // or the next, most often holds this one too.
  for (std::size_t i = last_block_; i < blocks_.size() && i <= last_block_ + 1; ++i) {
    if (offset >= blocks_[i].file_offset && offset < blocks_[i].end()) return last_block_ = i;
  }
  auto it = std::upper_bound(blocks_.begin(), blocks_.end(), offset,
                             [](uint64_t o, const Block& b) { return o < b.file_offset; });
  return last_block_ = std::size_t(it - blocks_.begin()) - 1;
}

void ChunkedInput::copy_to(uint64_t offset, std::span<uint8_t> out) const {
  ensure(contains(offset, out.size()), "copy outside the held input");
  if (out.empty()) return;
  std::size_t i = block_index(offset);
  std::size_t done = 0;
  while (done < out.size()) {
    const Block& b = blocks_[i++];
    const std::size_t from = std::size_t(offset + done - b.file_offset);
    const std::size_t n = std::min(b.used - from, out.size() - done);
    std::memcpy(out.data() + done, b.data.get() + from, n);
    done += n;
  }
}

SharedBytes ChunkedInput::bytes(uint64_t offset, uint64_t length) const {
  ensure(contains(offset, length), "range outside the held input");
  if (length == 0) return {};
  const Block& b = blocks_[block_index(offset)];
  const std::size_t from = std::size_t(offset - b.file_offset);
  if (length <= b.used - from) {
    return SharedBytes::view_of(b.data, b.data.get() + from, std::size_t(length));
  }
  return copy(offset, length);
}

SharedBytes ChunkedInput::gather(uint64_t offset, uint64_t length) {
  ensure(contains(offset, length), "range outside the held input");
  if (length == 0) return {};
  const std::size_t first = block_index(offset);
  const std::size_t last = block_index(offset + length - 1);
  if (first != last) {
    const uint64_t from = blocks_[first].file_offset;
    Block merged = new_block(std::size_t(blocks_[last].end() - from), from);
    // Each block goes as soon as it is copied, so that the range is not
    // held twice meanwhile; slices already handed out keep theirs alive as
    // long as they need it.
    for (std::size_t i = first; i <= last; ++i) {
      std::memcpy(merged.data.get() + merged.used, blocks_[i].data.get(), blocks_[i].used);
      merged.used += blocks_[i].used;
      blocks_[i].data.reset();
    }
    blocks_[first] = std::move(merged);
    blocks_.erase(blocks_.begin() + std::ptrdiff_t(first) + 1,
                  blocks_.begin() + std::ptrdiff_t(last) + 1);
    last_block_ = first;
  }
  return bytes(offset, length);
}

SharedBytes ChunkedInput::copy(uint64_t offset, uint64_t length) const {
  ensure(contains(offset, length), "range outside the held input");
  if (length == 0) return {};
  std::shared_ptr<uint8_t[]> storage = std::make_shared_for_overwrite<uint8_t[]>(length);
  copy_to(offset, {storage.get(), std::size_t(length)});
  const uint8_t* data = storage.get();
  return SharedBytes::view_of(std::move(storage), data, std::size_t(length));
}

void ChunkedInput::discard_before(uint64_t offset) {
  if (offset <= begin_) return;
  begin_ = offset;
  release_blocks_below(offset);
}

void ChunkedInput::release_blocks_below(uint64_t offset) {
  std::size_t released = 0;
  while (released < blocks_.size() && blocks_[released].end() <= offset) {
    retire(std::move(blocks_[released++]));
  }
  blocks_.erase(blocks_.begin(), blocks_.begin() + std::ptrdiff_t(released));
}

std::size_t ChunkedInput::held_storage() const {
  std::size_t total = 0;
  for (const Block& b : blocks_) total += b.capacity;
  for (const Block& b : spares_) total += b.capacity;
  return total;
}

}  // namespace vantorel
