// ByteQueue: the input of a resumable reader. Pushed bytes are copied in
// once; the unread bytes are always one contiguous run, and a reader takes
// whole units out of it as SharedBytes slices of the same storage, so a
// payload costs no further copy.
//
// Storage is a reference-counted block. Bytes already written into a block
// are never overwritten while slices may still point at them: a push that
// does not fit moves only the unread bytes into a new block, sized for them
// plus the push, and the old block lives on until its last slice is gone.
// What the queue holds is therefore bounded by the unread bytes plus the
// latest push (with a small floor), never by what the input claims.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "common/shared_bytes.h"

namespace vantorel {

class ByteQueue {
 public:
  // Appends a copy of `bytes`.
  void push(std::span<const uint8_t> bytes);

  // The unread bytes.
  std::span<const uint8_t> data() const;
  std::size_t size() const { return tail_ - head_; }
  bool empty() const { return head_ == tail_; }

  // Unread bytes [offset, offset + length) as a slice sharing the storage.
  SharedBytes slice(std::size_t offset, std::size_t length) const;
  // Drops `count` unread bytes from the front.
  void consume(std::size_t count);
  // Drops everything and releases the storage.
  void clear();

  // Bytes of storage held by the current block.
  std::size_t capacity() const { return capacity_; }

 private:
  friend struct ByteQueueTestAccess;

  void check_invariant() const;

  std::shared_ptr<uint8_t[]> block_;
  std::size_t capacity_ = 0;
  std::size_t head_ = 0;  // first unread byte
  std::size_t tail_ = 0;  // one past the last written byte
};

}  // namespace vantorel
