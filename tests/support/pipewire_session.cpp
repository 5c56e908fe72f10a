/*
 * Runs a private PipeWire session for tests inside a temporary folder. start writes a config
 * drop-in, then brings up a session bus, the pipewire daemon and optionally wireplumber, waiting
 * after each for the socket or state it creates. Every child gets only the environment built in
 * empty, which points HOME and the XDG and PipeWire directories into the folder. All children
 * write their output to one shared session.log, which log and lost_cycles read. Daemon pids are
 * kept in start order; the destructor stops them in reverse, and kill_server removes only the
 * pipewire one.
 */
#include "support/pipewire_session.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>

#include "support/ffmpeg.h"

namespace vantorel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

template <class Condition>
bool poll_until(Condition&& condition, std::chrono::milliseconds limit) {
  // The condition is tried before any sleep, so one that already holds returns at once; false
  // comes only after the condition has failed at or past the deadline.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

std::string drop_in(const PipewireSessionOptions& options) {
  std::ostringstream text;
  // The rate, the allowed rates and all three quantum settings are pinned to single values, so the
  // graph cannot change rate or buffer size during a test.
  text << "context.properties = {\n"
       << "  default.clock.rate = " << options.rate << "\n"
       << "  default.clock.allowed-rates = [ " << options.rate << " ]\n"
       << "  default.clock.quantum = " << options.quantum << "\n"
       << "  default.clock.min-quantum = " << options.quantum << "\n"
       << "  default.clock.max-quantum = " << options.quantum << "\n"
       << "}\n"
       << "context.objects = [\n"
       << "  { factory = adapter args = {\n"
       << "      factory.name = support.null-audio-sink\n"
       << "      node.name = \"test-mic\"\n"
       << "      media.class = \"Audio/Source/Virtual\"\n"
       << "      audio.rate = " << options.rate << "\n"
       << "      audio.position = [";
  // Positions {"FL", "FR"} produce "audio.position = [ FL FR ]".
  for (const auto& position : options.positions) text << " " << position;
  text << " ] } }\n]\n";
  return text.str();
}

}  // namespace

bool wait_for_process(pid_t pid, std::chrono::milliseconds limit) {
  int status = 0;
  // waitpid with WNOHANG returns the pid only once the child has ended, and that call also reaps
  // it.
  const bool ended = poll_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit);
  // On timeout the child is killed and reaped with a blocking wait, so no zombie is left, and the
  // result is false.
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return false;
  }
  // The result is true only for a normal exit with status 0; a death by signal counts as failure.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::unique_ptr<PipewireSession> PipewireSession::empty(std::string& /*why*/) {
  std::unique_ptr<PipewireSession> session(new PipewireSession());
  // The folder is created first, since every path below and every path in the environment lives
  // inside it.
  session->folder_ = std::make_unique<TempDir>();
  const fs::path root = session->folder();
  for (const char* sub : {"runtime", "config/pipewire/pipewire.conf.d", "state", "data"}) {
    fs::create_directories(root / sub);
  }
  // The runtime directory is limited to its owner.
  fs::permissions(root / "runtime", fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  // This list is the whole environment of every spawned child, so nothing else from the test
  // process's environment is passed on. The bus address names the same socket that start tells
  // dbus-daemon to listen on.
  session->env_ = {
      "PATH=" + std::string(path != nullptr ? path : "/usr/bin:/bin"),
      "HOME=" + (root / "data").string(),
      "XDG_RUNTIME_DIR=" + (root / "runtime").string(),
      "PIPEWIRE_RUNTIME_DIR=" + (root / "runtime").string(),
      "XDG_CONFIG_HOME=" + (root / "config").string(),
      "XDG_STATE_HOME=" + (root / "state").string(),
      "XDG_DATA_HOME=" + (root / "data").string(),
      "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (root / "runtime" / "bus").string(),
  };
  return session;
}

std::unique_ptr<PipewireSession> PipewireSession::start(const PipewireSessionOptions& options,
                                                        std::string& why) {
  auto session = empty(why);
  // Returning nullptr from here on destroys the session, and its destructor stops any daemon
  // already spawned.
  if (!session) return nullptr;
  const fs::path root = session->folder();
  // The drop-in is written before any daemon is spawned, so it is already in the config folder
  // when pipewire starts.
  std::ofstream(root / "config/pipewire/pipewire.conf.d/50-vantorel-test.conf") << drop_in(options);

  const fs::path bus = root / "runtime" / "bus";
  session->daemons_.push_back(
      session->spawn_daemon({"dbus-daemon", "--session", "--address=unix:path=" + bus.string(),
                             "--nofork", "--nopidfile"}));
  if (!poll_until([&] { return fs::exists(bus); }, 5s)) {
    why = "no session bus\n" + session->log();
    return nullptr;
  }
  // This is the index the pipewire pid is about to take, which kill_server uses to find it later.
  session->server_ = session->daemons_.size();
  // The node topic at debug level reports each graph cycle that did not
  // finish in time (lost_cycles()).
  session->daemons_.push_back(
      session->spawn_daemon({"env", std::string("PIPEWIRE_DEBUG=2,pw.node:4"), "pipewire"}));
  // The server is taken as ready once its pipewire-0 socket exists in the runtime directory.
  if (!poll_until([&] { return fs::exists(root / "runtime" / "pipewire-0"); }, 5s)) {
    why = "no pipewire-0 socket\n" + session->log();
    return nullptr;
  }
  if (options.session_manager) {
    session->daemons_.push_back(session->spawn_daemon({"wireplumber"}));
    // The session manager has set the default source once the "default"
    // metadata names one.
    const fs::path probe = root / "default-source";
    // The shell redirection captures pw-metadata's output in a file that is reread on each poll;
    // each try is limited to 2 s and the whole wait to 10 s.
    const std::string query = "pw-metadata 0 default.audio.source > " + probe.string();
    const bool ready = poll_until(
        [&] {
          if (!session->run({"sh", "-c", query}, 2s)) return false;
          const auto said = read_file(probe);
          return said &&
                 std::string(said->begin(), said->end()).find("test-mic") != std::string::npos;
        },
        10s);
    if (!ready) {
      why = "no default source\n" + session->log();
      return nullptr;
    }
  }
  return session;
}

PipewireSession::~PipewireSession() {
  // Reverse order stops wireplumber and pipewire before the bus they were started after. Pids of
  // -1, left by a failed spawn or by kill_server, are skipped.
  for (auto it = daemons_.rbegin(); it != daemons_.rend(); ++it) {
    if (*it <= 0) continue;
    ::kill(*it, SIGTERM);
    // Each daemon gets 3 s to exit after SIGTERM before wait_for_process kills it.
    wait_for_process(*it, 3s);
  }
}

void PipewireSession::kill_server() {
  if (server_ >= daemons_.size() || daemons_[server_] <= 0) return;
  // The slot is set to -1 so that the destructor and any second call leave this pid alone.
  const pid_t server = std::exchange(daemons_[server_], -1);
  ::kill(server, SIGKILL);
  wait_for_process(server, 3s);
}

// Points this process's own PipeWire clients at the session's runtime directory and drops any
// inherited PIPEWIRE_REMOTE; the change to the test process's environment outlasts the session.
void PipewireSession::use() const {
  ::setenv("PIPEWIRE_RUNTIME_DIR", (folder() / "runtime").c_str(), 1);
  ::unsetenv("PIPEWIRE_REMOTE");
}

// The pointers refer into env_, so the vector is valid only while the session lives; the trailing
// null ends the list, as posix_spawn requires.
std::vector<char*> PipewireSession::environment() const {
  std::vector<char*> env;
  for (const auto& entry : env_) env.push_back(const_cast<char*>(entry.c_str()));
  env.push_back(nullptr);
  return env;
}

pid_t PipewireSession::spawn(const std::vector<std::string>& argv) const {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const std::string log_path = (folder() / "session.log").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Children read from /dev/null and append both stdout and stderr to session.log, so the output
  // of all children interleaves in one file.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  auto env = environment();
  // A failed spawn returns -1, which callers treat as not started.
  if (::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

pid_t PipewireSession::spawn_daemon(std::vector<std::string> argv) const {
  // setpriv execs the daemon in the same process with a parent-death
  // signal: should the test process end without its teardown (a sanitizer
  // abort), the daemons end with it instead of outliving it.
  argv.insert(argv.begin(), {"setpriv", "--pdeathsig", "TERM", "--"});
  // argv is taken by value, so adding the setpriv prefix leaves the caller's vector untouched.
  return spawn(argv);
}

bool PipewireSession::run(const std::vector<std::string>& argv,
                          std::chrono::milliseconds limit) const {
  const pid_t pid = spawn(argv);
  // The result is true only when the program started and exited with status 0 within `limit`.
  return pid > 0 && wait_for_process(pid, limit);
}

pid_t PipewireSession::play_into_test_mic(const std::filesystem::path& wav,
                                          const std::vector<std::string>& positions,
                                          std::chrono::milliseconds& linking,
                                          std::string& why) const {
  static int players = 0;
  // The counter gives each player in the process its own node name, which the pw-link port names
  // below are built from.
  const std::string node = "vantorel-test-player-" + std::to_string(++players);
  const pid_t player =
      spawn({"pw-play", "--target", "0", "-P", "{ node.name = \"" + node + "\" }", wav.string()});
  if (player <= 0) {
    why = "pw-play did not start";
    return -1;
  }
  std::optional<std::chrono::steady_clock::time_point> first_link;
  for (const auto& position : positions) {
    // Each position links the player's output port to test-mic's matching input. Each link is
    // retried for up to 5 s, and each attempt is limited to 2 s.
    const std::vector<std::string> link = {"pw-link", node + ":output_" + position,
                                           "test-mic:input_" + position};
    // The player's ports appear a moment after it starts.
    if (!poll_until(
            [&] {
              const auto started = std::chrono::steady_clock::now();
              const bool linked = run(link, 2s);
              // This records when the first successful pw-link attempt began, not when it
              // finished.
              if (linked && !first_link) first_link = started;
              return linked;
            },
            5s)) {
      ::kill(player, SIGKILL);
      wait_for_process(player, 1s);
      why = "pw-link " + link[1] + " failed\n" + log();
      return -1;
    }
  }
  // The result is the time from the start of the first successful link to the end of the last one;
  // with no positions it is about zero.
  linking = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - first_link.value_or(std::chrono::steady_clock::now()));
  return player;
}

int PipewireSession::lost_cycles() const {
  const std::string text = log();
  int count = 0;
  // Searching again from at + 1 counts every occurrence in the log, which holds the output of all
  // daemons and children.
  for (auto at = text.find("graph not finished"); at != std::string::npos;
       at = text.find("graph not finished", at + 1)) {
    ++count;
  }
  return count;
}

std::string PipewireSession::log() const {
  const auto bytes = read_file(folder() / "session.log");
  // A missing or unreadable log gives an empty string, in which case lost_cycles reports 0.
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

}  // namespace vantorel::test
