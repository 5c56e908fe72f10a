#include "device/worker_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>

#include "common/fault.h"
#include "support/leak_check.h"

namespace vantorel {
namespace {

using test::no_thread_named;
using test::threads_named;

// The thread names itself and its stack is the one asked for.
TEST(WorkerThread, RunsNamedWithTwoMebibyteStack) {
  struct Seen {
    std::string name;
    std::size_t stack = 0;
  };
  auto seen = std::make_shared<Seen>();
  auto worker = start_worker_thread("vantorel-pw-mic", [seen] {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    seen->name = name;
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &seen->stack);
    pthread_attr_destroy(&attributes);
  });
  ASSERT_TRUE(worker.has_value());
  EXPECT_EQ(worker->join(), WorkerEnd::Finished);
  EXPECT_EQ(seen->name, "vantorel-pw-mic");
  EXPECT_EQ(seen->stack, kWorkerStackSize);
  EXPECT_EQ(kWorkerStackSize, 2u * 1024 * 1024);
}

// Names longer than the kernel keeps show as their first 15 characters
// instead of leaving the thread with its parent's name.
TEST(WorkerThread, LongNamesAreTruncatedNotRefused) {
  for (const char* name : {"vantorel-v4l2-camera", "vantorel-device-hotplug-bridge"}) {
    SCOPED_TRACE(name);
    std::atomic<bool> running{false};
    std::atomic<bool> release{false};
    auto worker = start_worker_thread(name, [&] {
      running = true;
      while (!release) std::this_thread::yield();
    });
    ASSERT_TRUE(worker.has_value());
    ASSERT_TRUE(test::eventually([&] { return running.load(); }));
    EXPECT_TRUE(test::eventually([&] { return threads_named(name) == 1; }));
    EXPECT_EQ(threads_named(std::string(name).substr(0, 15)), 1);
    release = true;
    EXPECT_EQ(worker->join(), WorkerEnd::Finished);
    EXPECT_TRUE(no_thread_named(name));
  }
}

// An exception leaving the body must not end the process: it is reported,
// the thread ends normally, and join tells the owner.
TEST(WorkerThread, ExceptionLeavingTheBodyIsReportedAtJoin) {
  struct Case {
    const char* name;
    void (*raise)();
  };
  const Case cases[] = {
      {"fault", [] { raise_fault("worker invariant"); }},
      {"standard exception", [] { throw std::runtime_error("worker failed"); }},
      {"anything else", [] { throw 7; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    auto worker = start_worker_thread("vantorel-test-w", c.raise);
    ASSERT_TRUE(worker.has_value());
    EXPECT_EQ(worker->join(), WorkerEnd::Faulted);
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("vantorel: fault"), std::string::npos) << report;
    EXPECT_TRUE(no_thread_named("vantorel-test-w"));
  }
}

// What the body captured is released on the thread when the body ends, not
// when the owner joins: a worker's ready sender closes as the worker ends.
TEST(WorkerThread, CapturedStateIsReleasedWhenTheBodyEnds) {
  for (bool faulting : {false, true}) {
    SCOPED_TRACE(faulting);
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    testing::internal::CaptureStderr();
    auto worker = start_worker_thread("vantorel-test-w", [token = std::move(token), faulting] {
      if (faulting) throw std::runtime_error("worker failed");
    });
    ASSERT_TRUE(worker.has_value());
    EXPECT_TRUE(test::eventually([&] { return watch.expired(); }));
    worker->join();
    testing::internal::GetCapturedStderr();
  }
}

// Dropping the owner joins; a default or joined owner has nothing to join.
TEST(WorkerThread, DroppingTheOwnerJoins) {
  test::LeakCheck leaks;
  std::atomic<int> ran{0};
  {
    auto worker = start_worker_thread("vantorel-test-w", [&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ++ran;
    });
    ASSERT_TRUE(worker.has_value());
    WorkerThread moved = std::move(*worker);
    EXPECT_FALSE(worker->joinable());
    EXPECT_TRUE(moved.joinable());
  }
  EXPECT_EQ(ran.load(), 1);
  EXPECT_TRUE(leaks.nothing_left());
  WorkerThread none;
  EXPECT_EQ(none.join(), WorkerEnd::Finished);
}

}  // namespace
}  // namespace vantorel
