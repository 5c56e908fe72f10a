// The threads that capture objects and the hot-plug bridge run: a named
// thread with an explicit 2 MiB stack whose body can never end the process.
#pragma once

#include <pthread.h>

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "device/device_error.h"

namespace vantorel {

inline constexpr std::size_t kWorkerStackSize = std::size_t{2} << 20;

// Linux keeps this many characters of a thread name; longer names are cut.
inline constexpr std::size_t kThreadNameLength = 15;

enum class WorkerEnd {
  Finished,  // the body returned (or there was no thread)
  Faulted,   // an exception left the body; it was reported on standard error
};

// Owns a started thread until it is joined. Dropping a WorkerThread joins
// it: a thread is never detached.
class WorkerThread {
 public:
  WorkerThread() = default;
  WorkerThread(WorkerThread&& other) noexcept;
  WorkerThread& operator=(WorkerThread&& other) noexcept;
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;
  ~WorkerThread();

  bool joinable() const { return start_ != nullptr; }

  // Waits for the body to end. Answers Finished when there is no thread.
  WorkerEnd join() noexcept;

  // What the thread is handed: its name, its body, and how the body ended
  // (written by the thread, read after the join).
  struct Start {
    std::array<char, kThreadNameLength + 1> name{};
    std::move_only_function<void()> body;
    bool faulted = false;
  };

 private:
  friend DeviceResult<WorkerThread> start_worker_thread(std::string_view name,
                                                        std::move_only_function<void()> body);
  pthread_t thread_{};
  std::unique_ptr<Start> start_;
};

// Starts `body` on a new thread with a 2 MiB stack. The thread names itself
// with the first 15 characters of `name` (prctl, which truncates, where
// pthread_setname_np would refuse a longer name). Everything `body` captures
// is released on the thread as soon as the body ends. An exception leaving
// the body is reported on standard error and ends the thread normally; join
// then answers Faulted. A thread that cannot be started answers
// BackendFailure, and `body` is released unrun.
DeviceResult<WorkerThread> start_worker_thread(std::string_view name,
                                               std::move_only_function<void()> body);

}  // namespace vantorel
