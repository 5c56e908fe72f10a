// Throughput of the ADTS demuxer on about 4 MB of typical AAC frames, pushed in
// 64 KiB chunks through the C functions with every packet polled and freed.
// A plain memcpy of the same chunks runs beside it as a yardstick, so the
// figures can be compared across machines by their ratio.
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

constexpr size_t kFrameCount = 20000;
constexpr size_t kHeaderSize = 7;
constexpr size_t kMinPayload = 100;
constexpr size_t kMaxPayload = 300;

// 7-byte header of a 44.1 kHz stereo AAC-LC frame without CRC.
void append_header(std::vector<uint8_t>& out, size_t frame_length) {
  constexpr unsigned kProfileLc = 1;  // object type 2, less one
  constexpr unsigned kRateIndex44100 = 4;
  constexpr unsigned kChannelConfig = 2;
  out.push_back(0xFF);
  out.push_back(0xF1);  // sync end, MPEG-4, layer 0, protection absent
  out.push_back(static_cast<uint8_t>(kProfileLc << 6 | kRateIndex44100 << 2 | kChannelConfig >> 2));
  out.push_back(static_cast<uint8_t>((kChannelConfig & 0x03) << 6 | frame_length >> 11));
  out.push_back(static_cast<uint8_t>(frame_length >> 3));
  // Low frame length bits, then buffer fullness 0x7FF (variable bit rate)
  // and a single raw data block.
  out.push_back(static_cast<uint8_t>((frame_length & 0x07) << 5 | 0x1F));
  out.push_back(0xFC);
}

std::vector<uint8_t> make_adts_stream() {
  Xorshift64 random;
  std::vector<uint8_t> out;
  out.reserve(kFrameCount * (kHeaderSize + kMaxPayload));
  for (size_t frame = 0; frame < kFrameCount; ++frame) {
    const size_t payload = random.between(kMinPayload, kMaxPayload);
    append_header(out, kHeaderSize + payload);
    for (size_t i = 0; i < payload; ++i) {
      out.push_back(static_cast<uint8_t>(random.next() >> 56));
    }
  }
  return out;
}

const std::vector<uint8_t>& adts_stream() {
  static const std::vector<uint8_t> stream = make_adts_stream();
  return stream;
}

constexpr vantorel::bench::DemuxerCalls<vantorel_adts_demuxer> kAdtsDemuxer{
    vantorel_adts_demuxer_create, vantorel_adts_demuxer_push_bytes,
    vantorel_adts_demuxer_poll_packet, vantorel_adts_demuxer_close};

void BM_AdtsDemuxPush64KiB(benchmark::State& state) {
  vantorel::bench::run_demux(state, kAdtsDemuxer, adts_stream(), kFrameCount);
}
BENCHMARK(BM_AdtsDemuxPush64KiB)->Unit(benchmark::kMillisecond);

void BM_MemcpyYardstick64KiB(benchmark::State& state) {
  vantorel::bench::memcpy_yardstick(state, adts_stream());
}
BENCHMARK(BM_MemcpyYardstick64KiB)->Unit(benchmark::kMillisecond);

}  // namespace
