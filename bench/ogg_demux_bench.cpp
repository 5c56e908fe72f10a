// Throughput of the Ogg demuxer on about 3 MB of Ogg Opus: 20 ms packets of
// a 64 kbit/s stream, pushed in 64 KiB chunks through the C functions with
// every packet polled and freed. Two page layouts: 50 packets per page (one
// second, as ffmpeg and opusenc write by default) and one packet per page
// (as the Ogg muxer writes). A plain memcpy of the same chunks runs beside it
// as a yardstick, so the figures can be compared across machines by their
// ratio.
#include <benchmark/benchmark.h>
#include <vantorel/container.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "demux_loop.h"
#include "xorshift64.h"
#include "yardstick.h"

namespace {

using vantorel::bench::Xorshift64;

constexpr size_t kPacketCount = 20000;
constexpr int64_t kSamplesPerPacket = 960;  // 20 ms at 48 kHz
constexpr size_t kMinPayload = 120;
constexpr size_t kMaxPayload = 200;
constexpr uint8_t kCelt20msToc = 31 << 3;

// The Ogg page CRC: polynomial 0x04C11DB7, MSB first, initial value 0.
uint32_t ogg_crc(std::span<const uint8_t> bytes) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t crc = i << 24;
      for (int bit = 0; bit < 8; ++bit) crc = crc & 0x80000000u ? crc << 1 ^ 0x04C11DB7u : crc << 1;
      t[i] = crc;
    }
    return t;
  }();
  uint32_t crc = 0;
  for (uint8_t b : bytes) crc = crc << 8 ^ table[crc >> 24 ^ b];
  return crc;
}

void put_le(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// One page of whole packets (each under 255 bytes, so one lacing value).
void append_page(std::vector<uint8_t>& out, std::span<const std::vector<uint8_t>> packets,
                 uint8_t header_type, uint64_t granule, uint32_t sequence) {
  const size_t start = out.size();
  out.insert(out.end(), {'O', 'g', 'g', 'S', 0, header_type});
  put_le(out, granule, 8);
  put_le(out, 0x0BE4C4, 4);  // serial
  put_le(out, sequence, 4);
  put_le(out, 0, 4);  // CRC, below
  out.push_back(static_cast<uint8_t>(packets.size()));
  for (const auto& p : packets) out.push_back(static_cast<uint8_t>(p.size()));
  for (const auto& p : packets) out.insert(out.end(), p.begin(), p.end());
  const uint32_t crc = ogg_crc(std::span(out).subspan(start));
  for (int i = 0; i < 4; ++i) out[start + 22 + i] = static_cast<uint8_t>(crc >> (8 * i));
}

std::vector<uint8_t> make_ogg_opus(size_t packets_per_page) {
  Xorshift64 random;
  std::vector<uint8_t> out;
  const std::vector<uint8_t> head = {'O',  'p', 'u',  's',  'H', 'e', 'a', 'd', 1, 2,
                                     0x38, 1,   0x80, 0xBB, 0,   0,   0,   0,   0};
  const std::vector<uint8_t> tags = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's',
                                     0,   0,   0,   0,   0,   0,   0,   0};
  uint32_t sequence = 0;
  append_page(out, std::span(&head, 1), 0x02, 0, sequence++);
  append_page(out, std::span(&tags, 1), 0x00, 0, sequence++);
  std::vector<std::vector<uint8_t>> page;
  for (size_t i = 0; i < kPacketCount; ++i) {
    std::vector<uint8_t> packet(random.between(kMinPayload, kMaxPayload));
    packet[0] = kCelt20msToc;
    for (size_t b = 1; b < packet.size(); ++b)
      packet[b] = static_cast<uint8_t>(random.next() >> 56);
    page.push_back(std::move(packet));
    if (page.size() == packets_per_page || i + 1 == kPacketCount) {
      const uint64_t granule = (i + 1) * kSamplesPerPacket;
      append_page(out, page, i + 1 == kPacketCount ? 0x04 : 0x00, granule, sequence++);
      page.clear();
    }
  }
  return out;
}

const std::vector<uint8_t>& ogg_stream(size_t packets_per_page) {
  static const std::vector<uint8_t> fifty = make_ogg_opus(50);
  static const std::vector<uint8_t> one = make_ogg_opus(1);
  return packets_per_page == 1 ? one : fifty;
}

constexpr vantorel::bench::DemuxerCalls<vantorel_ogg_demuxer> kOggDemuxer{
    vantorel_ogg_demuxer_create, vantorel_ogg_demuxer_push_bytes, vantorel_ogg_demuxer_poll_packet,
    vantorel_ogg_demuxer_close};

void BM_OggOpusDemuxPush64KiB(benchmark::State& state) {
  const std::vector<uint8_t>& stream = ogg_stream(static_cast<size_t>(state.range(0)));
  // Every audio packet; the headers are not packets.
  vantorel::bench::run_demux(state, kOggDemuxer, stream, kPacketCount);
}
BENCHMARK(BM_OggOpusDemuxPush64KiB)
    ->ArgName("packets_per_page")
    ->Arg(50)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

void BM_MemcpyYardstick64KiB(benchmark::State& state) {
  vantorel::bench::memcpy_yardstick(state, ogg_stream(50));
}
BENCHMARK(BM_MemcpyYardstick64KiB)->Unit(benchmark::kMillisecond);

}  // namespace
