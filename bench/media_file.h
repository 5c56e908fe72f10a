// Media files for the benchmarks, made once with ffmpeg and kept in $TMPDIR
// (or /tmp) under vantorel-bench/, named after what they hold, so later runs
// reuse them. ffprobe counts their packets, which every pass must hand out.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace vantorel::bench {

namespace fs = std::filesystem;

// A media file in memory and the number of packets ffprobe finds in it, or
// why it could not be had.
struct MediaFile {
  std::vector<uint8_t> bytes;
  size_t packets = 0;
  std::string error;
};

inline fs::path cache_dir() {
  const char* tmp = std::getenv("TMPDIR");
  return fs::path(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") / "vantorel-bench";
}

inline bool tools_present() {
  static const bool present = std::system("ffmpeg -version >/dev/null 2>&1") == 0 &&
                              std::system("ffprobe -version >/dev/null 2>&1") == 0;
  return present;
}

// Runs COMMAND with its output going to a fresh name next to PATH and moves
// the result to PATH, so that an interrupted run leaves no partial file
// behind under the final name. COMMAND holds "%s" where the output name goes.
inline bool make_file(const fs::path& path, const std::string& command) {
  if (fs::exists(path) && fs::file_size(path) > 0) return true;
  fs::create_directories(path.parent_path());
  const fs::path temporary =
      path.string() + ".part" + std::to_string(::getpid()) + path.extension().string();
  std::string line = command;
  const std::size_t at = line.find("%s");
  if (at == std::string::npos) return false;
  std::string quoted(1, '\'');
  quoted += temporary.string();
  quoted += '\'';
  line.replace(at, 2, quoted);
  line += " >/dev/null 2>&1";
  std::fprintf(stderr, "vantorel bench: making %s\n", path.c_str());
  if (std::system(line.c_str()) != 0) {
    fs::remove(temporary);
    return false;
  }
  fs::rename(temporary, path);
  return true;
}

// The packets of every stream as ffprobe counts them; 0 on failure. Each
// stream counts once: ffprobe lists a program's streams again (MPEG-TS).
inline size_t ffprobe_packets(const fs::path& path) {
  const std::string command =
      "ffprobe -v error -count_packets -show_entries stream=index,nb_read_packets "
      "-of csv=p=0 '" +
      path.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return 0;
  std::map<unsigned, unsigned long long> streams;
  char line[256];
  unsigned index = 0;
  unsigned long long count = 0;
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    if (std::sscanf(line, "%u,%llu", &index, &count) == 2) streams[index] = count;
  }
  size_t total = 0;
  for (const auto& [stream, packets] : streams) total += packets;
  return ::pclose(pipe) == 0 ? total : 0;
}

// Makes PATH with COMMAND when it is missing and counts its packets; the
// bytes are read in only when `read` is set.
inline MediaFile load(const fs::path& path, const std::string& command, bool read = true) {
  MediaFile file;
  if (!tools_present()) {
    file.error = "ffmpeg and ffprobe are needed to make the input";
    return file;
  }
  if (!make_file(path, command)) {
    file.error = "ffmpeg failed to make " + path.string();
    return file;
  }
  file.packets = ffprobe_packets(path);
  if (file.packets == 0) {
    file.error = "ffprobe found no packets in " + path.string();
    return file;
  }
  if (!read) return file;
  std::ifstream in(path, std::ios::binary);
  file.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (file.bytes.empty()) file.error = "cannot read " + path.string();
  return file;
}

}  // namespace vantorel::bench
