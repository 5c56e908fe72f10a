// What every demux benchmark shares: the push size (kChunkSize, from
// demuxer_calls.h), and a plain memcpy of the same bytes in the same chunks,
// run beside the demuxer so that figures compare across machines by their
// ratio.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "demuxer_calls.h"

namespace vantorel::bench {

inline void memcpy_yardstick(benchmark::State& state, std::span<const uint8_t> bytes) {
  std::vector<uint8_t> sink(kChunkSize);
  for (auto _ : state) {
    for (std::size_t offset = 0; offset < bytes.size(); offset += kChunkSize) {
      const std::size_t length = std::min(kChunkSize, bytes.size() - offset);
      std::memcpy(sink.data(), bytes.data() + offset, length);
      benchmark::DoNotOptimize(sink.data());
      benchmark::ClobberMemory();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

}  // namespace vantorel::bench
