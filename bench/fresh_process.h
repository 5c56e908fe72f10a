// What the fresh-process measurements share: the process's own clocks and
// counters, warming a file into the page cache, and running a program as a
// child whose standard output is captured, whose address space may be
// limited, and whose resource use comes back from wait4. Plain POSIX: the
// program that drives libavformat includes it too, without the library.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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
  // "exit N" or "signal N (SIGNAME)" for a child that did not succeed.
  std::string failure() const {
    if (WIFSIGNALED(status)) {
      const int signal = WTERMSIG(status);
      const char* name = sigabbrev_np(signal);
      return "signal " + std::to_string(signal) + (name ? " (SIG" + std::string(name) + ")" : "");
    }
    return "exit " + std::to_string(WEXITSTATUS(status));
  }
  long peak_rss_kib() const { return usage.ru_maxrss; }
  // Its processor time, user and system, over its whole life.
  double seconds() const {
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  }
};

// Runs ARGV (the program's path first) in a fresh process with its standard
// output captured and its standard error passed through; nothing when it
// cannot be started. With ADDRESS_SPACE (bytes) the child's RLIMIT_AS, soft
// and hard, is set to it before the program starts, so that a program whose
// memory runs away fails its allocations there instead of taking the
// machine's memory.
//
// The child is forked, not spawned, to set the limit between fork and exec;
// the benchmark drivers have one thread, so the child may do so. Its
// ru_maxrss is the program's own: the parent's resident set does not count
// in it.
inline std::optional<Child> run_child(const std::vector<std::string>& argv,
                                      rlim_t address_space = RLIM_INFINITY) {
  std::vector<char*> pointers;
  for (const std::string& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);
  // OUT carries the child's standard output; STARTED stays empty when the
  // exec succeeds (it closes on exec) and receives errno when it does not.
  int out[2];
  int started[2];
  if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  if (pipe2(started, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return std::nullopt;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    const rlimit limit{address_space, address_space};
    if (dup2(out[1], STDOUT_FILENO) >= 0 &&
        (address_space == RLIM_INFINITY || setrlimit(RLIMIT_AS, &limit) == 0)) {
      execve(pointers[0], pointers.data(), environ);
    }
    const int error = errno;
    (void)!write(started[1], &error, sizeof error);
    _exit(127);
  }
  close(out[1]);
  close(started[1]);
  int exec_error = 0;
  const bool exec_failed =
      pid > 0 && read(started[0], &exec_error, sizeof exec_error) == ssize_t(sizeof exec_error);
  close(started[0]);
  Child child;
  char buffer[4096];
  ssize_t n = 0;
  while (pid > 0 && !exec_failed && (n = read(out[0], buffer, sizeof buffer)) > 0) {
    child.output.append(buffer, std::size_t(n));
  }
  close(out[0]);
  if (pid <= 0 || wait4(pid, &child.status, 0, &child.usage) != pid || exec_failed) {
    return std::nullopt;
  }
  return child;
}

}  // namespace vantorel::bench
