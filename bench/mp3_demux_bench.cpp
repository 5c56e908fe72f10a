// Throughput of the MP3 demuxer on about 4 MB of MPEG-1 Layer III frames at
// 128 kbit/s and 44100 Hz, pushed in 64 KiB chunks through the C functions
// with every packet polled and freed. A plain memcpy of the same chunks runs
// beside it as a yardstick, so the figures can be compared across machines by
// their ratio.
#include <benchmark/benchmark.h>
#include <vantorel/container.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "demux_loop.h"
#include "xorshift64.h"
#include "yardstick.h"

namespace {

using vantorel::bench::Xorshift64;

constexpr size_t kFrameCount = 10000;
constexpr uint32_t kSampleRate = 44100;
constexpr uint32_t kFrameBytesPerSecond = 144000 * 128;  // 144000 x kbit/s

// Frames of 417 bytes, or 418 with the padding bit, padded as an encoder
// pads them to keep exactly 128 kbit/s.
std::vector<uint8_t> make_mp3_stream() {
  Xorshift64 random;
  std::vector<uint8_t> out;
  out.reserve(kFrameCount * 418);
  uint32_t remainder = 0;
  for (size_t frame = 0; frame < kFrameCount; ++frame) {
    remainder += kFrameBytesPerSecond % kSampleRate;
    const bool padding = remainder >= kSampleRate;
    if (padding) remainder -= kSampleRate;
    const size_t length = kFrameBytesPerSecond / kSampleRate + (padding ? 1 : 0);
    // Sync, MPEG-1, Layer III, no CRC; 128 kbit/s, 44100 Hz; joint stereo,
    // original.
    out.insert(out.end(), {0xFF, 0xFB, static_cast<uint8_t>(padding ? 0x92 : 0x90), 0x64});
    for (size_t i = 4; i < length; ++i) out.push_back(static_cast<uint8_t>(random.next() >> 56));
  }
  return out;
}

const std::vector<uint8_t>& mp3_stream() {
  static const std::vector<uint8_t> stream = make_mp3_stream();
  return stream;
}

constexpr vantorel::bench::DemuxerCalls<vantorel_mp3_demuxer> kMp3Demuxer{
    vantorel_mp3_demuxer_create, vantorel_mp3_demuxer_push_bytes, vantorel_mp3_demuxer_poll_packet,
    vantorel_mp3_demuxer_close};

void BM_Mp3DemuxPush64KiB(benchmark::State& state) {
  vantorel::bench::run_demux(state, kMp3Demuxer, mp3_stream(), kFrameCount);
}
BENCHMARK(BM_Mp3DemuxPush64KiB)->Unit(benchmark::kMillisecond);

void BM_MemcpyYardstick64KiB(benchmark::State& state) {
  vantorel::bench::memcpy_yardstick(state, mp3_stream());
}
BENCHMARK(BM_MemcpyYardstick64KiB)->Unit(benchmark::kMillisecond);

}  // namespace
