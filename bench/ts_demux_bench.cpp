// Throughput of the MPEG-TS demuxer, pushed in 64 KiB chunks through the C
// functions with every packet polled and freed and the last ones taken by
// finish. Two streams are made in memory when the program starts:
//  - about 100 MB of H.264 (25 fps, a 60 KB keyframe every 50 frames, 8-24 KB
//    otherwise) with AAC (one 250-450 byte frame per PES), PAT and PMT every
//    40 video frames, as a broadcast muxer lays them out;
//  - about 20 MB of AAC alone, one frame per PES.
// A plain memcpy of the same chunks runs beside each as a yardstick, so the
// figures can be compared across machines by their ratio.
#include <benchmark/benchmark.h>
#include <vantorel/container.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "demux_loop.h"
#include "xorshift64.h"
#include "yardstick.h"

namespace {

using vantorel::bench::Xorshift64;

constexpr size_t kTsPacket = 188;
constexpr uint16_t kPmtPid = 0x1000;
constexpr uint16_t kVideoPid = 0x100;
constexpr uint16_t kAudioPid = 0x101;

uint32_t crc32_mpeg(std::span<const uint8_t> bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t byte : bytes) {
    crc ^= uint32_t{byte} << 24;
    for (int bit = 0; bit < 8; ++bit) crc = crc & 0x80000000u ? crc << 1 ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

// Writes transport packets, keeping one continuity counter per PID.
class TsWriter {
 public:
  explicit TsWriter(std::vector<uint8_t>& out) : out_(out) {}

  // One PES (or section, with its pointer_field) split into packets; the
  // last one is padded by adaptation-field stuffing.
  void write(uint16_t pid, std::span<const uint8_t> data, bool random_access) {
    size_t at = 0;
    bool first = true;
    do {
      const bool flag = first && random_access;
      const size_t room = flag ? 182 : 184;
      const size_t n = std::min(room, data.size() - at);
      const size_t field = 184 - n;  // adaptation field bytes, length byte included
      out_.push_back(0x47);
      out_.push_back(static_cast<uint8_t>((first ? 0x40 : 0) | pid >> 8));
      out_.push_back(static_cast<uint8_t>(pid));
      out_.push_back(static_cast<uint8_t>((field > 0 ? 0x30 : 0x10) | (counters_[pid]++ & 0x0F)));
      if (field > 0) {
        out_.push_back(static_cast<uint8_t>(field - 1));
        if (field > 1) {
          out_.push_back(flag ? 0x40 : 0x00);
          out_.insert(out_.end(), field - 2, 0xFF);
        }
      }
      out_.insert(out_.end(), data.begin() + at, data.begin() + at + n);
      at += n;
      first = false;
    } while (at < data.size());
  }

 private:
  std::vector<uint8_t>& out_;
  uint8_t counters_[0x2000] = {};
};

std::vector<uint8_t> section(uint8_t table_id, std::vector<uint8_t> body) {
  const size_t length = body.size() + 4;
  std::vector<uint8_t> s(4 + body.size());
  s[0] = 0x00;  // pointer_field
  s[1] = table_id;
  s[2] = static_cast<uint8_t>(0xB0 | length >> 8);
  s[3] = static_cast<uint8_t>(length);
  std::copy(body.begin(), body.end(), s.begin() + 4);
  const uint32_t crc = crc32_mpeg(std::span(s).subspan(1));
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<uint8_t>(crc >> shift));
  return s;
}

void write_tables(TsWriter& ts, bool with_video) {
  static const std::vector<uint8_t> pat = section(
      0x00, {0x00, 0x01, 0xC1, 0x00, 0x00, 0x00, 0x01, 0xE0 | kPmtPid >> 8, kPmtPid & 0xFF});
  std::vector<uint8_t> body{0x00, 0x01, 0xC1, 0x00, 0x00, 0xE1, 0x01, 0xF0, 0x00};
  if (with_video) body.insert(body.end(), {0x1B, 0xE1, 0x00, 0xF0, 0x00});
  body.insert(body.end(), {0x0F, 0xE1, 0x01, 0xF0, 0x00});
  ts.write(0, pat, false);
  ts.write(kPmtPid, section(0x02, body), false);
}

void put_timestamp(std::vector<uint8_t>& out, uint8_t prefix, uint64_t t) {
  out.push_back(static_cast<uint8_t>(prefix << 4 | (t >> 29 & 0x0E) | 1));
  out.push_back(static_cast<uint8_t>(t >> 22));
  out.push_back(static_cast<uint8_t>((t >> 14 & 0xFE) | 1));
  out.push_back(static_cast<uint8_t>(t >> 7));
  out.push_back(static_cast<uint8_t>((t << 1 & 0xFE) | 1));
}

// A PES of `size` random payload bytes; audio states its length, video not.
std::vector<uint8_t> pes(Xorshift64& random, size_t size, uint64_t pts, std::optional<uint64_t> dts,
                         bool video) {
  std::vector<uint8_t> p{0x00,
                         0x00,
                         0x01,
                         static_cast<uint8_t>(video ? 0xE0 : 0xC0),
                         0,
                         0,
                         0x80,
                         static_cast<uint8_t>(dts ? 0xC0 : 0x80),
                         static_cast<uint8_t>(dts ? 10 : 5)};
  put_timestamp(p, dts ? 3 : 2, pts);
  if (dts) put_timestamp(p, 1, *dts);
  p.reserve(p.size() + size);
  for (size_t i = 0; i < size; i += 8) {
    const uint64_t word = random.next();
    for (size_t b = 0; b < 8 && i + b < size; ++b) p.push_back(static_cast<uint8_t>(word >> 8 * b));
  }
  if (!video) {
    const size_t length = p.size() - 6;
    p[4] = static_cast<uint8_t>(length >> 8);
    p[5] = static_cast<uint8_t>(length);
  }
  return p;
}

struct Stream {
  std::vector<uint8_t> bytes;
  size_t packets = 0;  // PES packets the demuxer must hand out
};

// 90 kHz ticks: 3600 per video frame at 25 fps, 1920 per AAC frame at 48 kHz.
Stream make_stream(size_t target_size, bool with_video) {
  Xorshift64 random(0x9E3779B97F4A7C15u);
  Stream s;
  s.bytes.reserve(target_size + (1 << 20));
  TsWriter ts(s.bytes);
  uint64_t video_time = 0, audio_time = 0;
  for (size_t frame = 0; s.bytes.size() < target_size; ++frame) {
    if (frame % 40 == 0) write_tables(ts, with_video);
    if (with_video) {
      const bool key = frame % 50 == 0;
      const size_t size = key ? 60000 : random.between(8000, 24000);
      ts.write(kVideoPid, pes(random, size, video_time + 7200, video_time, true), key);
      ++s.packets;
    }
    video_time += 3600;
    for (; audio_time < video_time; audio_time += 1920) {
      ts.write(kAudioPid, pes(random, random.between(250, 450), audio_time, std::nullopt, false),
               true);
      ++s.packets;
    }
  }
  return s;
}

const Stream& av_stream() {
  static const Stream stream = make_stream(size_t{100} << 20, true);
  return stream;
}

const Stream& aac_stream() {
  static const Stream stream = make_stream(size_t{20} << 20, false);
  return stream;
}

// The demuxer holds its last packets back until finish, which hands them out
// to be counted with the polled ones.
using vantorel::bench::kTsDemuxer;

void run_demux(benchmark::State& state, const Stream& stream) {
  if (!vantorel::bench::run_demux(state, kTsDemuxer, stream.bytes, stream.packets)) return;
  state.counters["ts_packets_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * (stream.bytes.size() / kTsPacket)),
      benchmark::Counter::kIsRate);
}

void BM_TsDemuxH264Aac100MB(benchmark::State& state) { run_demux(state, av_stream()); }
BENCHMARK(BM_TsDemuxH264Aac100MB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemcpyYardstickH264Aac100MB(benchmark::State& state) {
  vantorel::bench::memcpy_yardstick(state, av_stream().bytes);
}
BENCHMARK(BM_MemcpyYardstickH264Aac100MB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TsDemuxAacOnly(benchmark::State& state) { run_demux(state, aac_stream()); }
BENCHMARK(BM_TsDemuxAacOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemcpyYardstickAacOnly(benchmark::State& state) {
  vantorel::bench::memcpy_yardstick(state, aac_stream().bytes);
}
BENCHMARK(BM_MemcpyYardstickAacOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
