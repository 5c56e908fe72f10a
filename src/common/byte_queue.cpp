#include "common/byte_queue.h"

#include <algorithm>
#include <cstring>

#include "common/checked_math.h"
#include "common/fault.h"

namespace vantorel {
namespace {

// Small pushes share a block of at least this size instead of moving the
// unread bytes on every push.
constexpr std::size_t kMinBlock = 4096;

}  // namespace

void ByteQueue::check_invariant() const {
  ensure(head_ <= tail_ && tail_ <= capacity_, "byte queue cursors out of order");
}

void ByteQueue::push(std::span<const uint8_t> bytes) {
  check_invariant();
  if (bytes.empty()) return;
  // A fully read block nobody else references can be refilled from the start.
  if (head_ == tail_ && block_ && block_.use_count() == 1) head_ = tail_ = 0;
  // So can one whose unread bytes plus the push fit once they are moved to
  // its front: a unit left half read by every push then costs a short move
  // instead of a new block.
  if (bytes.size() > capacity_ - tail_ && block_ && block_.use_count() == 1 &&
      bytes.size() <= capacity_ - (tail_ - head_)) {
    std::memmove(block_.get(), block_.get() + head_, tail_ - head_);
    tail_ -= head_;
    head_ = 0;
  }
  if (bytes.size() > capacity_ - tail_) {
    const std::size_t unread = tail_ - head_;
    const auto needed = checked_add(unread, bytes.size());
    if (!needed) out_of_memory(SIZE_MAX);
    // Many small pushes into a growing unit double the block, so that a unit
    // arriving byte by byte is not moved once per byte.
    std::size_t size = std::max(*needed, kMinBlock);
    if (bytes.size() < unread && unread <= SIZE_MAX / 2) size = std::max(size, unread * 2);
    std::shared_ptr<uint8_t[]> next = std::make_shared_for_overwrite<uint8_t[]>(size);
    if (unread != 0) std::memcpy(next.get(), block_.get() + head_, unread);
    block_ = std::move(next);
    capacity_ = size;
    head_ = 0;
    tail_ = unread;
  }
  std::memcpy(block_.get() + tail_, bytes.data(), bytes.size());
  tail_ += bytes.size();
}

std::span<const uint8_t> ByteQueue::data() const {
  check_invariant();
  if (head_ == tail_) return {};
  return {block_.get() + head_, tail_ - head_};
}

SharedBytes ByteQueue::slice(std::size_t offset, std::size_t length) const {
  check_invariant();
  ensure(range_fits(offset, length, tail_ - head_), "byte queue slice out of range");
  if (length == 0) return {};
  return SharedBytes::view_of(block_, block_.get() + head_ + offset, length);
}

void ByteQueue::consume(std::size_t count) {
  check_invariant();
  ensure(count <= tail_ - head_, "byte queue consumed past its end");
  head_ += count;
}

void ByteQueue::clear() {
  block_.reset();
  capacity_ = head_ = tail_ = 0;
}

}  // namespace vantorel
