// ThreadSanitizer starts a helper thread of its own when a process creates
// its first thread. A test that counts threads from the process's start
// calls this first, so that the helper is already there when it takes its
// census and is not mistaken for a thread the code under test left behind.
// The thread it starts is a worker thread like the library's (2 MiB stack),
// so the stack glibc keeps for reuse is no larger than a worker's.
#pragma once

#include "device/worker_thread.h"

namespace vantorel::test {

inline void start_sanitizer_helper_threads() {
  auto worker = start_worker_thread("vantorel-census", [] {});
  if (worker) worker->join();
}

}  // namespace vantorel::test
