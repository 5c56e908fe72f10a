// The DMA-BUF descriptors of decoded surfaces lent out as pictures: one
// pair per picture slot, closed when the slot's lent picture is released,
// when a later export for the slot replaces it, or when the table goes.
// Nothing closes a descriptor twice: a pair is closed only while its first
// descriptor is not -1 and is marked empty when closed.
#pragma once

#include <cstddef>
#include <vector>

namespace vantorel {

// The descriptors of one exported surface: the first object's and the
// second object's, -1 for none. A pair whose first descriptor is -1 is
// empty, whatever the second holds.
struct ExportedFdPair {
  int first = -1;
  int second = -1;

  bool empty() const { return first == -1; }
  // Closes the first descriptor, then the second unless it is -1, and marks
  // the pair empty. An empty pair closes nothing.
  void close() noexcept;
};

class ExportedFdTable {
 public:
  ExportedFdTable() = default;
  // `slots` empty pairs.
  explicit ExportedFdTable(std::size_t slots) : pairs_(slots) {}
  ExportedFdTable(ExportedFdTable&& other) noexcept : pairs_(std::move(other.pairs_)) {
    other.pairs_.clear();
  }
  ExportedFdTable& operator=(ExportedFdTable&& other) noexcept;
  ~ExportedFdTable() { close_all(); }

  std::size_t size() const { return pairs_.size(); }
  const ExportedFdPair& at(std::size_t slot) const;
  // Closes the pair stored at `slot` and keeps `pair` there instead. A slot
  // out of range is a fault (and `pair` is closed).
  void store(std::size_t slot, ExportedFdPair pair);
  // Closes the pair at `slot` (nothing when it is empty).
  void release(std::size_t slot);
  void close_all() noexcept;

 private:
  std::vector<ExportedFdPair> pairs_;
};

}  // namespace vantorel
