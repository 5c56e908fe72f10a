// Throughput of the ADTS demuxer on about 4 MB of typical AAC frames, pushed in
// 64 KiB chunks through the C functions with every packet polled and freed.
// A plain memcpy of the same chunks runs beside it as a yardstick, so the
// figures can be compared across machines by their ratio.
#include <vantorel/container.h>

#include <benchmark/benchmark.h>

#include "yardstick.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

namespace {

using vantorel::bench::kChunkSize;
constexpr size_t kFrameCount = 20000;
constexpr size_t kHeaderSize = 7;
constexpr size_t kMinPayload = 100;
constexpr size_t kMaxPayload = 300;

// A fixed xorshift64 sequence, so every run demuxes the same bytes.
class Xorshift64 {
 public:
  uint64_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }

 private:
  uint64_t state_ = 0x2545F4914F6CDD1Du;
};

// 7-byte header of a 44.1 kHz stereo AAC-LC frame without CRC.
void append_header(std::vector<uint8_t>& out, size_t frame_length) {
  constexpr unsigned kProfileLc = 1;  // object type 2, less one
  constexpr unsigned kRateIndex44100 = 4;
  constexpr unsigned kChannelConfig = 2;
  out.push_back(0xFF);
  out.push_back(0xF1);  // sync end, MPEG-4, layer 0, protection absent
  out.push_back(static_cast<uint8_t>(kProfileLc << 6 | kRateIndex44100 << 2 |
                                     kChannelConfig >> 2));
  out.push_back(static_cast<uint8_t>((kChannelConfig & 0x03) << 6 |
                                     frame_length >> 11));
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
    const size_t payload =
        kMinPayload + random.next() % (kMaxPayload - kMinPayload + 1);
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

// Polls until nothing is ready, freeing every packet; false on an error.
bool drain(vantorel_adts_demuxer* demuxer, size_t& packets) {
  for (;;) {
    vantorel_packet packet;
    bool ready = false;
    if (vantorel_adts_demuxer_poll_packet(demuxer, &packet, &ready) !=
        VANTOREL_CONTAINER_OK) {
      return false;
    }
    if (!ready) return true;
    vantorel_packet_free(&packet);
    ++packets;
  }
}

// Demuxes the whole stream with a fresh demuxer; the packet count, or nothing
// when some call failed.
std::optional<size_t> demux(std::span<const uint8_t> stream) {
  vantorel_adts_demuxer* demuxer = vantorel_adts_demuxer_create();
  if (demuxer == nullptr) return std::nullopt;
  size_t packets = 0;
  bool ok = true;
  for (size_t offset = 0; ok && offset < stream.size(); offset += kChunkSize) {
    const size_t length = std::min(kChunkSize, stream.size() - offset);
    ok = vantorel_adts_demuxer_push_bytes(demuxer, stream.data() + offset,
                                          length) == VANTOREL_CONTAINER_OK &&
         drain(demuxer, packets);
  }
  vantorel_adts_demuxer_close(demuxer);
  if (!ok) return std::nullopt;
  return packets;
}

void BM_AdtsDemuxPush64KiB(benchmark::State& state) {
  const std::vector<uint8_t>& stream = adts_stream();
  size_t packets = 0;
  for (auto _ : state) {
    const std::optional<size_t> pass = demux(stream);
    if (pass != kFrameCount) {
      state.SkipWithError("the demuxer failed or lost packets");
      break;
    }
    packets += *pass;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() *
                                               stream.size()));
  state.SetItemsProcessed(static_cast<int64_t>(packets));
}
BENCHMARK(BM_AdtsDemuxPush64KiB)->Unit(benchmark::kMillisecond);

void BM_MemcpyYardstick64KiB(benchmark::State& state) {
  vantorel::bench::memcpy_yardstick(state, adts_stream());
}
BENCHMARK(BM_MemcpyYardstick64KiB)->Unit(benchmark::kMillisecond);

}  // namespace
