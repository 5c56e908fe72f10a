// Driving any demuxer family of the C functions over a whole file in
// kChunkSize pushes, as the demux benchmarks time it. A family is described
// by a DemuxerCalls of its functions; one loop and one benchmark body serve
// them all.
#pragma once

#include <benchmark/benchmark.h>
#include <vantorel/container.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "yardstick.h"

namespace vantorel::bench {

// The functions of one demuxer family. `finish` and `finish_free` are set
// only for a family that holds packets back until it is told the input has
// ended; the packets finish hands out count with the polled ones.
template <typename Demuxer>
struct DemuxerCalls {
  Demuxer* (*create)();
  vantorel_container_status (*push_bytes)(Demuxer*, const uint8_t*, size_t);
  vantorel_container_status (*poll_packet)(Demuxer*, vantorel_packet*, bool*);
  void (*close)(Demuxer*);
  vantorel_container_status (*finish)(Demuxer*, vantorel_packet**, size_t*) = nullptr;
  void (*finish_free)(vantorel_packet*, size_t) = nullptr;
};

// Polls until nothing is ready, freeing every packet; false on an error.
template <typename Demuxer>
bool drain(const DemuxerCalls<Demuxer>& calls, Demuxer* demuxer, std::size_t& packets) {
  for (;;) {
    vantorel_packet packet;
    bool ready = false;
    if (calls.poll_packet(demuxer, &packet, &ready) != VANTOREL_CONTAINER_OK) return false;
    if (!ready) return true;
    benchmark::DoNotOptimize(packet.data);
    vantorel_packet_free(&packet);
    ++packets;
  }
}

// Takes and frees what finish holds back, adding it to `packets`; false on an
// error.
template <typename Demuxer>
bool finish(const DemuxerCalls<Demuxer>& calls, Demuxer* demuxer, std::size_t& packets) {
  if (calls.finish == nullptr) return true;
  vantorel_packet* rest = nullptr;
  std::size_t count = 0;
  const bool ok = calls.finish(demuxer, &rest, &count) == VANTOREL_CONTAINER_OK;
  calls.finish_free(rest, count);
  packets += count;
  return ok;
}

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

// The generic family (vantorel_demuxer_*), made by `create`, which picks the
// format or leaves it to be detected.
inline constexpr DemuxerCalls<vantorel_demuxer> generic_demuxer(vantorel_demuxer* (*create)()) {
  return {create, vantorel_demuxer_push_bytes, vantorel_demuxer_poll_packet,
          vantorel_demuxer_close};
}

}  // namespace vantorel::bench
