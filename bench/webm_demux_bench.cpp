// Throughput of the generic demuxer on WebM streams, pushed in 64 KiB chunks
// through the C functions with every packet polled and freed:
//
//   Vp9        about 100 MB of VP9 video in packets near 70 KB, which
//              measures the cost per byte;
//   OpusOnly   500000 Opus packets of 20 ms (60 to 160 bytes each), which
//              measures the cost per packet.
//
// A plain memcpy of the VP9 bytes in the same chunks runs beside them as a
// yardstick, so the figures can be compared across machines by their ratio.
//
// The streams are written here, in memory, by a small EBML writer: an EBML
// header, a Segment of unknown size, Info, Tracks, then Clusters of known
// size holding SimpleBlocks, as a live WebM writer lays them out. Payload
// bytes are filler; the demuxer does not look inside frames.
#include <benchmark/benchmark.h>
#include <vantorel/container.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "demux_loop.h"
#include "yardstick.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---- A minimal EBML writer -------------------------------------------------

void put_id(Bytes& out, uint32_t id) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    if ((id >> shift) != 0 || shift == 0) out.push_back(uint8_t(id >> shift));
  }
}

// A size in the fewest bytes whose all-ones value it does not reach.
void put_size(Bytes& out, uint64_t size) {
  int length = 1;
  while (length < 8 && size >= (uint64_t{1} << (7 * length)) - 1) ++length;
  for (int i = length - 1; i >= 0; --i) {
    uint8_t byte = uint8_t(size >> (8 * i));
    if (i == length - 1) byte |= uint8_t(0x80 >> (length - 1));
    out.push_back(byte);
  }
}

void put_element(Bytes& out, uint32_t id, const Bytes& body) {
  put_id(out, id);
  put_size(out, body.size());
  out.insert(out.end(), body.begin(), body.end());
}

void put_uint(Bytes& out, uint32_t id, uint64_t value) {
  Bytes body;
  for (int shift = 56; shift >= 0; shift -= 8) {
    if ((value >> shift) != 0 || shift == 0 || !body.empty())
      body.push_back(uint8_t(value >> shift));
  }
  put_element(out, id, body);
}

void put_text(Bytes& out, uint32_t id, std::string_view text) {
  put_element(out, id, Bytes(text.begin(), text.end()));
}

void put_simple_block(Bytes& out, uint64_t track, int16_t timecode, bool key, std::size_t size,
                      uint8_t fill) {
  put_id(out, 0xA3);
  put_size(out, 4 + size);
  out.push_back(uint8_t(0x80 | track));
  out.push_back(uint8_t(uint16_t(timecode) >> 8));
  out.push_back(uint8_t(timecode));
  out.push_back(key ? 0x80 : 0x00);
  out.insert(out.end(), size, fill);
}

struct TrackSetup {
  std::string_view codec_id;
  uint8_t type;  // 1 video, 2 audio
};

// A stream of one track: `sizes[i]` is the size of frame i, frames are
// `frame_ms` apart, and a Cluster starts every `per_cluster` frames.
Bytes make_stream(const TrackSetup& track, const std::vector<std::size_t>& sizes, int frame_ms,
                  std::size_t per_cluster) {
  Bytes out;
  Bytes header;
  put_text(header, 0x4282, "webm");
  put_element(out, 0x1A45DFA3, header);
  put_id(out, 0x18538067);
  out.insert(out.end(), {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});  // unknown size
  Bytes info;
  put_uint(info, 0x2AD7B1, 1000000);
  put_element(out, 0x1549A966, info);
  Bytes entry;
  put_uint(entry, 0xD7, 1);
  put_text(entry, 0x86, track.codec_id);
  put_uint(entry, 0x83, track.type);
  Bytes tracks;
  put_element(tracks, 0xAE, entry);
  put_element(out, 0x1654AE6B, tracks);

  for (std::size_t first = 0; first < sizes.size(); first += per_cluster) {
    Bytes cluster;
    put_uint(cluster, 0xE7, uint64_t(first) * frame_ms);
    const std::size_t end = std::min(sizes.size(), first + per_cluster);
    for (std::size_t i = first; i < end; ++i) {
      put_simple_block(cluster, 1, int16_t((i - first) * frame_ms), i == first, sizes[i],
                       uint8_t(i));
    }
    put_element(out, 0x1F43B675, cluster);
  }
  return out;
}

// Sizes spread evenly over [low, high] by a fixed sequence.
std::vector<std::size_t> spread_sizes(std::size_t count, std::size_t low, std::size_t high) {
  std::vector<std::size_t> sizes(count);
  uint64_t state = 0x9E3779B97F4A7C15u;
  for (std::size_t& size : sizes) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    size = low + std::size_t((state >> 33) % (high - low + 1));
  }
  return sizes;
}

struct Stream {
  Bytes bytes;
  std::size_t packets = 0;
};

const Stream& vp9_stream() {
  static const Stream stream = [] {
    // 30 frames a second, a Cluster every two seconds.
    const auto sizes = spread_sizes(1430, 50000, 90000);
    return Stream{make_stream({"V_VP9", 1}, sizes, 33, 60), sizes.size()};
  }();
  return stream;
}

const Stream& opus_stream() {
  static const Stream stream = [] {
    // A Cluster every five seconds.
    const auto sizes = spread_sizes(500000, 60, 160);
    return Stream{make_stream({"A_OPUS", 2}, sizes, 20, 250), sizes.size()};
  }();
  return stream;
}

// ---- Running the demuxer ----------------------------------------------------

void run_demux(benchmark::State& state, const Stream& stream) {
  static constexpr auto kDemuxer =
      vantorel::bench::generic_demuxer(vantorel::bench::create_webm_demuxer);
  if (!vantorel::bench::run_demux(state, kDemuxer, stream.bytes, stream.packets,
                                  "the demuxer failed or handed out a wrong number of packets")) {
    return;
  }
  state.counters["file_MB"] = static_cast<double>(stream.bytes.size()) / 1e6;
  state.counters["packets"] = static_cast<double>(stream.packets);
}

void BM_WebmDemuxVp9_64KiB(benchmark::State& state) { run_demux(state, vp9_stream()); }
BENCHMARK(BM_WebmDemuxVp9_64KiB)->Unit(benchmark::kMillisecond);

void BM_WebmMemcpyYardstick64KiB(benchmark::State& state) {
  vantorel::bench::memcpy_yardstick(state, vp9_stream().bytes);
}
BENCHMARK(BM_WebmMemcpyYardstick64KiB)->Unit(benchmark::kMillisecond);

void BM_WebmDemuxOpusOnly64KiB(benchmark::State& state) { run_demux(state, opus_stream()); }
BENCHMARK(BM_WebmDemuxOpusOnly64KiB)->Unit(benchmark::kMillisecond);

}  // namespace
