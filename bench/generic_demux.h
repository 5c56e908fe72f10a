// Driving a generic demuxer (vantorel_demuxer_*) over a whole file in
// kChunkSize pushes, as the demux benchmarks time it.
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

// Polls until nothing is ready, freeing every packet; false on an error.
inline bool drain(vantorel_demuxer* demuxer, std::size_t& packets) {
  for (;;) {
    vantorel_packet packet;
    bool ready = false;
    if (vantorel_demuxer_poll_packet(demuxer, &packet, &ready) != VANTOREL_CONTAINER_OK) {
      return false;
    }
    if (!ready) return true;
    benchmark::DoNotOptimize(packet.data);
    vantorel_packet_free(&packet);
    ++packets;
  }
}

// One pass of `bytes` through `demuxer`, which this closes; the number of
// packets, or nothing on an error (a null demuxer included).
inline std::optional<std::size_t> demux_and_close(vantorel_demuxer* demuxer,
                                                  std::span<const uint8_t> bytes) {
  if (demuxer == nullptr) return std::nullopt;
  std::size_t packets = 0;
  bool ok = true;
  for (std::size_t offset = 0; ok && offset < bytes.size(); offset += kChunkSize) {
    const std::size_t length = std::min(kChunkSize, bytes.size() - offset);
    ok = vantorel_demuxer_push_bytes(demuxer, bytes.data() + offset, length) ==
             VANTOREL_CONTAINER_OK &&
         drain(demuxer, packets);
  }
  vantorel_demuxer_close(demuxer);
  if (!ok) return std::nullopt;
  return packets;
}

}  // namespace vantorel::bench
