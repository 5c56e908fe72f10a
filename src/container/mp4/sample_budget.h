// SampleBudget: how many samples one movie may still expand to. Every track
// and every edit list of the movie draws from the same budget, so that a
// small file claiming billions of samples (or an edit list repeating a track
// many times) cannot make the reader allocate without bound.
#pragma once

#include <cstdint>

namespace vantorel {

class SampleBudget {
 public:
  explicit SampleBudget(uint64_t limit) : remaining_(limit) {}

  // Takes `n` samples from the budget when that many remain; otherwise
  // fails and leaves the budget as it was.
  bool take(uint64_t n) {
    if (n > remaining_) return false;
    remaining_ -= n;
    return true;
  }

  uint64_t remaining() const { return remaining_; }

  static constexpr uint64_t kPerMovie = 1ull << 23;

 private:
  uint64_t remaining_;
};

}  // namespace vantorel
