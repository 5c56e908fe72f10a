// Throughput of the generic muxer writing fragmented MP4 through the C
// functions, one track per run, with the output polled after every push and
// every handed-out buffer freed at once:
//
//   H264LengthPrefixed  about 100 MB of H.264 packets near 100 KB each, in
//                       the 4-byte length-prefixed form, on a track given an
//                       avcC record; a keyframe every 30th packet;
//   H264AnnexB          the same access units in Annex B form (start codes,
//                       SPS and PPS in front of every keyframe) on a track
//                       given no record, so every packet is converted;
//   AacRaw              2^20 raw AAC packets near 100 bytes each on a track
//                       given the AudioSpecificConfig 12 10, which measures
//                       the cost per packet.
//
// A plain memcpy of the length-prefixed H.264 bytes in 64 KiB chunks runs
// beside them as a yardstick, so the figures can be compared across machines
// by their ratio. Every run also reports the largest buffer a single poll
// handed out (peak_poll_MB): with a poll after every push it stays near one
// fragment, whatever the length of the stream.
//
// The payloads are synthetic: bytes from a fixed generator, never zero, so
// that no start code appears inside a NAL unit by chance.
#include <benchmark/benchmark.h>
#include <vantorel/container.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "mux_loop.h"
#include "yardstick.h"

namespace {

using vantorel::bench::MuxResult;

constexpr size_t kVideoTotal = 100'000'000;
constexpr size_t kVideoPacketSize = 100'000;
constexpr size_t kKeyframeInterval = 30;
constexpr size_t kAudioPackets = size_t{1} << 20;
constexpr size_t kAudioPacketSize = 100;
// Distinct audio payloads, used in turn; enough to keep them out of the
// small caches, few enough to build quickly.
constexpr size_t kAudioPayloads = 4096;

constexpr uint8_t kAvcConfig[] = {0x01, 0x64, 0x00, 0x28, 0xFF, 0xE1, 0x00, 0x04, 0x67,
                                  0x64, 0x00, 0x28, 0x01, 0x00, 0x02, 0x68, 0xEE};
constexpr uint8_t kAacConfig[] = {0x12, 0x10};
// The SPS and PPS of kAvcConfig, each behind a start code.
constexpr uint8_t kAnnexbParameterSets[] = {0x00, 0x00, 0x00, 0x01, 0x67, 0x64, 0x00,
                                            0x28, 0x00, 0x00, 0x00, 0x01, 0x68, 0xEE};
constexpr uint8_t kStartCode[] = {0x00, 0x00, 0x00, 0x01};
constexpr uint8_t kIdrNalHeader = 0x65;
constexpr uint8_t kNonIdrNalHeader = 0x41;

// A fixed xorshift generator, so every run muxes the same bytes.
class Bytes {
 public:
  uint32_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return static_cast<uint32_t>(state_ >> 32);
  }
  // Never zero.
  uint8_t nonzero() { return static_cast<uint8_t>(1 + next() % 255); }
  // Near `size`: within 1/16 of it either way.
  size_t near(size_t size) { return size - size / 16 + next() % (size / 8 + 1); }

 private:
  uint64_t state_ = 0x9E3779B97F4A7C15u;
};

struct PacketSpan {
  size_t offset;
  size_t size;
  bool keyframe;
};

// Every packet of a stream, back to back in one buffer.
struct Stream {
  std::vector<uint8_t> bytes;
  std::vector<PacketSpan> packets;
  size_t payload_bytes = 0;  // the bytes of every packet pushed, counting repeats
};

enum class H264Form { kLengthPrefixed, kAnnexB };

void append_nonzero(std::vector<uint8_t>& out, size_t count, Bytes& random) {
  const size_t start = out.size();
  out.resize(start + count);
  for (size_t i = start; i < out.size(); ++i) out[i] = random.nonzero();
}

void append(std::vector<uint8_t>& out, std::span<const uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// About kVideoTotal bytes of access units near kVideoPacketSize bytes; the
// NAL unit bodies are the same in both forms.
Stream make_h264(H264Form form) {
  Stream stream;
  stream.bytes.reserve(kVideoTotal + kVideoTotal / 8);
  Bytes random;
  for (size_t index = 0; stream.bytes.size() < kVideoTotal; ++index) {
    const bool keyframe = index % kKeyframeInterval == 0;
    const size_t nal_size = random.near(kVideoPacketSize);
    const size_t offset = stream.bytes.size();
    if (form == H264Form::kLengthPrefixed) {
      const uint8_t prefix[] = {
          static_cast<uint8_t>(nal_size >> 24), static_cast<uint8_t>(nal_size >> 16),
          static_cast<uint8_t>(nal_size >> 8), static_cast<uint8_t>(nal_size)};
      append(stream.bytes, prefix);
    } else {
      if (keyframe) append(stream.bytes, kAnnexbParameterSets);
      append(stream.bytes, kStartCode);
    }
    stream.bytes.push_back(keyframe ? kIdrNalHeader : kNonIdrNalHeader);
    append_nonzero(stream.bytes, nal_size - 1, random);
    stream.packets.push_back({offset, stream.bytes.size() - offset, keyframe});
  }
  stream.payload_bytes = stream.bytes.size();
  return stream;
}

// kAudioPackets packets near kAudioPacketSize bytes, cycling through
// kAudioPayloads distinct payloads. A raw AAC frame of a stereo pair starts
// with 0x21 here, which also keeps it from looking like an ADTS header.
Stream make_aac() {
  Stream stream;
  Bytes random;
  std::vector<PacketSpan> distinct;
  for (size_t index = 0; index < kAudioPayloads; ++index) {
    const size_t size = random.near(kAudioPacketSize);
    distinct.push_back({stream.bytes.size(), size, true});
    stream.bytes.push_back(0x21);
    append_nonzero(stream.bytes, size - 1, random);
  }
  for (size_t index = 0; index < kAudioPackets; ++index) {
    stream.packets.push_back(distinct[index % kAudioPayloads]);
    stream.payload_bytes += stream.packets.back().size;
  }
  return stream;
}

const Stream& length_prefixed_stream() {
  static const Stream stream = make_h264(H264Form::kLengthPrefixed);
  return stream;
}

const Stream& annexb_stream() {
  static const Stream stream = make_h264(H264Form::kAnnexB);
  return stream;
}

const Stream& aac_stream() {
  static const Stream stream = make_aac();
  return stream;
}

// The track and the clock its packets follow.
struct TrackSetup {
  bool video;
  vantorel_track_config config;
  int64_t ticks_per_packet;
};

TrackSetup h264_track(bool with_record) {
  vantorel_track_config config{};
  config.track_id = 0;
  config.codec = VANTOREL_CODEC_H264;
  config.time_base_num = 1;
  config.time_base_den = 90000;
  config.format.video.width = 1920;
  config.format.video.height = 1080;
  if (with_record) {
    config.codec_config = kAvcConfig;
    config.codec_config_size = sizeof kAvcConfig;
  }
  return {true, config, 3000};
}

TrackSetup aac_track() {
  vantorel_track_config config{};
  config.track_id = 0;
  config.codec = VANTOREL_CODEC_AAC;
  config.time_base_num = 1;
  config.time_base_den = 48000;
  config.format.audio.sample_rate = 48000;
  config.format.audio.channels = 2;
  config.codec_config = kAacConfig;
  config.codec_config_size = sizeof kAacConfig;
  return {false, config, 1024};
}

class MuxPass {
 public:
  explicit MuxPass(const TrackSetup& setup) : muxer_(vantorel_muxer_create()) {
    if (muxer_ == nullptr) {
      result_.error = "vantorel_muxer_create gave NULL";
      return;
    }
    const vantorel_container_status added =
        setup.video ? vantorel_muxer_add_video_track(muxer_, &setup.config)
                    : vantorel_muxer_add_audio_track(muxer_, &setup.config);
    if (ok(added, "add track")) ok(vantorel_muxer_begin(muxer_), "begin");
  }
  MuxPass(const MuxPass&) = delete;
  MuxPass& operator=(const MuxPass&) = delete;
  ~MuxPass() { vantorel_muxer_close(muxer_); }

  MuxResult run(const Stream& stream, int64_t ticks_per_packet) {
    int64_t time = 0;
    for (const PacketSpan& span : stream.packets) {
      if (!result_.error.empty()) break;
      vantorel_packet packet{};
      packet.pts = time;
      packet.dts = time;
      packet.duration = ticks_per_packet;
      packet.keyframe = span.keyframe ? 1 : 0;
      // The muxer copies the payload; it never writes through this pointer.
      packet.data = const_cast<uint8_t*>(stream.bytes.data() + span.offset);
      packet.size = span.size;
      if (ok(vantorel_muxer_push_packet(muxer_, &packet), "push")) {
        vantorel::bench::poll(muxer_, result_);
      }
      time += ticks_per_packet;
    }
    if (result_.error.empty() && ok(vantorel_muxer_flush(muxer_), "flush")) {
      vantorel::bench::poll(muxer_, result_);
    }
    if (result_.error.empty() && result_.output_bytes < stream.payload_bytes) {
      result_.error = "the muxer wrote fewer bytes than it was given";
    }
    return result_;
  }

 private:
  bool ok(vantorel_container_status status, const char* what) {
    return vantorel::bench::succeeded(status, what, result_);
  }

  vantorel_muxer* muxer_;
  MuxResult result_;
};

void run_mux(benchmark::State& state, const Stream& stream, const TrackSetup& setup) {
  const std::optional<MuxResult> last = vantorel::bench::run_mux_passes(
      state, stream.payload_bytes, stream.packets.size(),
      [&] { return MuxPass(setup).run(stream, setup.ticks_per_packet); });
  if (!last) return;
  state.counters["input_MB"] = static_cast<double>(stream.payload_bytes) / 1e6;
  state.counters["packets"] = static_cast<double>(stream.packets.size());
  state.counters["peak_poll_MB"] = static_cast<double>(last->peak_poll) / 1e6;
}

void BM_Mp4MuxH264LengthPrefixed(benchmark::State& state) {
  run_mux(state, length_prefixed_stream(), h264_track(true));
}
BENCHMARK(BM_Mp4MuxH264LengthPrefixed)->Unit(benchmark::kMillisecond);

void BM_Mp4MuxMemcpyYardstick64KiB(benchmark::State& state) {
  vantorel::bench::memcpy_yardstick(state, length_prefixed_stream().bytes);
}
BENCHMARK(BM_Mp4MuxMemcpyYardstick64KiB)->Unit(benchmark::kMillisecond);

void BM_Mp4MuxH264AnnexB(benchmark::State& state) {
  run_mux(state, annexb_stream(), h264_track(false));
}
BENCHMARK(BM_Mp4MuxH264AnnexB)->Unit(benchmark::kMillisecond);

void BM_Mp4MuxAacRaw(benchmark::State& state) { run_mux(state, aac_stream(), aac_track()); }
BENCHMARK(BM_Mp4MuxAacRaw)->Unit(benchmark::kMillisecond);

}  // namespace
