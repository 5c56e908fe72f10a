/*
 * Runs a named pthread with a set stack size, and runs its body under trap_faults. The heap Start
 * record holds the name, the body and the fault flag. It is passed to the thread and owned by the
 * WorkerThread until join, which reports whether the body faulted.
 */
#include "device/worker_thread.h"

#include <sys/prctl.h>

#include <algorithm>
#include <utility>

#include "common/fault.h"

namespace vantorel {

namespace {

void* run_worker(void* argument) {
  auto* start = static_cast<WorkerThread::Start*>(argument);
  ::prctl(PR_SET_NAME, start->name.data(), 0, 0, 0);
  start->faulted = !trap_faults(start->name.data(), [&] {
    start->body();
    start->body = nullptr;  // captured state goes before the thread ends
  });
  // Covers a body that faulted before reaching its own reset, so captured state is freed either
  // way.
  start->body = nullptr;
  return nullptr;
}

}  // namespace

WorkerThread::WorkerThread(WorkerThread&& other) noexcept
    : thread_(other.thread_), start_(std::move(other.start_)) {}

WorkerThread& WorkerThread::operator=(WorkerThread&& other) noexcept {
  if (this != &other) {
    // The thread held before is joined first, so it is never left running without an owner.
    join();
    thread_ = other.thread_;
    start_ = std::move(other.start_);
  }
  return *this;
}

WorkerThread::~WorkerThread() { join(); }

WorkerEnd WorkerThread::join() noexcept {
  if (start_ == nullptr) return WorkerEnd::Finished;
  ::pthread_join(thread_, nullptr);
  // Read after pthread_join, which makes the worker's write to faulted visible here.
  const bool faulted = start_->faulted;
  start_.reset();
  return faulted ? WorkerEnd::Faulted : WorkerEnd::Finished;
}

DeviceResult<WorkerThread> start_worker_thread(std::string_view name,
                                               std::move_only_function<void()> body) {
  auto start = std::make_unique<WorkerThread::Start>();
  const std::size_t kept = std::min(name.size(), kThreadNameLength);
  std::copy_n(name.data(), kept, start->name.data());
  start->body = std::move(body);

  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) != 0) return std::unexpected(DeviceError::BackendFailure);
  int result = ::pthread_attr_setstacksize(&attributes, kWorkerStackSize);
  WorkerThread worker;
  if (result == 0) result = ::pthread_create(&worker.thread_, &attributes, run_worker, start.get());
  ::pthread_attr_destroy(&attributes);
  if (result != 0) return std::unexpected(DeviceError::BackendFailure);
  // Start is kept only once the thread runs; on any earlier failure the unique_ptr frees it.
  worker.start_ = std::move(start);
  return worker;
}

}  // namespace vantorel
