/*
 * Tests SharedBytes, a reference-counted handle to a byte range. copy_of copies into new storage,
 * and adopt takes over a vector's or a MallocBuffer's storage without copying. Slicing and copying
 * a handle share that storage, which lives until the last handle goes. A slice or index outside
 * the range throws Fault.
 */
#include "common/shared_bytes.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/fault.h"
#include "common/malloc_buffer.h"

namespace vantorel {
namespace {

TEST(SharedBytes, CopiesInAndSlicesShareStorage) {
  std::vector<uint8_t> source = {1, 2, 3, 4, 5};
  SharedBytes whole = SharedBytes::copy_of(source);
  source[0] = 99;  // the copy does not see later changes to the source
  ASSERT_EQ(whole.size(), 5u);
  EXPECT_EQ(whole[0], 1);

  SharedBytes middle = whole.slice(1, 3);
  EXPECT_EQ(middle.data(), whole.data() + 1);
  EXPECT_EQ(middle.size(), 3u);
  // whole and middle now share one storage, so the count is 2.
  EXPECT_EQ(whole.use_count(), 2);

  SharedBytes copy = middle;
  EXPECT_EQ(whole.use_count(), 3);
  // Resetting whole drops its reference, leaving copy and middle.
  whole = SharedBytes();
  // The storage lives on with its last handle.
  EXPECT_EQ(copy[0], 2);
  EXPECT_EQ(copy[2], 4);
  EXPECT_EQ(copy.use_count(), 2);
}

TEST(SharedBytes, EmptyValueHoldsNoStorage) {
  SharedBytes empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty.data(), nullptr);
  EXPECT_EQ(empty.use_count(), 0);
  EXPECT_TRUE(SharedBytes::copy_of({}).empty());
  // A zero-length slice holds no storage, so its count is 0 even though its source had storage.
  EXPECT_EQ(SharedBytes::copy_of(std::vector<uint8_t>{7}).slice(1, 0).use_count(), 0);
}

TEST(SharedBytes, AdoptsOwnedSequencesWithoutCopying) {
  std::vector<uint8_t> vec = {9, 8, 7};
  const uint8_t* vec_data = vec.data();
  SharedBytes from_vector = SharedBytes::adopt(std::move(vec));
  EXPECT_EQ(from_vector.data(), vec_data);

  MallocBuffer buffer;
  buffer.append(std::vector<uint8_t>{1, 2});
  const uint8_t* buffer_data = buffer.data();
  SharedBytes from_buffer = SharedBytes::adopt(std::move(buffer));
  EXPECT_EQ(from_buffer.data(), buffer_data);
  // The two handles have different storage yet compare equal, so equality compares contents.
  EXPECT_EQ(from_buffer, SharedBytes::copy_of(std::vector<uint8_t>{1, 2}));
}

TEST(SharedBytes, MovedFromHandlesAreEmpty) {
  SharedBytes source = SharedBytes::copy_of(std::vector<uint8_t>{1, 2, 3});
  const uint8_t* data = source.data();
  SharedBytes moved(std::move(source));
  EXPECT_TRUE(source.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(source.data(), nullptr);
  EXPECT_EQ(moved.data(), data);

  SharedBytes assigned;
  assigned = std::move(moved);
  EXPECT_TRUE(moved.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(assigned.data(), data);
  // The count stays 1 after two moves: a move passes the reference on rather than adding one.
  EXPECT_EQ(assigned.use_count(), 1);
}

TEST(SharedBytes, OutOfRangeAccessIsAFault) {
  SharedBytes bytes = SharedBytes::copy_of(std::vector<uint8_t>{1, 2, 3});
  EXPECT_THROW(bytes.slice(2, 2), Fault);
  EXPECT_THROW(bytes.slice(SIZE_MAX, 2), Fault);  // no wrap-around in the check
  EXPECT_THROW(bytes[3], Fault);
  // An empty slice exactly at the end is in range.
  EXPECT_NO_THROW(bytes.slice(3, 0));
}

}  // namespace
}  // namespace vantorel
