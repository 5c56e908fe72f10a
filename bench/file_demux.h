// A C caller demuxing a file: read in kChunkSize reads, every chunk pushed
// into a fresh demuxer, every packet polled and freed, what the demuxer holds
// back taken at the end. The fresh-process programs share this loop.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "demux_figures.h"
#include "demuxer_calls.h"

namespace vantorel::bench {

// AFTER_CHUNK(bytes, packets) runs after each chunk with the totals so far.
template <typename Demuxer, typename AfterChunk>
LoopResult push_file(const DemuxerCalls<Demuxer>& calls, int fd, AfterChunk& after_chunk) {
  static uint8_t chunk[kChunkSize];
  LoopResult result;
  Demuxer* demuxer = calls.create();
  if (demuxer == nullptr) return {0, "the demuxer could not be made"};
  std::size_t packets = 0;
  uint64_t bytes = 0;
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0) result.error = "read failed";
    if (n <= 0) break;
    bytes += uint64_t(n);
    if (calls.push_bytes(demuxer, chunk, std::size_t(n)) != VANTOREL_CONTAINER_OK) {
      result.error = "push failed";
      break;
    }
    if (!drain(calls, demuxer, packets)) {
      result.error = "poll failed";
      break;
    }
    after_chunk(bytes, uint64_t(packets));
  }
  if (result.error.empty() && !finish(calls, demuxer, packets)) result.error = "finish failed";
  calls.close(demuxer);
  result.packets = packets;
  return result;
}

// Demuxes the open file FD as FORMAT: "mp4" and "webm" (the generic
// demuxer) or "ts" (the MPEG-TS demuxer), as known_format (demux_inputs.h)
// accepts them.
template <typename AfterChunk>
LoopResult demux_file(std::string_view format, int fd, AfterChunk&& after_chunk) {
  if (format == "ts") return push_file(kTsDemuxer, fd, after_chunk);
  return push_file(
      generic_demuxer(format == "webm" ? create_webm_demuxer : vantorel_demuxer_create), fd,
      after_chunk);
}

}  // namespace vantorel::bench
