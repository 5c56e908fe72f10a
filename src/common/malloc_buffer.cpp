/*
 * Keeps a byte run in storage from malloc and realloc, so that release() can give that very block
 * to a C caller to free. Growth goes through reserve_more, which grow, append and append_byte
 * share; move_into and release pass the contents on and leave the buffer empty.
 */
#include "common/malloc_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "common/checked_math.h"
#include "common/fault.h"

namespace vantorel {

MallocBuffer::~MallocBuffer() { std::free(data_); }

MallocBuffer::MallocBuffer(MallocBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

MallocBuffer& MallocBuffer::operator=(MallocBuffer&& other) noexcept {
  if (this != &other) {
    std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

void MallocBuffer::reserve_more(std::size_t extra) {
  if (extra <= capacity_ - size_) return;
  const auto needed = checked_add(size_, extra);
  if (!needed) out_of_memory(SIZE_MAX);
  // The first reservation is taken as asked (a whole record written at
  // once needs no slack); later ones at least double the capacity.
  std::size_t next = capacity_ == 0 ? std::max<std::size_t>(*needed, 256)
                                    : std::max<std::size_t>(capacity_, 256);
  while (next < *needed) next = next > SIZE_MAX / 2 ? *needed : next * 2;
  // Example: with capacity 256 and size 200, asking for 100 more needs 300, so next starts at 256
  // and doubles to 512. Above SIZE_MAX / 2, doubling would overflow, so exactly the needed size is
  // asked for instead.
  void* grown = std::realloc(data_, next);
  if (grown == nullptr) out_of_memory(next);
  data_ = static_cast<uint8_t*>(grown);
  capacity_ = next;
}

uint8_t* MallocBuffer::grow(std::size_t count) {
  reserve_more(count);
  uint8_t* at = data_ + size_;
  size_ += count;
  return at;
}

void MallocBuffer::append(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return;
  std::memcpy(grow(bytes.size()), bytes.data(), bytes.size());
}

std::size_t MallocBuffer::move_into(MallocBuffer& out) {
  const std::size_t count = size_;
  if (count == 0) return 0;
  if (out.empty()) {
    // The swap gives out this storage and gives this buffer out's empty storage, which clear()
    // then leaves as it is.
    std::swap(*this, out);
  } else {
    out.append(span());
  }
  clear();
  return count;
}

OwnedRun MallocBuffer::release() {
  OwnedRun out;
  if (size_ == 0) {
    std::free(data_);
  } else {
    out.size = size_;
    out.data = data_;
    // Shrinking makes the run exactly size bytes long, as OwnedRun requires; a full buffer is
    // handed over as it is.
    if (capacity_ != size_) {
      void* shrunk = std::realloc(data_, size_);
      if (shrunk == nullptr) out_of_memory(size_);
      out.data = static_cast<uint8_t*>(shrunk);
    }
  }
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
  return out;
}

}  // namespace vantorel
