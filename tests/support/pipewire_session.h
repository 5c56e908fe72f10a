// A private PipeWire session for tests: its own runtime, configuration and
// state folders (in a TempDir), its own D-Bus session bus, pipewire
// and, unless told otherwise, wireplumber, with a virtual microphone
// "test-mic" of the given rate and channel positions that is the default
// source. The test process is pointed at it through PIPEWIRE_RUNTIME_DIR,
// so nothing reaches the user's own session. Stopping it ends its processes
// by their ids and removes the folders.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/ffmpeg.h"

namespace vantorel::test {

struct PipewireSessionOptions {
  unsigned rate = 48000;
  std::vector<std::string> positions = {"FL", "FR"};
  unsigned quantum = 1024;  // fixed graph quantum: one buffer per quantum
  bool session_manager = true;
};

class PipewireSession {
 public:
  // Starts the session and waits (bounded) until its socket exists and,
  // with a session manager, a default source is set. Null, with the reason
  // and the processes' logs in `why`, when it does not come up.
  static std::unique_ptr<PipewireSession> start(const PipewireSessionOptions& options,
                                                std::string& why);
  // A runtime folder in which no server listens.
  static std::unique_ptr<PipewireSession> empty(std::string& why);
  ~PipewireSession();

  PipewireSession(const PipewireSession&) = delete;
  PipewireSession& operator=(const PipewireSession&) = delete;

  // Makes this process's PipeWire clients connect to this session.
  void use() const;

  // Kills the PipeWire server at once (SIGKILL, as a crash ends it) and
  // reaps it; the bus and the session manager are left to notice.
  void kill_server();

  const std::filesystem::path& folder() const { return folder_->path(); }

  // Starts a PipeWire tool (pw-play, pw-link) against this session; its
  // output goes to the session log.
  pid_t spawn(const std::vector<std::string>& argv) const;
  // Runs a tool to its end (at most `limit`; killed after) and answers
  // whether it exited with status 0.
  bool run(const std::vector<std::string>& argv,
           std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

  // Plays `wav` into the virtual microphone: pw-play, left unlinked, then
  // its outputs linked to test-mic's inputs, one per position (an unlinked
  // player waits, so nothing of the file is lost). The player starts with
  // its first link: `linking` is set to the time from the start of the first
  // link to the end of the last, so every position was linked before that
  // much of the file had played. Answers the player's id, or -1 with the
  // reason in `why`; wait_for_process ends it.
  pid_t play_into_test_mic(const std::filesystem::path& wav,
                           const std::vector<std::string>& positions,
                           std::chrono::milliseconds& linking, std::string& why) const;

  // The graph cycles the server has reported as not finished in time so far
  // (xruns, from its log): a cycle lost between two nodes, which no client
  // can make up for.
  int lost_cycles() const;

  // The session's process output so far, for failure messages.
  std::string log() const;

 private:
  PipewireSession() = default;
  std::vector<char*> environment() const;
  pid_t spawn_daemon(std::vector<std::string> argv) const;
  std::unique_ptr<TempDir> folder_;  // removed after the processes have ended
  std::vector<std::string> env_;
  std::vector<pid_t> daemons_;  // in start order; -1 once ended
  std::size_t server_ = 0;      // pipewire's place among them
};

// Waits up to `limit` for `pid` to end; kills it after that. Answers whether
// it exited with status 0 by itself.
bool wait_for_process(pid_t pid, std::chrono::milliseconds limit);

}  // namespace vantorel::test
