// Throughput of the generic demuxer on MP4 files made with ffmpeg, pushed in
// 64 KiB chunks through the C functions with every packet polled and freed:
//
//   MoovFirst   about 100 MB of 1280x720 H.264 at 20 Mbit/s (video packets
//               near 100 KB) with AAC, the movie box first;
//   AudioOnly   ten minutes of 24 kbit/s mono AAC in an .m4a (packets near
//               100 bytes), which measures the cost per packet;
//   Fragmented  the MoovFirst streams remuxed as fragments
//               (frag_keyframe+empty_moov).
//
// A plain memcpy of the MoovFirst bytes in the same chunks runs beside them as
// a yardstick, so the figures can be compared across machines by their ratio.
//
// The files are made once and kept in $TMPDIR (or /tmp) under
// vantorel-bench/, named after what they hold, so later runs reuse them.
// Every pass must hand out as many packets as ffprobe counts in the file.
// Without ffmpeg and ffprobe the benchmarks are skipped with an error.
#include <vantorel/container.h>

#include <benchmark/benchmark.h>

#include "demux_loop.h"
#include "yardstick.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A media file in memory and the number of packets ffprobe finds in it, or
// why it could not be had.
struct MediaFile {
  std::vector<uint8_t> bytes;
  size_t packets = 0;
  std::string error;
};

fs::path cache_dir() {
  const char* tmp = std::getenv("TMPDIR");
  return fs::path(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") /
         "vantorel-bench";
}

bool tools_present() {
  static const bool present =
      std::system("ffmpeg -version >/dev/null 2>&1") == 0 &&
      std::system("ffprobe -version >/dev/null 2>&1") == 0;
  return present;
}

// Runs COMMAND with its output going to OUTPUT (a fresh name next to PATH)
// and moves the result to PATH, so that an interrupted run leaves no partial
// file behind under the final name. COMMAND holds "%s" where the output name
// goes.
bool make_file(const fs::path& path, const std::string& command) {
  if (fs::exists(path) && fs::file_size(path) > 0) return true;
  fs::create_directories(path.parent_path());
  const fs::path temporary = path.string() + ".part" +
                             std::to_string(::getpid()) +
                             path.extension().string();
  std::string line = command;
  const std::size_t at = line.find("%s");
  if (at == std::string::npos) return false;
  std::string quoted(1, '\'');
  quoted += temporary.string();
  quoted += '\'';
  line.replace(at, 2, quoted);
  line += " >/dev/null 2>&1";
  std::fprintf(stderr, "mp4_demux_bench: making %s\n", path.c_str());
  if (std::system(line.c_str()) != 0) {
    fs::remove(temporary);
    return false;
  }
  fs::rename(temporary, path);
  return true;
}

// The packets of every stream as ffprobe counts them; 0 on failure.
size_t ffprobe_packets(const fs::path& path) {
  const std::string command =
      "ffprobe -v error -count_packets -show_entries stream=nb_read_packets "
      "-of csv=p=0 '" + path.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return 0;
  size_t total = 0;
  unsigned long long count = 0;
  while (std::fscanf(pipe, "%llu", &count) == 1) total += count;
  return ::pclose(pipe) == 0 ? total : 0;
}

MediaFile load(const fs::path& path, const std::string& command) {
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
  std::ifstream in(path, std::ios::binary);
  file.bytes.assign(std::istreambuf_iterator<char>(in),
                    std::istreambuf_iterator<char>());
  if (file.bytes.empty()) file.error = "cannot read " + path.string();
  return file;
}

const char kMovieSource[] =
    "ffmpeg -y -nostdin -f lavfi -i testsrc2=size=1280x720:rate=25 "
    "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 50 "
    "-c:v libx264 -preset ultrafast -b:v 20M -maxrate 20M -bufsize 40M -g 50 "
    "-pix_fmt yuv420p -c:a aac -b:a 128k ";

fs::path moov_first_path() {
  return cache_dir() / "h264_720p_20M_aac_50s_faststart.mp4";
}

const MediaFile& moov_first_file() {
  static const MediaFile file =
      load(moov_first_path(),
           std::string(kMovieSource) + "-movflags +faststart %s");
  return file;
}

const MediaFile& fragmented_file() {
  static const MediaFile file = [] {
    // Remuxed from the moov-first file, which must exist first.
    const MediaFile& source = moov_first_file();
    if (!source.error.empty()) return MediaFile{{}, 0, source.error};
    return load(cache_dir() / "h264_720p_20M_aac_50s_fragmented.mp4",
                "ffmpeg -y -nostdin -i '" + moov_first_path().string() +
                    "' -c copy -movflags frag_keyframe+empty_moov %s");
  }();
  return file;
}

const MediaFile& audio_only_file() {
  static const MediaFile file = load(
      cache_dir() / "aac_32k_mono_24k_600s.m4a",
      "ffmpeg -y -nostdin -f lavfi -i sine=frequency=440:sample_rate=32000 "
      "-f lavfi -i anoisesrc=sample_rate=32000:amplitude=0.1 "
      "-filter_complex amix=inputs=2 -t 600 -ac 1 -ar 32000 "
      "-c:a aac -b:a 24k %s");
  return file;
}

void run_demux(benchmark::State& state, const MediaFile& file) {
  if (!file.error.empty()) {
    state.SkipWithError(file.error.c_str());
    return;
  }
  static constexpr auto kDemuxer = vantorel::bench::generic_demuxer(vantorel_demuxer_create);
  if (!vantorel::bench::run_demux(state, kDemuxer, file.bytes, file.packets,
                                  "the demuxer failed or its packet count differs from "
                                  "ffprobe's")) {
    return;
  }
  state.counters["file_MB"] = static_cast<double>(file.bytes.size()) / 1e6;
  state.counters["packets"] = static_cast<double>(file.packets);
}

void BM_Mp4DemuxMoovFirst64KiB(benchmark::State& state) {
  run_demux(state, moov_first_file());
}
BENCHMARK(BM_Mp4DemuxMoovFirst64KiB)->Unit(benchmark::kMillisecond);

void BM_Mp4MemcpyYardstick64KiB(benchmark::State& state) {
  const MediaFile& file = moov_first_file();
  if (!file.error.empty()) {
    state.SkipWithError(file.error.c_str());
    return;
  }
  vantorel::bench::memcpy_yardstick(state, file.bytes);
}
BENCHMARK(BM_Mp4MemcpyYardstick64KiB)->Unit(benchmark::kMillisecond);

void BM_Mp4DemuxAudioOnly64KiB(benchmark::State& state) {
  run_demux(state, audio_only_file());
}
BENCHMARK(BM_Mp4DemuxAudioOnly64KiB)->Unit(benchmark::kMillisecond);

void BM_Mp4DemuxFragmented64KiB(benchmark::State& state) {
  run_demux(state, fragmented_file());
}
BENCHMARK(BM_Mp4DemuxFragmented64KiB)->Unit(benchmark::kMillisecond);

}  // namespace
