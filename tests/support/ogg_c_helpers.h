// Driving the Ogg demuxer and muxer through their C functions from tests:
// owning handle pointers, a demux of a whole input in chunks of a chosen
// size, and a mux of packets into one byte run.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "support/copied_packet.h"
#include "vantorel/container.h"

namespace vantorel::test {

struct OggDemuxerClose {
  void operator()(vantorel_ogg_demuxer* demuxer) const { vantorel_ogg_demuxer_close(demuxer); }
};
struct OggMuxerClose {
  void operator()(vantorel_ogg_muxer* muxer) const { vantorel_ogg_muxer_close(muxer); }
};
using OggDemuxerPtr = std::unique_ptr<vantorel_ogg_demuxer, OggDemuxerClose>;
using OggMuxerPtr = std::unique_ptr<vantorel_ogg_muxer, OggMuxerClose>;

struct OggDemuxRun {
  std::vector<CopiedPacket> packets;
  std::size_t stream_count = 0;
  uint32_t codec = 0;
  uint32_t sample_rate = 0;
  uint16_t channels = 0;
  uint64_t time_base_num = 0;
  uint32_t time_base_den = 0;
  std::vector<uint8_t> codec_private;
};

// Every packet polled after each push of `chunk` bytes, then the stream.
inline OggDemuxRun ogg_demux(std::span<const uint8_t> input, std::size_t chunk) {
  OggDemuxRun run;
  OggDemuxerPtr demuxer(vantorel_ogg_demuxer_create());
  if (!demuxer) {
    ADD_FAILURE() << "vantorel_ogg_demuxer_create returned NULL";
    return run;
  }
  for (std::size_t pushed = 0; pushed < input.size();) {
    const std::size_t n = std::min(chunk, input.size() - pushed);
    EXPECT_EQ(vantorel_ogg_demuxer_push_bytes(demuxer.get(), input.data() + pushed, n),
              VANTOREL_CONTAINER_OK);
    pushed += n;
    for (;;) {
      vantorel_packet record{};
      bool ready = false;
      if (vantorel_ogg_demuxer_poll_packet(demuxer.get(), &record, &ready) !=
          VANTOREL_CONTAINER_OK) {
        ADD_FAILURE() << "poll_packet failed after " << pushed << " bytes";
        return run;
      }
      if (!ready) break;
      run.packets.push_back(take_packet(record));
    }
  }
  run.stream_count = vantorel_ogg_demuxer_stream_count(demuxer.get());
  vantorel_stream_info info{};
  if (run.stream_count == 1 &&
      vantorel_ogg_demuxer_stream_at(demuxer.get(), 0, &info) == VANTOREL_CONTAINER_OK) {
    run.codec = info.codec;
    run.sample_rate = info.sample_rate;
    run.channels = info.channels;
    run.time_base_num = info.time_base_num;
    run.time_base_den = info.time_base_den;
    run.codec_private.assign(info.codec_private, info.codec_private + info.codec_private_size);
    vantorel_stream_info_free(&info);
  }
  return run;
}

struct OggMuxInput {
  std::vector<uint8_t> payload;
  int64_t pts = 0;
  bool end_of_stream = false;
};

// The pages of `packets` as one muxer writes them; every push must succeed.
inline std::vector<uint8_t> ogg_mux(uint32_t serial, std::span<const OggMuxInput> packets) {
  std::vector<uint8_t> out;
  OggMuxerPtr muxer(vantorel_ogg_muxer_create(serial));
  if (!muxer) {
    ADD_FAILURE() << "vantorel_ogg_muxer_create returned NULL";
    return out;
  }
  for (const auto& p : packets) {
    vantorel_packet record{};
    record.data = p.payload.empty() ? nullptr : const_cast<uint8_t*>(p.payload.data());
    record.size = p.payload.size();
    record.pts = p.pts;
    record.discard = p.end_of_stream ? 1 : 0;
    EXPECT_EQ(vantorel_ogg_muxer_push_packet(muxer.get(), &record), VANTOREL_CONTAINER_OK);
  }
  EXPECT_EQ(vantorel_ogg_muxer_flush(muxer.get()), VANTOREL_CONTAINER_OK);
  uint8_t* data = nullptr;
  size_t length = 0;
  EXPECT_EQ(vantorel_ogg_muxer_poll_bytes(muxer.get(), &data, &length), VANTOREL_CONTAINER_OK);
  if (data != nullptr) out.assign(data, data + length);
  vantorel_buffer_free(data, length);
  return out;
}

}  // namespace vantorel::test
