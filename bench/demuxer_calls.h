// The functions of one demuxer family of the C interface, and the polling
// every demux loop shares: the Google Benchmark programs (demux_loop.h) and
// the fresh-process programs alike. Needs nothing but the library.
#pragma once

#include <vantorel/container.h>

#include <cstddef>
#include <cstdint>

#include "keep.h"

namespace vantorel::bench {

// The size of every push: a C caller reading a file in 64 KiB chunks.
inline constexpr std::size_t kChunkSize = 64 * 1024;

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
    keep(packet.data);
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

// The generic family (vantorel_demuxer_*), made by `create`, which picks the
// format or leaves it to be detected.
inline constexpr DemuxerCalls<vantorel_demuxer> generic_demuxer(vantorel_demuxer* (*create)()) {
  return {create, vantorel_demuxer_push_bytes, vantorel_demuxer_poll_packet,
          vantorel_demuxer_close};
}

inline vantorel_demuxer* create_webm_demuxer() {
  return vantorel_demuxer_create_for_format(VANTOREL_DEMUXER_FORMAT_WEBM);
}

// The MPEG-TS family, which holds its last packets back until finish.
inline constexpr DemuxerCalls<vantorel_ts_demuxer> kTsDemuxer{
    vantorel_ts_demuxer_create, vantorel_ts_demuxer_push_bytes, vantorel_ts_demuxer_poll_packet,
    vantorel_ts_demuxer_close,  vantorel_ts_demuxer_finish,     vantorel_ts_demuxer_finish_free};

}  // namespace vantorel::bench
