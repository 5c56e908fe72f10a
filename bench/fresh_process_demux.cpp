// The library's demuxers as a C caller sees them: each run is a process of
// its own that reads a file in 64 KiB chunks, pushes every chunk, polls every
// packet and frees it, with nothing else in the process. The Google
// Benchmark programs keep their input and other memory on the heap, which
// hides what the allocator does to a process that only demuxes: this one
// reports it. demux_vs_libavformat runs the same loop beside libavformat's.
//
//   fresh_process_demux [--runs N] [mp4|webm FILE]...
//
// Without files it makes (once, kept beside the other benchmark inputs) and
// measures the Mp4LargePackets and WebmVp8 inputs of demux_inputs.h: about
// 100 MB each of 1280x720 video in packets near 140 KB (H.264 with AAC, the
// movie box first; VP8 with Opus).
//
// Each run prints the demux bandwidth (reading the file included), minor
// page faults per packet over the whole run and in steady state (after the
// first quarter of the file), and the ratio to a memcpy of the same bytes in
// 64 KiB chunks measured afterwards in the same process. Times are the
// process's processor time, which other work on the machine does not
// stretch. Reading, pushing and polling copy every byte three times, so a
// third is the ceiling.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "demux_inputs.h"
#include "file_demux.h"
#include "fresh_process.h"

namespace {

using namespace vantorel::bench;

// ---- The measured process ---------------------------------------------------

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
    const double start = process_seconds();
    for (std::size_t offset = 0; offset < bytes.size(); offset += kChunkSize) {
      std::memcpy(sink, bytes.data() + offset, std::min(kChunkSize, bytes.size() - offset));
      keep(sink);
    }
    best = std::min(best, process_seconds() - start);
  }
  return best;
}

// Where the steady state (after the first quarter of the file) begins: the
// totals then and the faults so far.
struct Steady {
  uint64_t from = 0;
  uint64_t bytes = 0;
  uint64_t packets = 0;
  long faults = 0;
};

int measure(const char* format, const char* file, uint64_t expected) {
  const int fd = open(file, O_RDONLY);
  if (fd < 0) {
    std::perror(file);
    return 1;
  }
  const off_t size = lseek(fd, 0, SEEK_END);
  lseek(fd, 0, SEEK_SET);
  Steady steady{uint64_t(size > 0 ? size : 0) / 4};
  auto mark_steady = [&](uint64_t bytes, uint64_t packets) {
    if (steady.bytes != 0 || bytes < steady.from) return;
    steady.bytes = bytes;
    steady.packets = packets;
    steady.faults = minor_faults();
  };
  const long faults_at_start = minor_faults();
  const double start = process_seconds();
  const LoopResult result = demux_file(format, fd, mark_steady);
  const double seconds = process_seconds() - start;
  const long faults = minor_faults() - faults_at_start;
  const long steady_faults = minor_faults() - steady.faults;
  const uint64_t steady_packets = result.packets - steady.packets;
  close(fd);
  if (!result.error.empty() || result.packets != expected || result.packets == 0) {
    std::fprintf(stderr, "%s: the demuxer failed (%s) or handed out %llu packets, not %llu\n", file,
                 result.error.c_str(), (unsigned long long)result.packets,
                 (unsigned long long)expected);
    return 1;
  }

  const double copy = memcpy_seconds(file);
  const double bytes = double(size);
  const double bandwidth = bytes / seconds;
  const double copy_bandwidth = copy > 0 ? bytes / copy : 0;
  std::printf(
      "  %7.1f MB %6llu packets  %6.2f GB/s  memcpy %6.2f GB/s  ratio %.3f  "
      "faults/packet %6.2f (steady %.2f)\n",
      bytes / 1e6, (unsigned long long)result.packets, bandwidth / 1e9, copy_bandwidth / 1e9,
      copy_bandwidth > 0 ? bandwidth / copy_bandwidth : 0, double(faults) / double(result.packets),
      steady_packets > 0 ? double(steady_faults) / double(steady_packets) : 0);
  return 0;
}

// ---- The driver -------------------------------------------------------------

// Runs `measure` in a process of its own and passes its figures on.
bool run_fresh(const Case& c) {
  const std::optional<Child> child = run_child(
      {"/proc/self/exe", "--measure", c.format, c.file.string(), std::to_string(c.packets)});
  if (!child) return false;
  std::fputs(child->output.c_str(), stdout);
  std::fflush(stdout);
  return child->succeeded();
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
  if (arg == argc) cases = {mp4_large_packets(), webm_vp8()};
  for (; arg < argc; arg += 2) {
    // Every run must hand out the packets ffprobe counts: frames, which the
    // MPEG-TS demuxer's packets (one per PES) need not be.
    if (!known_format(argv[arg]) || std::strcmp(argv[arg], "ts") == 0) return usage();
    Case c{argv[arg + 1], argv[arg], argv[arg + 1], {}, 0};
    c.packets = ffprobe_packets(c.file);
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
      if (!run_fresh(c)) {
        std::printf("  failed\n");
        ++failed;
        break;
      }
    }
  }
  return failed == 0 ? 0 : 1;
}
