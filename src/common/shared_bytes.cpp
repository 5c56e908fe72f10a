/*
 * Builds SharedBytes handles. copy_of and both adopt overloads put the bytes behind a shared
 * owner, and they, like slice, end in view_of, which turns a zero size into the empty value so
 * that no empty handle keeps storage alive.
 */
#include "common/shared_bytes.h"

#include <algorithm>
#include <cstring>

#include "common/checked_math.h"
#include "common/fault.h"
#include "common/malloc_buffer.h"

namespace vantorel {

SharedBytes SharedBytes::copy_of(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return {};
  // One allocation holds the count and the bytes.
  std::shared_ptr<uint8_t[]> block = std::make_shared_for_overwrite<uint8_t[]>(bytes.size());
  std::memcpy(block.get(), bytes.data(), bytes.size());
  const uint8_t* data = block.get();
  return view_of(std::move(block), data, bytes.size());
}

SharedBytes SharedBytes::adopt(std::vector<uint8_t>&& bytes) {
  if (bytes.empty()) return {};
  // The data pointer is read from the vector inside the holder after the move, so it lives exactly
  // as long as the holder.
  auto holder = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
  const uint8_t* data = holder->data();
  const std::size_t size = holder->size();
  return view_of(std::move(holder), data, size);
}

SharedBytes SharedBytes::adopt(MallocBuffer&& bytes) {
  if (bytes.empty()) return {};
  auto holder = std::make_shared<const MallocBuffer>(std::move(bytes));
  const uint8_t* data = holder->data();
  const std::size_t size = holder->size();
  return view_of(std::move(holder), data, size);
}

SharedBytes SharedBytes::view_of(std::shared_ptr<const void> owner, const uint8_t* data,
                                 std::size_t size) {
  SharedBytes out;
  if (size == 0) return out;
  out.owner_ = std::move(owner);
  out.data_ = data;
  out.size_ = size;
  return out;
}

uint8_t SharedBytes::operator[](std::size_t i) const {
  // An index past the end raises a fault instead of reading outside the run.
  ensure(i < size_, "SharedBytes index out of range");
  return data_[i];
}

SharedBytes SharedBytes::slice(std::size_t offset, std::size_t length) const {
  ensure(range_fits(offset, length, size_), "SharedBytes slice out of range");
  if (length == 0) return {};
  return view_of(owner_, data_ + offset, length);
}

// Contents are compared, so handles on different storage with the same bytes are equal.
bool operator==(const SharedBytes& a, const SharedBytes& b) {
  return std::ranges::equal(a.span(), b.span());
}

}  // namespace vantorel
