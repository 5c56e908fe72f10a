// Driving any demuxer family of the C functions over a whole file in
// kChunkSize pushes, as the demux benchmarks time it. A family is described
// by a DemuxerCalls of its functions (demuxer_calls.h); one loop and one
// benchmark body serve them all.
#pragma once

#include <benchmark/benchmark.h>
#include <vantorel/container.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "demuxer_calls.h"
#include "yardstick.h"

namespace vantorel::bench {

// One pass of `bytes` through a fresh demuxer; the number of packets, or
// nothing on an error (a failed create included).
template <typename Demuxer>
std::optional<std::size_t> demux(const DemuxerCalls<Demuxer>& calls,
                                 std::span<const uint8_t> bytes) {
  Demuxer* demuxer = calls.create();
  if (demuxer == nullptr) return std::nullopt;
  std::size_t packets = 0;
  bool ok = true;
  for (std::size_t offset = 0; ok && offset < bytes.size(); offset += kChunkSize) {
    const std::size_t length = std::min(kChunkSize, bytes.size() - offset);
    ok = calls.push_bytes(demuxer, bytes.data() + offset, length) == VANTOREL_CONTAINER_OK &&
         drain(calls, demuxer, packets);
  }
  ok = ok && finish(calls, demuxer, packets);
  calls.close(demuxer);
  if (!ok) return std::nullopt;
  return packets;
}

inline constexpr const char kLostPackets[] = "the demuxer failed or lost packets";

// The body of a demux benchmark: one pass of `bytes` per iteration, each of
// which must hand out `expected` packets, or the run stops with `mismatch`.
// Reports bytes and packets per second; false when the run was stopped, so
// that callers add their own counters only to a run that completed.
template <typename Demuxer>
bool run_demux(benchmark::State& state, const DemuxerCalls<Demuxer>& calls,
               std::span<const uint8_t> bytes, std::size_t expected,
               const char* mismatch = kLostPackets) {
  std::size_t packets = 0;
  for (auto _ : state) {
    const std::optional<std::size_t> pass = demux(calls, bytes);
    if (pass != expected) {
      state.SkipWithError(mismatch);
      return false;
    }
    packets += *pass;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  state.SetItemsProcessed(static_cast<int64_t>(packets));
  return true;
}

}  // namespace vantorel::bench
