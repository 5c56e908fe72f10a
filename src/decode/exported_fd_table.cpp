/*
 * Implements closing of a descriptor pair and the table's slot-checked store, release and
 * close-all, each closing through ExportedFdPair::close.
 */
#include "decode/exported_fd_table.h"

#include <unistd.h>

#include "common/fault.h"

namespace vantorel {

void ExportedFdPair::close() noexcept {
  // An empty pair returns before the second is looked at, so {-1, 5} closes nothing.
  if (first == -1) return;
  ::close(first);
  if (second != -1) ::close(second);
  first = -1;
  second = -1;
}

// Closes this table's pairs first; the other is cleared so its destructor closes none of the moved
// pairs.
ExportedFdTable& ExportedFdTable::operator=(ExportedFdTable&& other) noexcept {
  if (this != &other) {
    close_all();
    pairs_ = std::move(other.pairs_);
    other.pairs_.clear();
  }
  return *this;
}

const ExportedFdPair& ExportedFdTable::at(std::size_t slot) const {
  ensure(slot < pairs_.size(), "exported descriptor slot out of range");
  return pairs_[slot];
}

void ExportedFdTable::store(std::size_t slot, ExportedFdPair pair) {
  if (slot >= pairs_.size()) {
    // Closed before the fault is raised, since the table will not keep it.
    pair.close();
    raise_fault("exported descriptor slot out of range");
  }
  pairs_[slot].close();
  pairs_[slot] = pair;
}

void ExportedFdTable::release(std::size_t slot) {
  ensure(slot < pairs_.size(), "exported descriptor slot out of range");
  pairs_[slot].close();
}

void ExportedFdTable::close_all() noexcept {
  for (ExportedFdPair& pair : pairs_) pair.close();
}

}  // namespace vantorel
