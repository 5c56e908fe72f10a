// Copy-out of the pipeline group's own records: fresh allocations of exactly
// the payload's length (NULL when empty), every field where the record
// keeps it, and nothing written where the record keeps nothing.
#include "capi/pipeline/pipeline_records.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "vantorel/pipeline.h"

namespace vantorel::capi {
namespace {

// Copies the vector's bytes into a SharedBytes. The vector is taken by value, so callers may pass
// a temporary.
SharedBytes bytes_of(std::vector<uint8_t> v) { return SharedBytes::copy_of(std::span(v)); }

TEST(PipelineRecords, PacketCopyOut) {
  struct Case {
    const char* name;
    std::vector<uint8_t> payload;
  };
  // Covers the empty payload (data must be NULL), a single byte and a longer run.
  const Case cases[] = {{"empty", {}}, {"one byte", {9}}, {"several", {1, 2, 3, 4, 5}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vantorel_pipeline_ffi_packet out;
    // Filling the record with 0xEE lets any field the copy-out skips keep a visible value.
    std::memset(&out, 0xEE, sizeof out);
    Packet packet{.payload = bytes_of(c.payload),
                  .pts = -312,
                  .dts = -960,
                  .duration = 960,
                  .track_id = 4,
                  .keyframe = true,
                  .discard = false};
    // A second reference to the payload, so its address can still be compared after the packet is
    // moved from.
    const SharedBytes kept = packet.payload;
    pipeline_packet_copy_out(std::move(packet), out);
    EXPECT_TRUE(packet.payload.empty());  // the internal copy is released
    EXPECT_EQ(out.pts, -312);
    EXPECT_EQ(out.dts, -960);
    EXPECT_EQ(out.duration, 960);
    EXPECT_EQ(out.keyframe, 1);
    EXPECT_EQ(out.discard, 0);
    // reserved0 is never written by the copy-out and keeps every fill byte.
    for (uint8_t b : out.reserved0) EXPECT_EQ(b, 0xEE);  // never written
    ASSERT_EQ(out.size, c.payload.size());
    if (c.payload.empty()) {
      EXPECT_EQ(out.data, nullptr);
    } else {
      ASSERT_NE(out.data, nullptr);
      EXPECT_NE(out.data, kept.data());  // a copy, not a view
      EXPECT_EQ(std::vector<uint8_t>(out.data, out.data + out.size), c.payload);
    }
    // Frees the copied payload each round; for the empty case data is already NULL.
    vantorel_pipeline_ffi_packet_free(&out);
  }
}

TEST(PipelineRecords, StreamCopyOut) {
  vantorel_pipeline_ffi_stream_info out;
  std::memset(&out, 0xEE, sizeof out);
  // An Opus stream with no codec-private bytes copies out as a NULL pointer with size 0.
  const StreamInfo opus = StreamInfo::audio(Codec::Opus, 0, TimeBase{1, 48000}, 48000, 2);
  pipeline_stream_copy_out(opus, out);
  EXPECT_EQ(out.codec, uint32_t{VANTOREL_CODEC_OPUS});
  EXPECT_EQ(out.pcm_codec, 11u);
  EXPECT_EQ(out.time_base_num, 1u);
  EXPECT_EQ(out.time_base_den, 48000u);
  // reserved0 is written as zero, while reserved1 keeps the fill.
  EXPECT_EQ(out.reserved0, 0u);
  EXPECT_EQ(out.sample_rate, 48000u);
  EXPECT_EQ(out.channels, 2u);
  EXPECT_EQ(out.reserved1[0], 0xEE);  // not written
  EXPECT_EQ(out.codec_private, nullptr);
  EXPECT_EQ(out.codec_private_size, 0u);

  const StreamInfo with_config =
      StreamInfo::audio(Codec::Aac, 0, TimeBase{1, 44100}, 44100, 1, bytes_of({0x12, 0x08}));
  // Copying out into the same record again overwrites the earlier values, now with two private
  // bytes in a fresh allocation.
  pipeline_stream_copy_out(with_config, out);
  ASSERT_EQ(out.codec_private_size, 2u);
  EXPECT_EQ(out.codec_private[0], 0x12);
  EXPECT_EQ(out.codec_private[1], 0x08);
  EXPECT_NE(out.codec_private, with_config.codec_private.data());
  vantorel_pipeline_ffi_stream_info_free(&out);
  EXPECT_EQ(out.codec_private, nullptr);
  EXPECT_EQ(out.codec_private_size, 0u);
  EXPECT_EQ(out.sample_rate, 44100u);  // only the run is cleared
}

}  // namespace
}  // namespace vantorel::capi
