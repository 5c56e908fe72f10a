/*
 * Writes fault reports to standard error and stops the process on a failed allocation. raise_fault
 * prints before it throws, so the trap that later catches the Fault adds nothing.
 */
#include "common/fault.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace vantorel {

void raise_fault(std::string_view message, std::source_location where) {
  std::fprintf(stderr, "vantorel: fault: %.*s (at %s:%u in %s)\n", static_cast<int>(message.size()),
               message.data(), where.file_name(), static_cast<unsigned>(where.line()),
               where.function_name());
  throw Fault(std::string(message), where);
}

void report_foreign_fault(const char* operation, const char* what) noexcept {
  std::fprintf(stderr, "vantorel: fault: %s (in %s)\n", what, operation);
}

// A zero size, as trap_faults passes for a caught std::bad_alloc, prints the message without a
// byte count.
void out_of_memory(std::size_t requested) noexcept {
  if (requested != 0) {
    std::fprintf(stderr, "vantorel: out of memory (allocating %zu bytes)\n", requested);
  } else {
    std::fprintf(stderr, "vantorel: out of memory\n");
  }
  std::abort();
}

}  // namespace vantorel
