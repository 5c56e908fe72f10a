// MallocBuffer: a growable byte buffer on the C library allocator, so that
// its storage can be handed to a C caller as it is (released later with
// free()). Growth is geometric; a failed allocation ends the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vantorel {

// A byte run handed to the caller: exactly `size` bytes at `data`, or
// (nullptr, 0). The caller releases it with free().
struct OwnedRun {
  uint8_t* data = nullptr;
  std::size_t size = 0;
};

class MallocBuffer {
 public:
  MallocBuffer() = default;
  ~MallocBuffer();
  MallocBuffer(MallocBuffer&& other) noexcept;
  MallocBuffer& operator=(MallocBuffer&& other) noexcept;
  MallocBuffer(const MallocBuffer&) = delete;
  MallocBuffer& operator=(const MallocBuffer&) = delete;

  const uint8_t* data() const { return data_; }
  uint8_t* data() { return data_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  std::span<const uint8_t> span() const { return {data_, size_}; }

  // Makes room for at least `extra` more bytes.
  void reserve_more(std::size_t extra);
  // Appends `count` uninitialised bytes and returns where they start.
  uint8_t* grow(std::size_t count);
  void append(std::span<const uint8_t> bytes);
  void append_byte(uint8_t byte) { *grow(1) = byte; }
  // Drops the contents, keeping the storage.
  void clear() { size_ = 0; }

  // Moves the contents to the end of `out` and empties this buffer. An
  // empty `out` takes the storage itself, so nothing is copied. Returns how
  // many bytes moved.
  std::size_t move_into(MallocBuffer& out);

  // Hands the contents out: the storage is shrunk to exactly the size and
  // given away without a copy; an empty buffer frees its storage and hands
  // out (nullptr, 0). The buffer is empty afterwards.
  OwnedRun release();

 private:
  uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace vantorel
