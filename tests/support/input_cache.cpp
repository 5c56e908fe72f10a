/*
 * Makes each cached input once per run. cached_entry hashes a recipe into a file name in the
 * shared folder and returns the entry if it exists. Otherwise it takes a per-key flock, checks
 * again, has the maker write a scratch path and renames that into place. ffmpeg_made and
 * file_recipe build recipes from the ffmpeg version, arguments and file hashes.
 */
#include "support/input_cache.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/ffmpeg.h"

namespace vantorel::test {
namespace {

namespace fs = std::filesystem;

// The run's folder from VANTOREL_TEST_INPUTS, else one of this process.
const fs::path& cache_folder() {
  // A function-local static, so the folder is chosen once and thread-safely. create_directories
  // without an error_code throws if it fails.
  static const fs::path folder = [] {
    const char* named = std::getenv("VANTOREL_TEST_INPUTS");
    if (named == nullptr || *named == '\0') {
      // Lives until the process exits, giving every entry of a hand-started process one private
      // folder.
      static TempDir own;
      return own.path();
    }
    fs::path path(named);
    fs::create_directories(path);
    return path;
  }();
  return folder;
}

// Holds an exclusive lock on a file for as long as it lives.
class FileLock {
 public:
  explicit FileLock(const fs::path& path)
      : fd_(::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600)) {
    if (fd_ < 0) return;
    // flock is retried when a signal interrupts the wait. Any other error closes the descriptor
    // and leaves fd_ at -1, so held() reports false.
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        ::close(fd_);
        fd_ = -1;
        return;
      }
    }
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_;
};

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::expected<fs::path, std::string> cached_entry(std::string_view recipe,
                                                  std::string_view extension,
                                                  const MakeEntry& make) {
  const fs::path& folder = cache_folder();
  // Equal recipes give equal keys, and so the same entry, across every process of the run.
  const std::string key = md5_hex(as_bytes(recipe));
  const fs::path entry = folder / (key + std::string(extension));
  std::error_code error;
  // A fast path without the lock. An error while checking counts as absent and falls through to
  // the locked path.
  if (fs::exists(entry, error)) return entry;

  const FileLock lock(folder / (key + ".lock"));
  if (!lock.held()) return std::unexpected("cannot lock " + (folder / key).string() + ": " +
                                           std::strerror(errno));
  // Checked again under the lock, because another process may have finished the entry while this
  // one waited.
  if (fs::exists(entry, error)) return entry;  // made while this process waited
  const fs::path scratch = folder / (key + ".partial" + std::string(extension));
  fs::remove_all(scratch, error);  // left by a process that died making it
  // On failure the partial scratch output is removed, so a later attempt starts clean.
  if (auto made = make(scratch); !made) {
    fs::remove_all(scratch, error);
    return std::unexpected(made.error());
  }
  // A rename within one folder replaces the name atomically on POSIX, so the unlocked exists check
  // sees either no entry or a complete one.
  fs::rename(scratch, entry, error);
  if (error) return std::unexpected("cannot rename " + scratch.string() + ": " + error.message());
  return entry;
}

const std::string& ffmpeg_version() {
  static const std::string version = [] {
    const std::vector<std::string> args{"-version"};
    auto ran = run_tool("ffmpeg", args);
    // When ffmpeg cannot run, the version is an empty string, and recipes then hold only the
    // arguments.
    return ran ? ran->out : std::string();
  }();
  return version;
}

std::expected<fs::path, std::string> ffmpeg_made(std::span<const std::string> args,
                                                 std::string_view extension) {
  // The ffmpeg version leads the recipe, so a different ffmpeg build makes different keys for the
  // same arguments.
  std::string recipe = ffmpeg_version();
  for (const auto& arg : args) recipe += "\n" + arg;
  return cached_entry(recipe, extension,
                      [&](const fs::path& output) -> std::expected<void, std::string> {
                        std::vector<std::string> all(args.begin(), args.end());
                        // The output path goes last, after the recipe's arguments.
                        all.push_back(output.string());
                        if (auto ran = run_ffmpeg(all); !ran) return std::unexpected(ran.error());
                        return {};
                      });
}

std::expected<std::string, std::string> file_recipe(const fs::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  // The extension is kept next to the content hash because two files with equal bytes but
  // different extensions may be read as different formats.
  return md5_hex(*bytes) + path.extension().string();
}

}  // namespace vantorel::test
