// A first-in first-out queue of values that allocates only when it holds
// more items than ever before: popping moves an item out and, once the
// queue is empty, rewinds to the start of the same storage. A producer that
// queues one item and a consumer that takes it right away (the codec
// sessions' push and poll) therefore allocate nothing per item.
#pragma once

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace vantorel {

template <class T>
class Fifo {
 public:
  void push(T item) { items_.push_back(std::move(item)); }

  // The oldest item, or nothing when the queue is empty.
  std::optional<T> pop() {
    if (head_ == items_.size()) return std::nullopt;
    std::optional<T> item(std::move(items_[head_]));
    ++head_;
    if (head_ == items_.size()) {
      items_.clear();  // keeps the capacity
      head_ = 0;
    }
    return item;
  }

  std::size_t size() const { return items_.size() - head_; }
  bool empty() const { return size() == 0; }

  // Drops every item and gives the storage back.
  void release() {
    std::vector<T>().swap(items_);
    head_ = 0;
  }

 private:
  std::vector<T> items_;
  std::size_t head_ = 0;  // index of the oldest item; items before it are moved-from
};

}  // namespace vantorel
