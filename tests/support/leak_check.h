// Thread and file-descriptor census of the test process, for tests of code
// that starts workers or opens descriptors: nothing may be left behind once
// an object is closed. A joined thread can stay listed in /proc/self/task
// for a moment, so the checks poll briefly before they call anything a leak.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vantorel::test {

// The names of the process's threads (/proc/self/task/*/comm).
std::vector<std::string> thread_names();

// How many threads carry `name` as the kernel keeps it (its first 15
// characters).
int threads_named(std::string_view name);

// The open descriptors of the process (/proc/self/fd), without the one the
// listing itself uses.
std::set<int> open_fds();

// Waits up to `limit` until no thread carries `name`.
testing::AssertionResult no_thread_named(
    std::string_view name, std::chrono::milliseconds limit = std::chrono::seconds(2));

// Waits up to `limit` until `condition()` holds.
template <class Condition>
bool eventually(Condition&& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(2)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// How many threads carry a library name (every library thread is named
// "vantorel-...", and threads its back ends start inherit that name).
int library_threads();

// Taken before a test body: afterwards the library's threads and the
// descriptor set must come back to what they were. Threads of the test
// harness or of a sanitizer runtime are not counted.
class LeakCheck {
 public:
  LeakCheck();
  testing::AssertionResult nothing_left(
      std::chrono::milliseconds limit = std::chrono::seconds(2)) const;

 private:
  int threads_;
  std::set<int> fds_;
};

}  // namespace vantorel::test
