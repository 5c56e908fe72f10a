/*
 * Tracks staged ranges in an ordered map and kept bytes as extents in shared blocks. stage only
 * records a range. keep_before copies staged ranges below a limit through keep, which fills one
 * block at a time and joins nearby ranges. release_before drops what lies wholly below an offset,
 * and bytes reads a range from the extents, the input or both.
 */
#include "common/staged_bytes.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "common/checked_math.h"
#include "common/fault.h"

namespace vantorel {
namespace {

// Kept bytes go into blocks that grow with what is kept, between these.
constexpr std::size_t kMinBlock = 64 * 1024;
constexpr std::size_t kMaxBlock = 4 * 1024 * 1024;

}  // namespace

void StagedBytes::stage(uint64_t offset, uint64_t length) {
  if (length == 0) return;
  uint64_t begin = offset;
  uint64_t end = saturating_add(offset, length);
  // Only the range just before the first one starting after begin can cover or touch the new
  // range. Example: with 100->200 staged, staging 10 bytes at 250 gives 100->260, since 200 + 64
  // reaches 250; staging 20 bytes at 150 changes nothing.
  auto next = staged_.upper_bound(begin);
  if (next != staged_.begin()) {
    const auto before = std::prev(next);
    if (before->second >= end) return;  // staged already (a sample presented again)
    if (saturating_add(before->second, kJoinGap) >= begin) {
      begin = before->first;
      staged_.erase(before);
    }
  }
  // Later ranges that start within kJoinGap of the end are folded in, which keeps the staged
  // ranges more than kJoinGap apart.
  while (next != staged_.end() && next->first <= saturating_add(end, kJoinGap)) {
    end = std::max(end, next->second);
    next = staged_.erase(next);
  }
  staged_.emplace_hint(next, begin, end);
}

void StagedBytes::keep_before(const ChunkedInput& input, uint64_t limit) {
  limit = std::min(limit, input.end());
  while (!staged_.empty() && staged_.begin()->first < limit) {
    auto node = staged_.extract(staged_.begin());
    // Staged bytes are held by the input until they are kept.
    const uint64_t from = std::max(node.key(), input.begin());
    const uint64_t to = std::min(node.mapped(), limit);
    if (from < to) keep(input, from, to - from);
    // The part past the limit goes back into the map, still held by the input. Every later range
    // starts beyond this one's end, so nothing else lies below the limit.
    if (node.mapped() > limit) {
      node.key() = limit;  // the rest is still held by the input
      staged_.insert(std::move(node));
      break;
    }
  }
}

void StagedBytes::keep(const ChunkedInput& input, uint64_t offset, uint64_t length) {
  while (length > 0) {
    Extent* last = extents_.size() > first_extent_ ? &extents_.back() : nullptr;
    // A range close after the last one joins it when the block goes on
    // right behind it.
    const bool joins = last != nullptr && last->block == block_ &&
                       last->data + last->length == block_.get() + block_used_ &&
                       offset >= last->end() && offset - last->end() <= kJoinGap;
    const uint64_t gap = joins ? offset - last->end() : 0;
    const uint64_t room = block_ ? block_capacity_ - block_used_ : 0;
    // A new block is opened when the current one cannot hold the gap plus at least one byte. Its
    // size follows the larger of the range and the bytes already kept, between 64 KiB and 4 MiB.
    // The next pass cannot join the old extent, so a range may go on as a new extent.
    if (room <= gap) {
      block_capacity_ = std::max(
          kMinBlock, std::size_t(std::min<uint64_t>(kMaxBlock, std::max(length, kept_bytes_))));
      block_ = std::make_shared_for_overwrite<uint8_t[]>(block_capacity_);
      block_used_ = 0;
      continue;
    }
    const uint64_t n = std::min(length, room - gap);
    uint8_t* at = block_.get() + block_used_;
    if (gap != 0) {
      // The bytes between the two ranges: those the input no longer holds
      // belong to no staged range and read as zeros.
      const uint64_t from = last->end();
      // Example: the last extent ends at 1000, the input begins at 1030 and the range starts at
      // 1050. The gap is 50: its first 30 bytes are zeroed and the other 20 are copied from the
      // input.
      const uint64_t zeros = std::min(gap, std::max(from, input.begin()) - from);
      std::memset(at, 0, std::size_t(zeros));
      input.copy_to(from + zeros, {at + zeros, std::size_t(gap - zeros)});
    }
    input.copy_to(offset, {at + gap, std::size_t(n)});
    if (joins) {
      last->length += gap + n;
    } else {
      extents_.push_back({offset, n, block_, at});
    }
    block_used_ += std::size_t(gap + n);
    kept_bytes_ += gap + n;
    offset += n;
    length -= n;
  }
}

void StagedBytes::release_before(uint64_t offset) {
  while (!staged_.empty() && staged_.begin()->second <= offset) staged_.erase(staged_.begin());
  while (first_extent_ < extents_.size() && extents_[first_extent_].end() <= offset) {
    Extent& e = extents_[first_extent_++];
    kept_bytes_ -= e.length;
    e.block.reset();
  }
  // Once nothing is kept, the current block goes too and the next keep starts a fresh one.
  // Otherwise released extents are erased in bulk only when there are at least 64 of them and they
  // fill at least half the vector.
  if (first_extent_ == extents_.size()) {
    extents_.clear();
    first_extent_ = 0;
    block_.reset();
    block_capacity_ = block_used_ = 0;
  } else if (first_extent_ >= 64 && first_extent_ * 2 >= extents_.size()) {
    extents_.erase(extents_.begin(), extents_.begin() + std::ptrdiff_t(first_extent_));
    first_extent_ = 0;
  }
}

void StagedBytes::clear() {
  staged_.clear();
  release_before(UINT64_MAX);
}

std::vector<StagedBytes::Extent>::const_iterator StagedBytes::extent_at(uint64_t offset) const {
  const auto first = extents_.begin() + std::ptrdiff_t(first_extent_);
  auto it = std::upper_bound(first, extents_.end(), offset,
                             [](uint64_t o, const Extent& e) { return o < e.offset; });
  if (it == first) return extents_.end();
  --it;
  return offset < it->end() ? it : extents_.end();
}

std::optional<SharedBytes> StagedBytes::bytes(const ChunkedInput& input, uint64_t offset,
                                              uint64_t length) const {
  // A range the input still holds comes from the input, before any extent is looked at.
  if (input.contains(offset, length)) return input.bytes(offset, length);
  const std::optional<uint64_t> end = checked_add(offset, length);
  if (!end) return std::nullopt;
  if (length == 0) return SharedBytes{};
  auto first = extent_at(offset);
  if (first == extents_.end()) return std::nullopt;
  if (*end <= first->end()) {
    return SharedBytes::view_of(first->block, first->data + (offset - first->offset),
                                std::size_t(length));
  }
  // Across extents, and on into the input: every byte must be there before
  // anything is allocated.
  uint64_t covered = offset;
  // Extents are in file order and do not overlap, so this walk stops at the first hole; the input
  // must hold everything from there to the end.
  for (auto it = first; it != extents_.end() && it->offset <= covered && covered < *end; ++it) {
    covered = std::max(covered, it->end());
  }
  if (covered < *end && !input.contains(covered, *end - covered)) return std::nullopt;
  auto storage = std::make_shared_for_overwrite<uint8_t[]>(std::size_t(length));
  uint64_t at = offset;
  for (auto it = first; at < *end && it != extents_.end() && it->offset <= at; ++it) {
    const uint64_t n = std::min(it->end(), *end) - at;
    std::memcpy(storage.get() + (at - offset), it->data + (at - it->offset), std::size_t(n));
    at += n;
  }
  if (at < *end) input.copy_to(at, {storage.get() + (at - offset), std::size_t(*end - at)});
  const uint8_t* data = storage.get();
  return SharedBytes::view_of(std::move(storage), data, std::size_t(length));
}

}  // namespace vantorel
