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
#include <benchmark/benchmark.h>
#include <vantorel/container.h>

#include <filesystem>
#include <string>

#include "demux_loop.h"
#include "media_file.h"
#include "yardstick.h"

namespace {

using vantorel::bench::cache_dir;
using vantorel::bench::load;
using vantorel::bench::MediaFile;
namespace fs = std::filesystem;

const char kMovieSource[] =
    "ffmpeg -y -nostdin -f lavfi -i testsrc2=size=1280x720:rate=25 "
    "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 50 "
    "-c:v libx264 -preset ultrafast -b:v 20M -maxrate 20M -bufsize 40M -g 50 "
    "-pix_fmt yuv420p -c:a aac -b:a 128k ";

fs::path moov_first_path() { return cache_dir() / "h264_720p_20M_aac_50s_faststart.mp4"; }

const MediaFile& moov_first_file() {
  static const MediaFile file =
      load(moov_first_path(), std::string(kMovieSource) + "-movflags +faststart %s");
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
  static const MediaFile file =
      load(cache_dir() / "aac_32k_mono_24k_600s.m4a",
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

void BM_Mp4DemuxMoovFirst64KiB(benchmark::State& state) { run_demux(state, moov_first_file()); }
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

void BM_Mp4DemuxAudioOnly64KiB(benchmark::State& state) { run_demux(state, audio_only_file()); }
BENCHMARK(BM_Mp4DemuxAudioOnly64KiB)->Unit(benchmark::kMillisecond);

void BM_Mp4DemuxFragmented64KiB(benchmark::State& state) { run_demux(state, fragmented_file()); }
BENCHMARK(BM_Mp4DemuxFragmented64KiB)->Unit(benchmark::kMillisecond);

}  // namespace
