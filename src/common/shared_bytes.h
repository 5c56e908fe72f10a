// SharedBytes: an immutable, reference-counted run of bytes. Copies and
// slices share one storage block (the count is atomic, so handles may move
// between threads); the block is freed with its last handle. The empty value
// holds no storage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace vantorel {

class MallocBuffer;

class SharedBytes {
 public:
  SharedBytes() = default;
  SharedBytes(const SharedBytes&) = default;
  SharedBytes& operator=(const SharedBytes&) = default;
  // A moved-from handle is empty, never a view of storage it no longer keeps.
  SharedBytes(SharedBytes&& other) noexcept
      : owner_(std::move(other.owner_)), data_(other.data_), size_(other.size_) {
    other.data_ = nullptr;
    other.size_ = 0;
  }
  SharedBytes& operator=(SharedBytes&& other) noexcept {
    if (this != &other) {
      owner_ = std::move(other.owner_);
      data_ = other.data_;
      size_ = other.size_;
      other.data_ = nullptr;
      other.size_ = 0;
    }
    return *this;
  }

  // Copies `bytes` into new storage.
  static SharedBytes copy_of(std::span<const uint8_t> bytes);
  // Takes over a vector's storage without copying its bytes.
  static SharedBytes adopt(std::vector<uint8_t>&& bytes);
  // Takes over a malloc-backed buffer's storage without copying its bytes.
  static SharedBytes adopt(MallocBuffer&& bytes);
  // A view of `size` bytes at `data` kept alive by `owner`.
  static SharedBytes view_of(std::shared_ptr<const void> owner, const uint8_t* data,
                             std::size_t size);

  const uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::span<const uint8_t> span() const { return {data_, size_}; }
  uint8_t operator[](std::size_t i) const;

  // The bytes [offset, offset + length) sharing this storage. A range that
  // does not lie inside this run is a fault.
  SharedBytes slice(std::size_t offset, std::size_t length) const;

  // How many handles share the storage (0 for the empty value).
  long use_count() const { return owner_.use_count(); }

 private:
  std::shared_ptr<const void> owner_;
  const uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

bool operator==(const SharedBytes& a, const SharedBytes& b);

}  // namespace vantorel
