// The generic demuxer as a C caller sees it: each run is a process of its
// own that reads a file in 64 KiB chunks, pushes every chunk, polls every
// packet and frees it, with nothing else in the process. The Google
// Benchmark programs keep their input and other memory on the heap, which
// hides what the allocator does to a process that only demuxes: this one
// reports it.
//
//   fresh_process_demux [--runs N] [mp4|webm FILE]...
//
// Without files it makes (once, kept beside the other benchmark inputs) and
// measures:
//
//   Mp4LargePackets   about 100 MB of 1280x720 H.264 in packets near 140 KB
//                     with AAC, the movie box first;
//   WebmVp8           about 100 MB of 1280x720 VP8 in packets near 140 KB
//                     with Opus.
//
// Each run prints the demux bandwidth (reading the file included), minor
// page faults per packet over the whole run and in steady state (after the
// first quarter of the file), and the ratio to a memcpy of the same bytes in
// 64 KiB chunks measured afterwards in the same process. Times are the
// process's processor time, which other work on the machine does not
// stretch. Reading, pushing
// and polling copy every byte three times, so a third is the ceiling.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vantorel/container.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "media_file.h"

extern char** environ;

namespace {

using vantorel::bench::cache_dir;
using vantorel::bench::fs::path;

constexpr std::size_t kChunkSize = 64 * 1024;

// The process's own processor time: the process has one thread and reads
// from the page cache, so this is its wall time on an idle machine, and it
// stays so on a busy one.
double now_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// ---- The measured process ---------------------------------------------------

struct Counts {
  uint64_t bytes = 0;
  uint64_t packets = 0;
  long faults = 0;
};

bool drain(vantorel_demuxer* demuxer, uint64_t& packets) {
  for (;;) {
    vantorel_packet packet;
    bool ready = false;
    if (vantorel_demuxer_poll_packet(demuxer, &packet, &ready) != VANTOREL_CONTAINER_OK) {
      return false;
    }
    if (!ready) return true;
    asm volatile("" : : "r"(packet.data) : "memory");
    vantorel_packet_free(&packet);
    ++packets;
  }
}

// A plain memcpy of the file's bytes in the demuxer's chunks into one
// chunk-sized sink: the best of three passes, in seconds.
double memcpy_seconds(const char* file) {
  const int fd = open(file, O_RDONLY);
  if (fd < 0) return 0;
  const off_t size = lseek(fd, 0, SEEK_END);
  std::vector<uint8_t> bytes(std::size_t(size > 0 ? size : 0));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = pread(fd, bytes.data() + done, bytes.size() - done, off_t(done));
    if (n <= 0) break;
    done += std::size_t(n);
  }
  close(fd);
  if (done != bytes.size() || bytes.empty()) return 0;
  static uint8_t sink[kChunkSize];
  double best = 1e30;
  for (int pass = 0; pass < 3; ++pass) {
    const double start = now_seconds();
    for (std::size_t offset = 0; offset < bytes.size(); offset += kChunkSize) {
      std::memcpy(sink, bytes.data() + offset, std::min(kChunkSize, bytes.size() - offset));
      asm volatile("" : : "r"(sink) : "memory");
    }
    best = std::min(best, now_seconds() - start);
  }
  return best;
}

int measure(const char* format, const char* file, uint64_t expected) {
  static uint8_t chunk[kChunkSize];
  const int fd = open(file, O_RDONLY);
  if (fd < 0) {
    std::perror(file);
    return 1;
  }
  const off_t size = lseek(fd, 0, SEEK_END);
  lseek(fd, 0, SEEK_SET);
  const uint64_t steady_from = uint64_t(size > 0 ? size : 0) / 4;
  vantorel_demuxer* demuxer = vantorel_demuxer_create_for_format(std::strcmp(format, "webm") == 0
                                                                     ? VANTOREL_DEMUXER_FORMAT_WEBM
                                                                     : VANTOREL_DEMUXER_FORMAT_MP4);
  if (demuxer == nullptr) return 1;

  Counts total;
  Counts steady;
  bool ok = true;
  const long faults_at_start = minor_faults();
  const double start = now_seconds();
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    total.bytes += uint64_t(n);
    if (vantorel_demuxer_push_bytes(demuxer, chunk, std::size_t(n)) != VANTOREL_CONTAINER_OK ||
        !drain(demuxer, total.packets)) {
      ok = false;
      break;
    }
    if (steady.bytes == 0 && total.bytes >= steady_from) {
      steady.bytes = total.bytes;
      steady.packets = total.packets;
      steady.faults = minor_faults();
    }
  }
  const double seconds = now_seconds() - start;
  total.faults = minor_faults() - faults_at_start;
  steady.faults = minor_faults() - steady.faults;
  steady.packets = total.packets - steady.packets;
  vantorel_demuxer_close(demuxer);
  close(fd);
  if (!ok || total.packets != expected || total.packets == 0) {
    std::fprintf(stderr, "%s: the demuxer failed or handed out %llu packets, not %llu\n", file,
                 (unsigned long long)total.packets, (unsigned long long)expected);
    return 1;
  }

  const double copy = memcpy_seconds(file);
  const double bandwidth = double(total.bytes) / seconds;
  const double copy_bandwidth = copy > 0 ? double(total.bytes) / copy : 0;
  std::printf(
      "  %7.1f MB %6llu packets  %6.2f GB/s  memcpy %6.2f GB/s  ratio %.3f  "
      "faults/packet %6.2f (steady %.2f)\n",
      double(total.bytes) / 1e6, (unsigned long long)total.packets, bandwidth / 1e9,
      copy_bandwidth / 1e9, copy_bandwidth > 0 ? bandwidth / copy_bandwidth : 0,
      double(total.faults) / double(total.packets),
      steady.packets > 0 ? double(steady.faults) / double(steady.packets) : 0);
  std::fflush(stdout);
  return 0;
}

// ---- The driver -------------------------------------------------------------

struct Case {
  std::string name;
  std::string format;
  path file;
  std::string error;
  std::size_t packets = 0;
};

// A short noisy clip encoded once, looped by stream copy into a long file
// with an audio track, so that large packets cost seconds, not minutes.
// `loops` more copies of the clip follow the first; `audio` names the audio
// encoder and the muxer's options.
Case looped_case(const std::string& name, const std::string& format, const std::string& clip,
                 const std::string& encode, int loops, const std::string& audio,
                 const std::string& file) {
  Case c{name, format, cache_dir() / file, {}, 0};
  const path clip_path = cache_dir() / clip;
  const auto made = vantorel::bench::load(clip_path, encode, false);
  if (!made.error.empty()) {
    c.error = made.error;
    return c;
  }
  const std::string command = "ffmpeg -y -nostdin -stream_loop " + std::to_string(loops) + " -i '" +
                              clip_path.string() +
                              "' -f lavfi -i sine=frequency=440:sample_rate=48000 "
                              "-map 0:v -map 1:a -c:v copy " +
                              audio + " -shortest %s";
  const auto long_file = vantorel::bench::load(c.file, command, false);
  c.error = long_file.error;
  c.packets = long_file.packets;
  return c;
}

std::vector<Case> default_cases() {
  const std::string source =
      "ffmpeg -y -nostdin -f lavfi -i testsrc2=size=1280x720:rate=25 "
      "-vf noise=alls=12:allf=t -g 50 -pix_fmt yuv420p ";
  return {
      looped_case("Mp4LargePackets", "mp4", "h264_720p_noise_22M_4s.mp4",
                  source + "-t 4 -c:v libx264 -preset ultrafast -b:v 22M -maxrate 22M "
                           "-bufsize 44M %s",
                  7, "-c:a aac -b:a 128k -movflags +faststart",
                  "h264_720p_140KB_packets_aac_32s_faststart.mp4"),
      looped_case("WebmVp8", "webm", "vp8_720p_noise_28M_2s.webm",
                  source + "-t 2 -c:v libvpx -deadline realtime -cpu-used 8 -b:v 28M "
                           "-maxrate 28M -minrate 28M -bufsize 56M %s",
                  14, "-c:a libopus -b:a 96k", "vp8_720p_140KB_packets_opus_30s.webm"),
  };
}

// Runs `measure` in a process of its own; its figures go to stdout.
bool run_fresh(const char* self, const Case& c) {
  const std::string expected = std::to_string(c.packets);
  const std::string file = c.file.string();
  char* argv[] = {const_cast<char*>(self),
                  const_cast<char*>("--measure"),
                  const_cast<char*>(c.format.c_str()),
                  const_cast<char*>(file.c_str()),
                  const_cast<char*>(expected.c_str()),
                  nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Reads the file once so that every run finds it in the page cache.
void warm(const path& file) {
  const int fd = open(file.c_str(), O_RDONLY);
  if (fd < 0) return;
  static uint8_t chunk[1 << 20];
  while (read(fd, chunk, sizeof chunk) > 0) {
  }
  close(fd);
}

int usage() {
  std::fprintf(stderr, "usage: fresh_process_demux [--runs N] [mp4|webm FILE]...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--measure") == 0) {
    return measure(argv[2], argv[3], std::strtoull(argv[4], nullptr, 10));
  }
  int arg = 1;
  int runs = 3;
  if (arg + 1 < argc && std::strcmp(argv[arg], "--runs") == 0) {
    runs = std::max(1, std::atoi(argv[arg + 1]));
    arg += 2;
  }
  if ((argc - arg) % 2 != 0) return usage();
  std::vector<Case> cases;
  if (arg == argc) cases = default_cases();
  for (; arg < argc; arg += 2) {
    const std::string format = argv[arg];
    if (format != "mp4" && format != "webm") return usage();
    Case c{argv[arg + 1], format, argv[arg + 1], {}, 0};
    c.packets = vantorel::bench::ffprobe_packets(c.file);
    if (c.packets == 0) c.error = "ffprobe found no packets";
    cases.push_back(c);
  }

  int failed = 0;
  for (const Case& c : cases) {
    std::printf("%s (%s, fresh process, 64 KiB reads)\n", c.name.c_str(), c.file.c_str());
    std::fflush(stdout);
    if (!c.error.empty()) {
      std::printf("  skipped: %s\n", c.error.c_str());
      ++failed;
      continue;
    }
    warm(c.file);
    for (int i = 0; i < runs; ++i) {
      if (!run_fresh(argv[0], c)) {
        std::printf("  failed\n");
        ++failed;
        break;
      }
    }
  }
  return failed == 0 ? 0 : 1;
}
