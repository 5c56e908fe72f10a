// Throughput of the MPEG-TS muxer through the C functions, one stream per
// run, every handed-out buffer freed at once:
//
//   Video   1000 access units of 100 KB (about 100 MB), a random-access one
//           every 30th and the PAT and PMT before it, each with a DTS;
//   Audio   2^18 access units of 300 bytes (two transport packets each),
//           which measures the cost per call.
//
// The muxer does not look into payloads, so their bytes are a plain
// pattern, the same for every access unit. Besides bytes per second each run
// reports the transport packets written per second (ts_packets). A memcpy
// of as many payload bytes in 64 KiB chunks runs beside them as a yardstick.
#include <benchmark/benchmark.h>
#include <vantorel/container.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "mux_loop.h"
#include "yardstick.h"

namespace {

using vantorel::bench::MuxResult;
using vantorel::bench::succeeded;
using vantorel::bench::take;

constexpr uint16_t kPmtPid = 0x1000;
constexpr uint16_t kPid = 0x100;
constexpr size_t kTsPacket = 188;

struct Stream {
  vantorel_codec codec;
  size_t unit_size;
  size_t units;
  size_t random_access_interval;
  bool with_dts;
  std::vector<uint8_t> payload;

  size_t payload_bytes() const { return unit_size * units; }
};

Stream make_stream(bool video) {
  Stream s = video ? Stream{VANTOREL_CODEC_H264, 100'000, 1000, 30, true, {}}
                   : Stream{VANTOREL_CODEC_AAC, 300, size_t{1} << 18, 1, false, {}};
  s.payload = vantorel::bench::pattern_payload(s.unit_size);
  return s;
}

const Stream& video_stream() {
  static const Stream stream = make_stream(true);
  return stream;
}

const Stream& audio_stream() {
  static const Stream stream = make_stream(false);
  return stream;
}

MuxResult mux_once(const Stream& stream) {
  MuxResult result;
  vantorel_ts_stream entry{};
  entry.pid = kPid;
  entry.codec = stream.codec;
  vantorel_ts_muxer* muxer = vantorel_ts_muxer_create(1, kPmtPid, &entry, 1);
  if (muxer == nullptr) {
    result.error = "vantorel_ts_muxer_create gave NULL";
    return result;
  }
  uint8_t* data = nullptr;
  size_t length = 0;
  for (size_t i = 0; i < stream.units && result.error.empty(); ++i) {
    const bool random_access = i % stream.random_access_interval == 0;
    if (random_access && stream.random_access_interval > 1) {
      if (!succeeded(vantorel_ts_muxer_write_pat_pmt(muxer, &data, &length), "write_pat_pmt",
                     result)) {
        break;
      }
      take(data, length, result);
    }
    const uint64_t dts = i * 3000;
    const auto status = vantorel_ts_muxer_write_access_unit(
        muxer, kPid, stream.payload.data(), stream.payload.size(), dts + 6000, stream.with_dts, dts,
        random_access, &data, &length);
    if (!succeeded(status, "write_access_unit", result)) break;
    take(data, length, result);
  }
  vantorel_ts_muxer_close(muxer);
  return result;
}

void run_mux(benchmark::State& state, const Stream& stream) {
  const std::optional<MuxResult> last = vantorel::bench::run_mux_passes(
      state, stream.payload_bytes(), stream.units, [&] { return mux_once(stream); });
  if (!last) return;
  state.counters["ts_packets"] =
      benchmark::Counter(static_cast<double>(state.iterations() * (last->output_bytes / kTsPacket)),
                         benchmark::Counter::kIsRate);
}

void BM_TsMuxVideo(benchmark::State& state) { run_mux(state, video_stream()); }
BENCHMARK(BM_TsMuxVideo)->Unit(benchmark::kMillisecond);

void BM_TsMuxAudio(benchmark::State& state) { run_mux(state, audio_stream()); }
BENCHMARK(BM_TsMuxAudio)->Unit(benchmark::kMillisecond);

void BM_TsMuxMemcpyYardstick64KiB(benchmark::State& state) {
  std::vector<uint8_t> bytes(video_stream().payload_bytes(), 0x5A);
  vantorel::bench::memcpy_yardstick(state, bytes);
}
BENCHMARK(BM_TsMuxMemcpyYardstick64KiB)->Unit(benchmark::kMillisecond);

}  // namespace
