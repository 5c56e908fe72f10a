// FUZZ_REQUIRE, the check every fuzz target states its invariants with: a
// broken one is reported with the file and line that states it, then the
// run aborts so that libFuzzer keeps the input.
#ifndef VANTOREL_FUZZ_FUZZ_REQUIRE_H_
#define VANTOREL_FUZZ_FUZZ_REQUIRE_H_

#include <cstdio>
#include <cstdlib>

namespace vantorel_fuzz {

[[noreturn]] inline void fail(const char* file, int line, const char* condition) {
  std::fprintf(stderr, "%s:%d: broken invariant: %s\n", file, line, condition);
  std::abort();
}

}  // namespace vantorel_fuzz

#define FUZZ_REQUIRE(condition) \
  ((condition) ? static_cast<void>(0) : ::vantorel_fuzz::fail(__FILE_NAME__, __LINE__, #condition))

#endif  // VANTOREL_FUZZ_FUZZ_REQUIRE_H_
