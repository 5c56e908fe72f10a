// The Opus sessions' cost per 20 ms frame of 48 kHz stereo against calling
// libopus directly on the same frames, in the same run: encode (push one
// block, poll its packet, free it) and decode (push one packet, poll its
// samples, free them). At the end the program prints each session's time
// as a ratio of the direct call's (the aim: within 1.05), and the counter
// "allocs" gives the operator-new allocations per frame inside the library
// (one: the packet's or the samples' own copy).
#include <benchmark/benchmark.h>
#include <opus/opus.h>
#include <vantorel/pipeline.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <numbers>
#include <string>
#include <vector>

#include "ratio_reporter.h"

namespace {

std::atomic<uint64_t> allocations{0};

}  // namespace

// Counts every operator-new allocation of the process, the library's
// included (it binds to these definitions). GCC sees the malloc behind new
// and the free behind delete inlined side by side and warns of a mismatch
// that is none: both are these replacements.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr uint32_t kRate = 48000;
constexpr uint16_t kChannels = 2;
constexpr int kFrame = 960;  // 20 ms
constexpr int kFrames = 50;  // one second, cycled

// One second of two sines with a little noise, interleaved.
const std::vector<float>& signal() {
  static const std::vector<float> samples = [] {
    std::vector<float> out(std::size_t{kFrame} * kFrames * kChannels);
    uint32_t noise = 0x9E3779B9u;
    for (std::size_t i = 0; i < out.size() / kChannels; ++i) {
      for (uint16_t c = 0; c < kChannels; ++c) {
        noise = noise * 1664525u + 1013904223u;
        const double tone = std::sin(2 * std::numbers::pi * (c == 0 ? 440.0 : 554.0) * i / kRate);
        out[i * kChannels + c] = static_cast<float>(
            0.4 * tone + 0.05 * (static_cast<double>(noise) / 4294967296.0 - 0.5));
      }
    }
    return out;
  }();
  return samples;
}

const float* frame_at(int64_t n) {
  return signal().data() + static_cast<std::size_t>(n % kFrames) * kFrame * kChannels;
}

// The frames' packets as libopus makes them, for the decode runs.
const std::vector<std::vector<uint8_t>>& packets() {
  static const std::vector<std::vector<uint8_t>> out = [] {
    std::vector<std::vector<uint8_t>> made;
    int error = 0;
    OpusEncoder* encoder = opus_encoder_create(kRate, kChannels, OPUS_APPLICATION_AUDIO, &error);
    for (int n = 0; n < kFrames; ++n) {
      std::vector<uint8_t> packet(4000);
      const int length = opus_encode_float(encoder, frame_at(n), kFrame, packet.data(), 4000);
      packet.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
      made.push_back(std::move(packet));
    }
    opus_encoder_destroy(encoder);
    return made;
  }();
  return out;
}

// Allocations per frame while `state` ran, as a counter.
class AllocationCount {
 public:
  explicit AllocationCount(benchmark::State& state)
      : state_(state), start_(allocations.load(std::memory_order_relaxed)) {}
  ~AllocationCount() {
    const auto made = allocations.load(std::memory_order_relaxed) - start_;
    state_.counters["allocs"] = benchmark::Counter(
        static_cast<double>(made) / static_cast<double>(std::max<int64_t>(state_.iterations(), 1)));
  }

 private:
  benchmark::State& state_;
  uint64_t start_;
};

void BM_EncodeDirect(benchmark::State& state) {
  int error = 0;
  OpusEncoder* encoder = opus_encoder_create(kRate, kChannels, OPUS_APPLICATION_AUDIO, &error);
  std::vector<uint8_t> out(4000);
  int64_t n = 0;
  for (auto _ : state) {
    const int length = opus_encode_float(encoder, frame_at(n++), kFrame, out.data(), 4000);
    benchmark::DoNotOptimize(length);
  }
  opus_encoder_destroy(encoder);
}

void BM_EncodeSession(benchmark::State& state) {
  const auto config = vantorel_audio_encode_config_opus(kRate, kChannels, 1, 50);
  vantorel_audio_encode_session* session = nullptr;
  if (vantorel_audio_encoder_open(&config, &session) != VANTOREL_PIPELINE_OK) {
    state.SkipWithError("encoder open failed");
    return;
  }
  vantorel_audio_frame block{};
  block.duration = kFrame;
  block.sample_rate = kRate;
  block.channels = kChannels;
  block.sample_format = VANTOREL_SAMPLE_FORMAT_F32;
  block.size = std::size_t{kFrame} * kChannels * sizeof(float);
  int64_t n = 0;
  {
    AllocationCount count(state);
    for (auto _ : state) {
      block.pts = n * kFrame;
      block.data = reinterpret_cast<uint8_t*>(const_cast<float*>(frame_at(n++)));
      vantorel_pipeline_ffi_packet packet;
      bool has_packet = false;
      if (vantorel_audio_encode_session_push_pcm(session, &block) != VANTOREL_PIPELINE_OK ||
          vantorel_audio_encode_session_poll_packet(session, &packet, &has_packet) !=
              VANTOREL_PIPELINE_OK ||
          !has_packet) {
        state.SkipWithError("encode failed");
        break;
      }
      vantorel_pipeline_ffi_packet_free(&packet);
    }
  }
  vantorel_audio_encode_session_close(session);
}

void BM_DecodeDirect(benchmark::State& state) {
  int error = 0;
  OpusDecoder* decoder = opus_decoder_create(kRate, kChannels, &error);
  std::vector<float> pcm(std::size_t{kFrame} * kChannels);
  const auto& input = packets();
  int64_t n = 0;
  for (auto _ : state) {
    const auto& packet = input[static_cast<std::size_t>(n++ % kFrames)];
    const int decoded = opus_decode_float(
        decoder, packet.data(), static_cast<opus_int32>(packet.size()), pcm.data(), kFrame, 0);
    benchmark::DoNotOptimize(decoded);
  }
  opus_decoder_destroy(decoder);
}

void BM_DecodeSession(benchmark::State& state) {
  const auto config = vantorel_audio_decode_config_opus(kRate, kChannels, 1, 50);
  vantorel_audio_decode_session* session = nullptr;
  if (vantorel_audio_decode_session_open(&config, &session) != VANTOREL_PIPELINE_OK) {
    state.SkipWithError("decoder open failed");
    return;
  }
  const auto& input = packets();
  int64_t n = 0;
  {
    AllocationCount count(state);
    for (auto _ : state) {
      const auto& payload = input[static_cast<std::size_t>(n % kFrames)];
      vantorel_packet packet{};
      packet.pts = n++ * kFrame;
      packet.duration = kFrame;
      packet.data = const_cast<uint8_t*>(payload.data());
      packet.size = payload.size();
      vantorel_decoded_audio_frame frame;
      bool has_frame = false;
      if (vantorel_audio_decode_session_push_packet(session, &packet) != VANTOREL_PIPELINE_OK ||
          vantorel_audio_decode_session_poll_frame(session, &frame, &has_frame) !=
              VANTOREL_PIPELINE_OK ||
          !has_frame) {
        state.SkipWithError("decode failed");
        break;
      }
      vantorel_decoded_audio_frame_free(&frame);
    }
  }
  vantorel_audio_decode_session_close(session);
}

BENCHMARK(BM_EncodeDirect);
BENCHMARK(BM_EncodeSession);
BENCHMARK(BM_DecodeDirect);
BENCHMARK(BM_DecodeSession);

}  // namespace

// Each session's mean time per frame over the direct call's.
int main(int argc, char** argv) {
  return vantorel::bench::run_with_ratios(
      argc, argv,
      {{"Encode session / libopus directly", "BM_EncodeSession", "BM_EncodeDirect", "at most 1.05"},
       {"Decode session / libopus directly", "BM_DecodeSession", "BM_DecodeDirect",
        "at most 1.05"}});
}
