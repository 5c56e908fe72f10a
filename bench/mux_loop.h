// What the mux benchmarks share: the record of one pass, taking the buffers
// a muxer hands out, and the timing loop around the passes.
#pragma once

#include <benchmark/benchmark.h>
#include <vantorel/container.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantorel::bench {

// What one pass wrote.
struct MuxResult {
  std::string error;  // empty on success
  std::size_t output_bytes = 0;
  std::size_t peak_poll = 0;  // the largest single buffer handed out
};

// Frees a buffer the muxer handed out, counting its bytes.
inline void take(uint8_t* data, std::size_t length, MuxResult& result) {
  benchmark::DoNotOptimize(data);
  vantorel_buffer_free(data, length);
  result.output_bytes += length;
  result.peak_poll = std::max(result.peak_poll, length);
}

// True for a call that succeeded; otherwise keeps the first failure as the
// pass's error.
inline bool succeeded(vantorel_container_status status, const char* what, MuxResult& result) {
  if (status == VANTOREL_CONTAINER_OK) return true;
  if (result.error.empty()) {
    result.error = std::string(what) + " failed with status " + std::to_string(status);
  }
  return false;
}

// Polls a generic muxer once and takes what it hands out.
inline void poll(vantorel_muxer* muxer, MuxResult& result) {
  uint8_t* data = nullptr;
  std::size_t length = 0;
  if (succeeded(vantorel_muxer_poll_bytes(muxer, &data, &length), "poll", result)) {
    take(data, length, result);
  }
}

// A payload of `size` bytes in a plain pattern; muxers do not look into it.
inline std::vector<uint8_t> pattern_payload(std::size_t size) {
  std::vector<uint8_t> payload(size);
  for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<uint8_t>(i * 31 + 7);
  return payload;
}

// The body of a mux benchmark: `pass` (returning a MuxResult) once untimed,
// which checks the run works and lets the allocator settle so that a run of a
// single iteration is not its first, then once per iteration. Each pass
// pushes `payload_bytes` bytes in `items` packets. Reports bytes and packets
// per second and output_MB, and returns the last pass; nothing when a pass
// failed, which stops the run with its error.
template <typename Pass>
std::optional<MuxResult> run_mux_passes(benchmark::State& state, std::size_t payload_bytes,
                                        std::size_t items, Pass pass) {
  MuxResult last = pass();
  if (last.error.empty()) {
    for (auto _ : state) {
      last = pass();
      if (!last.error.empty()) break;
    }
  }
  if (!last.error.empty()) {
    state.SkipWithError(last.error.c_str());
    return std::nullopt;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload_bytes));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * items));
  state.counters["output_MB"] = static_cast<double>(last.output_bytes) / 1e6;
  return last;
}

}  // namespace vantorel::bench
