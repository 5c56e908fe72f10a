/*
 * Counts the process's threads and open descriptors by listing /proc/self/task and /proc/self/fd,
 * and compares them with a snapshot. LeakCheck records the library thread count and the descriptor
 * set when it is constructed. nothing_left first polls until the library thread count is back to
 * at most that number. Once that holds, it checks a single time that every open descriptor was
 * already in the snapshot.
 */
#include "support/leak_check.h"

#include <dirent.h>

#include <cstdlib>
#include <fstream>

namespace vantorel::test {
namespace {

// The numeric entries of a /proc directory; `skip` is the descriptor of the
// listing itself.
std::vector<int> numeric_entries(const char* path, bool skip_own) {
  std::vector<int> entries;
  DIR* dir = ::opendir(path);
  if (dir == nullptr) return entries;
  // The listing holds a descriptor of its own while it runs, so listing /proc/self/fd would always
  // report it; with skip_own that descriptor is left out.
  const int own = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    // Entries whose name does not start with a digit, such as "." and "..", are skipped.
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const int value = std::atoi(entry->d_name);
    if (skip_own && value == own) continue;
    entries.push_back(value);
  }
  ::closedir(dir);
  return entries;
}

}  // namespace

std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  for (int tid : numeric_entries("/proc/self/task", false)) {
    std::ifstream comm("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string name;
    if (std::getline(comm, name)) names.push_back(name);
  }
  return names;
}

int threads_named(std::string_view name) {
  // comm holds only the first 15 characters of a thread name, so a longer `name` is cut the same
  // way; otherwise it could never match.
  const std::string_view kept = name.substr(0, 15);
  int count = 0;
  for (const std::string& n : thread_names()) count += n == kept ? 1 : 0;
  return count;
}

int library_threads() {
  int count = 0;
  for (const std::string& n : thread_names()) count += n.starts_with("vantorel-") ? 1 : 0;
  return count;
}

std::set<int> open_fds() {
  const std::vector<int> fds = numeric_entries("/proc/self/fd", true);
  return {fds.begin(), fds.end()};
}

testing::AssertionResult no_thread_named(std::string_view name, std::chrono::milliseconds limit) {
  if (eventually([&] { return threads_named(name) == 0; }, limit)) {
    return testing::AssertionSuccess();
  }
  // The count is taken again here, so it can differ from the count the last poll saw.
  return testing::AssertionFailure() << threads_named(name) << " thread(s) named \""
                                     << name.substr(0, 15) << "\" remain";
}

LeakCheck::LeakCheck() : threads_(library_threads()), fds_(open_fds()) {}

testing::AssertionResult LeakCheck::nothing_left(std::chrono::milliseconds limit) const {
  // Threads only need to drop to at most the earlier count; fewer library threads than before is
  // not a failure.
  if (!eventually([&] { return library_threads() <= threads_; }, limit)) {
    return testing::AssertionFailure()
           << library_threads() << " library threads, " << threads_ << " before";
  }
  const std::set<int> now = open_fds();
  // Descriptors are not polled. The set is ordered, so the lowest new descriptor is the one
  // reported, and descriptors closed since the snapshot are ignored.
  for (int fd : now) {
    if (!fds_.contains(fd)) return testing::AssertionFailure() << "descriptor " << fd << " left open";
  }
  return testing::AssertionSuccess();
}

}  // namespace vantorel::test
