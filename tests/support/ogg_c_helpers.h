// Driving the Ogg demuxer and muxer through their C functions from tests:
// owning handle pointers, a demux of a whole input in chunks of a chosen
// size, and a mux of packets into one byte run.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <span>
#include <vector>

#include "support/c_handle.h"
#include "support/family_demux.h"
#include "support/ffmpeg.h"
#include "vantorel/container.h"

namespace vantorel::test {

using OggDemuxerPtr = CHandlePtr<vantorel_ogg_demuxer, vantorel_ogg_demuxer_close>;
using OggMuxerPtr = CHandlePtr<vantorel_ogg_muxer, vantorel_ogg_muxer_close>;

// Every packet polled after each push of `chunk` bytes, then the streams.
inline DemuxedInput ogg_demux(std::span<const uint8_t> input, std::size_t chunk) {
  return demux_in_chunks(kOggDemuxer, input, chunk);
}

// The codec private data of the only stream; empty unless there is exactly one.
inline std::vector<uint8_t> only_codec_private(const DemuxedInput& run) {
  return run.streams.size() == 1 ? run.streams[0].codec_private : std::vector<uint8_t>{};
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

// opusinfo and oggz-validate must pass a file quietly.
inline void expect_valid_ogg_opus(const std::filesystem::path& path) {
  const std::vector<std::string> args = {path.string()};
  auto info = run_tool("opusinfo", args);
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->exit_code, 0) << info->out << info->err;
  EXPECT_EQ(info->out.find("WARNING"), std::string::npos) << info->out;
  EXPECT_EQ(info->out.find("ERROR"), std::string::npos) << info->out;
  EXPECT_EQ(info->err, "");
  auto validated = run_tool("oggz-validate", args);
  ASSERT_TRUE(validated) << validated.error();
  EXPECT_EQ(validated->exit_code, 0) << validated->out << validated->err;
  EXPECT_EQ(validated->out + validated->err, "");
}

}  // namespace vantorel::test
