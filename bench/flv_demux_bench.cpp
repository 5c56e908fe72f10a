// Throughput of the FLV demuxer through the C functions, pushed in 64 KiB
// chunks with every packet polled and freed: an H.264 stream of about
// 100 KB video tags (measured in bytes against a memcpy of the same chunks
// run beside it) and an AAC-only stream of small tags (measured in packets).
#include <benchmark/benchmark.h>
#include <vantorel/container.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "demux_loop.h"
#include "xorshift64.h"
#include "yardstick.h"

namespace {

using vantorel::bench::Xorshift64;

// Each video tag is 11 + (5 + 100000) + 4 = 100020 bytes, more than one 64 KiB chunk, so every one
// of them is split across at least two pushes.
constexpr size_t kVideoTags = 48;
constexpr size_t kVideoPayload = 100 * 1000;
constexpr size_t kAudioTags = 20000;
constexpr size_t kMinAudioPayload = 100;
constexpr size_t kMaxAudioPayload = 300;

// Writes the low BYTES bytes of VALUE, high byte first: 0x0186A5 with 3 gives 01 86 A5.
void append_be(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// One FLV tag: type, 24-bit size, the timestamp's low 24 bits then its top byte, a zero stream id,
// PREFIX, then PAYLOAD bytes that each take the top 8 bits of one random.next(), and last the
// tag's size again with its 11 header bytes added.
void append_tag(std::vector<uint8_t>& out, uint8_t type, uint32_t timestamp,
                std::span<const uint8_t> prefix, size_t payload, Xorshift64& random) {
  const auto size = static_cast<uint32_t>(prefix.size() + payload);
  out.push_back(type);
  append_be(out, size, 3);
  append_be(out, timestamp & 0xFFFFFF, 3);
  out.push_back(static_cast<uint8_t>(timestamp >> 24));
  append_be(out, 0, 3);
  out.insert(out.end(), prefix.begin(), prefix.end());
  for (size_t i = 0; i < payload; ++i) out.push_back(static_cast<uint8_t>(random.next() >> 56));
  append_be(out, size + 11, 4);
}

// The signature, version 1, FLAGS, a header length of 9, and a zero first previous-tag size.
std::vector<uint8_t> file_header(uint8_t flags) {
  return {'F', 'L', 'V', 1, flags, 0, 0, 0, 9, 0, 0, 0, 0};
}

std::vector<uint8_t> make_video_stream() {
  Xorshift64 random;
  std::vector<uint8_t> out = file_header(0x01);
  const uint8_t config[] = {0x17, 0, 0, 0, 0, 1, 0x64, 0, 0x1F, 0xFF};
  // A configuration tag with no payload; the expected count passed below covers only the data tags
  // after it.
  append_tag(out, 9, 0, config, 0, random);
  for (size_t i = 0; i < kVideoTags; ++i) {
    // The first prefix byte differs on every twelfth tag (i = 0, 12, 24, 36).
    const uint8_t prefix[] = {uint8_t(i % 12 == 0 ? 0x17 : 0x27), 1, 0, 0, 80};
    // Timestamps end at 47 * 40 = 1880, far below 2^24, so the extended byte stays zero.
    append_tag(out, 9, static_cast<uint32_t>(i * 40), prefix, kVideoPayload, random);
  }
  return out;
}

std::vector<uint8_t> make_audio_stream() {
  Xorshift64 random;
  std::vector<uint8_t> out = file_header(0x04);
  const uint8_t config[] = {0xAF, 0, 0x12, 0x10};
  append_tag(out, 8, 0, config, 0, random);
  const uint8_t prefix[] = {0xAF, 1};
  for (size_t i = 0; i < kAudioTags; ++i) {
    const size_t payload = random.between(kMinAudioPayload, kMaxAudioPayload);
    append_tag(out, 8, static_cast<uint32_t>(i * 23), prefix, payload, random);
  }
  return out;
}

// Built on first use, while the argument to run_demux is evaluated, so every later call gets the
// same bytes without building them again.
const std::vector<uint8_t>& video_stream() {
  static const std::vector<uint8_t> stream = make_video_stream();
  return stream;
}

const std::vector<uint8_t>& audio_stream() {
  static const std::vector<uint8_t> stream = make_audio_stream();
  return stream;
}

// No finish function, so finish in demuxer_calls.h returns true at once and every packet must come
// from polling.
constexpr vantorel::bench::DemuxerCalls<vantorel_flv_demuxer> kFlvDemuxer{
    vantorel_flv_demuxer_create, vantorel_flv_demuxer_push_bytes, vantorel_flv_demuxer_poll_packet,
    vantorel_flv_demuxer_close};

void run_demux(benchmark::State& state, std::span<const uint8_t> stream, size_t expected) {
  vantorel::bench::run_demux(state, kFlvDemuxer, stream, expected);
}

void BM_FlvDemuxVideo100KBTags(benchmark::State& state) {
  run_demux(state, video_stream(), kVideoTags);
}
BENCHMARK(BM_FlvDemuxVideo100KBTags)->Unit(benchmark::kMillisecond);

void BM_FlvDemuxAacOnly(benchmark::State& state) { run_demux(state, audio_stream(), kAudioTags); }
BENCHMARK(BM_FlvDemuxAacOnly)->Unit(benchmark::kMillisecond);

void BM_MemcpyYardstick64KiB(benchmark::State& state) {
  vantorel::bench::memcpy_yardstick(state, video_stream());
}
BENCHMARK(BM_MemcpyYardstick64KiB)->Unit(benchmark::kMillisecond);

}  // namespace
