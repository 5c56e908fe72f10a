// What the fresh-process measurements share: the process's own clocks and
// counters, warming a file into the page cache, and running a program as a
// child whose standard output is captured and whose resource use comes back
// from wait4. Plain POSIX: the program that drives libavformat includes it
// too, without the library.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace vantorel::bench {

// The process's own processor time: a one-thread process reading from the
// page cache spends its wall time on the processor when the machine is idle,
// and other work on a busy machine does not stretch this figure.
inline double process_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

inline long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// The process's peak resident set so far, in KiB.
inline long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Reads the file once so that every run finds it in the page cache.
inline void warm(const std::filesystem::path& file) {
  const int fd = open(file.c_str(), O_RDONLY);
  if (fd < 0) return;
  static uint8_t chunk[1 << 20];
  while (read(fd, chunk, sizeof chunk) > 0) {
  }
  close(fd);
}

// A program built beside the running one.
inline std::filesystem::path program_beside_this(const char* name) {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / name;
}

// A finished child: its standard output, how it ended and what it used.
struct Child {
  std::string output;
  int status = 0;
  rusage usage{};

  bool succeeded() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
  // "exit N" or "signal N" for a child that did not succeed.
  std::string failure() const {
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "exit " + std::to_string(WEXITSTATUS(status));
  }
  long peak_rss_kib() const { return usage.ru_maxrss; }
};

// Runs ARGV (the program's path first) in a fresh process with its standard
// output captured and its standard error passed through; nothing when it
// cannot be started.
inline std::optional<Child> run_child(const std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  for (const std::string& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  Child child;
  char buffer[4096];
  ssize_t n = 0;
  while (spawned == 0 && (n = read(out[0], buffer, sizeof buffer)) > 0) {
    child.output.append(buffer, std::size_t(n));
  }
  close(out[0]);
  if (spawned != 0 || wait4(pid, &child.status, 0, &child.usage) != pid) return std::nullopt;
  return child;
}

}  // namespace vantorel::bench
