// Faults: internal failures that a component cannot turn into an error
// result (a broken invariant, an index out of range). A fault is reported on
// standard error where it arises and then unwinds to the C boundary, where
// the group's trap poisons the handle and returns the group's fault code.
#pragma once

#include <exception>
#include <new>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

namespace vantorel {

class Fault : public std::exception {
 public:
  Fault(std::string message, std::source_location where)
      : message_(std::move(message)), where_(where) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::source_location& where() const noexcept { return where_; }

 private:
  std::string message_;
  std::source_location where_;
};

// Reports the fault on standard error and throws it.
[[noreturn]] void raise_fault(std::string_view message,
                              std::source_location where = std::source_location::current());

// Raises a fault unless `condition` holds.
inline void ensure(bool condition, std::string_view message,
                   std::source_location where = std::source_location::current()) {
  if (!condition) [[unlikely]]
    raise_fault(message, where);
}

// A failed allocation is not a fault: the process stops with a message.
[[noreturn]] void out_of_memory(std::size_t requested) noexcept;

// Reports an exception that is not a Fault (from the standard library, say)
// on standard error, naming the exported call it escaped from.
void report_foreign_fault(const char* operation, const char* what) noexcept;

// Runs `work` so that no exception leaves it. Returns false when a fault was
// trapped (it has been reported on standard error); a failed allocation ends
// the process. `operation` names the exported call for exceptions that carry
// no source location of their own.
template <class Work>
bool trap_faults(const char* operation, Work&& work) noexcept {
  try {
    std::forward<Work>(work)();
    return true;
  } catch (const Fault&) {
    return false;  // reported where it was raised
  } catch (const std::bad_alloc&) {
    out_of_memory(0);
  } catch (const std::exception& e) {
    report_foreign_fault(operation, e.what());
    return false;
  } catch (...) {
    report_foreign_fault(operation, "unknown exception");
    return false;
  }
}

}  // namespace vantorel
