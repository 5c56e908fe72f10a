// Throughput of the generic muxer writing WebM through the C functions, one
// track per run, with the output polled after every push and every
// handed-out buffer freed at once:
//
//   Vp9     about 100 MB of video packets of 100 KB each at 30 frames a
//           second, a keyframe every 30th, each with its duration (so each
//           is written as a BlockGroup);
//   Opus    2^20 packets of 100 bytes at 20 ms (SimpleBlocks), which
//           measures the cost per packet.
//
// The WebM writer does not look into payloads, so their bytes are a plain
// pattern, the same bytes for every packet (so reading them stays in cache
// and the figures are the writer's own cost). A memcpy of as many bytes in
// 64 KiB chunks runs beside them as a yardstick. Every run reports the
// largest buffer one poll handed out (peak_poll_MB): with a poll after every
// push it stays near one Cluster.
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
using vantorel::bench::poll;
using vantorel::bench::succeeded;

struct Stream {
  bool video;
  vantorel_codec codec;
  size_t packet_size;
  size_t packets;
  size_t keyframe_interval;  // 1: every packet
  uint32_t time_base_den;
  int64_t ticks_per_packet;
  std::vector<uint8_t> payload;  // one packet's bytes, pushed every time

  size_t payload_bytes() const { return packet_size * packets; }
};

Stream make_stream(bool video) {
  Stream s = video ? Stream{true, VANTOREL_CODEC_VP9, 100'000, 1000, 30, 90000, 3000, {}}
                   : Stream{false, VANTOREL_CODEC_OPUS, 100, size_t{1} << 20, 1, 48000, 960, {}};
  s.payload = vantorel::bench::pattern_payload(s.packet_size);
  return s;
}

const Stream& vp9_stream() {
  static const Stream stream = make_stream(true);
  return stream;
}

const Stream& opus_stream() {
  static const Stream stream = make_stream(false);
  return stream;
}

void push_all(vantorel_muxer* muxer, const Stream& stream, MuxResult& result) {
  vantorel_track_config config{};
  config.track_id = 1;
  config.codec = stream.codec;
  config.time_base_num = 1;
  config.time_base_den = stream.time_base_den;
  if (stream.video) {
    config.format.video.width = 1920;
    config.format.video.height = 1080;
  } else {
    config.format.audio.sample_rate = 48000;
    config.format.audio.channels = 2;
  }
  const auto added = stream.video ? vantorel_muxer_add_video_track(muxer, &config)
                                  : vantorel_muxer_add_audio_track(muxer, &config);
  if (!succeeded(added, "add track", result) ||
      !succeeded(vantorel_muxer_begin(muxer), "begin", result)) {
    return;
  }
  vantorel_packet packet{};
  packet.track_id = 1;
  packet.duration = stream.ticks_per_packet;
  // The muxer copies the payload; it never writes through this pointer.
  packet.data = const_cast<uint8_t*>(stream.payload.data());
  packet.size = stream.payload.size();
  for (size_t i = 0; i < stream.packets; ++i) {
    packet.pts = packet.dts = static_cast<int64_t>(i) * stream.ticks_per_packet;
    packet.keyframe = i % stream.keyframe_interval == 0 ? 1 : 0;
    if (!succeeded(vantorel_muxer_push_packet(muxer, &packet), "push", result)) return;
    poll(muxer, result);
  }
  if (succeeded(vantorel_muxer_flush(muxer), "flush", result)) poll(muxer, result);
}

MuxResult mux_once(const Stream& stream) {
  MuxResult result;
  vantorel_muxer* muxer = vantorel_muxer_create_for_format(VANTOREL_MUXER_FORMAT_WEBM);
  if (muxer == nullptr) {
    result.error = "vantorel_muxer_create_for_format gave NULL";
    return result;
  }
  push_all(muxer, stream, result);
  vantorel_muxer_close(muxer);
  if (result.error.empty() && result.output_bytes < stream.payload_bytes()) {
    result.error = "the muxer wrote fewer bytes than it was given";
  }
  return result;
}

void run_mux(benchmark::State& state, const Stream& stream) {
  const std::optional<MuxResult> last = vantorel::bench::run_mux_passes(
      state, stream.payload_bytes(), stream.packets, [&] { return mux_once(stream); });
  if (last) state.counters["peak_poll_MB"] = static_cast<double>(last->peak_poll) / 1e6;
}

void BM_WebmMuxVp9(benchmark::State& state) { run_mux(state, vp9_stream()); }
BENCHMARK(BM_WebmMuxVp9)->Unit(benchmark::kMillisecond);

void BM_WebmMuxMemcpyYardstick64KiB(benchmark::State& state) {
  const Stream& stream = vp9_stream();
  std::vector<uint8_t> bytes(stream.payload_bytes(), 0x5A);
  vantorel::bench::memcpy_yardstick(state, bytes);
}
BENCHMARK(BM_WebmMuxMemcpyYardstick64KiB)->Unit(benchmark::kMillisecond);

void BM_WebmMuxOpus(benchmark::State& state) { run_mux(state, opus_stream()); }
BENCHMARK(BM_WebmMuxOpus)->Unit(benchmark::kMillisecond);

}  // namespace
