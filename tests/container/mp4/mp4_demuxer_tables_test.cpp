// Sample tables that claim far more samples than the file holds: a few
// bytes of stts, stsc and a constant-size stsz can describe millions of
// samples, and an edit list can present a track again and again. The
// demuxer must hold nothing per claimed sample, still hand out every sample
// whose bytes the file holds, and make repeated samples only as they are
// polled.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "container/mp4/mp4_demuxer.h"
#include "support/heap_usage.h"
#include "support/mp4_boxes.h"

namespace vantorel {
namespace {

using test::box;
using test::Bytes;
using test::cat;
using test::full_box;
using test::heap_in_use;
using test::put32;
using test::u32s;

struct Claim {
  std::string name;
  uint32_t samples;       // what the tables claim
  uint32_t sample_size;   // every sample's size (a constant-size stsz)
  uint32_t held_samples;  // how many of them the mdat holds
  uint64_t packets;       // how many packets come out
  Bytes extra_stbl;       // more tables (ctts)
  std::optional<Bytes> elst;
};

// ftyp, moov with one track of `c.samples` samples of duration 1 in one
// chunk at the start of the mdat payload, then the mdat.
Bytes claiming_movie(const Claim& c) {
  const Bytes ftyp = box("ftyp", cat({Bytes{'i', 's', 'o', 'm'}, u32s({0x200})}));
  auto moov = [&](uint32_t chunk_offset) {
    const Bytes stbl = cat({full_box("stts", 0, 0, u32s({1, c.samples, 1})),
                            full_box("stsc", 0, 0, u32s({1, 1, c.samples, 1})),
                            full_box("stsz", 0, 0, u32s({c.sample_size, c.samples})),
                            full_box("stco", 0, 0, u32s({1, chunk_offset})), c.extra_stbl});
    const Bytes mdia =
        box("mdia",
            cat({full_box("mdhd", 0, 0, u32s({0, 0, 1000, 0, 0})),
                 full_box("hdlr", 0, 0,
                          cat({u32s({0}), Bytes{'s', 'o', 'u', 'n'}, u32s({0, 0, 0}), Bytes{0}})),
                 box("minf", box("stbl", stbl))}));
    Bytes trak = full_box("tkhd", 0, 3, u32s({0, 0, 1, 0, 0}));
    if (c.elst) trak = cat({trak, box("edts", full_box("elst", 0, 0, *c.elst))});
    return box("moov", cat({full_box("mvhd", 0, 0, u32s({0, 0, 1000, 0})),
                            box("trak", cat({trak, mdia}))}));
  };
  const std::size_t payload_start = ftyp.size() + moov(0).size() + 8;
  Bytes held(std::size_t(c.held_samples) * c.sample_size);
  for (std::size_t i = 0; i < held.size(); ++i) held[i] = uint8_t(i / c.sample_size);
  return cat({ftyp, moov(uint32_t(payload_start)), box("mdat", held)});
}

// An elst payload (after version and flags) of `count` edits, each
// `duration` long from media time `media_time`.
Bytes edits(uint32_t count, uint32_t duration, uint32_t media_time) {
  Bytes out = u32s({count});
  for (uint32_t i = 0; i < count; ++i) {
    put32(out, duration);
    put32(out, media_time);
    put32(out, 0x00010000);
  }
  return out;
}

TEST(Mp4DemuxerTables, ClaimedSamplesCostNothingUntilTheyArePresented) {
  constexpr uint32_t kMillions = 8'000'000;
  const std::vector<Claim> cases = {
      // The samples the file holds come out; the others wait for bytes.
      {"constant size", kMillions, 16, 256, 256, {}, std::nullopt},
      {"with composition offsets and an edit over all of it", kMillions, 16, 256, 256,
       full_box("ctts", 0, 0, u32s({1, kMillions, 2})), edits(1, kMillions, 0)},
      // The edit list presents the 300 samples 200 times over.
      {"one track presented again and again", 300, 24, 300, 60000, {}, edits(200, 300, 0)},
  };
  for (const Claim& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = claiming_movie(c);
    const std::size_t heap_before = heap_in_use();
    uint64_t count = 0;
    std::size_t most_held = 0;
    {
      Mp4Demuxer d;
      d.push_bytes(file);
      ASSERT_EQ(d.tracks().size(), 1u);
      while (auto p = d.poll_packet()) {
        const uint32_t index = uint32_t(count % c.held_samples);
        ASSERT_EQ(p->payload.size(), c.sample_size);
        ASSERT_EQ(p->payload[0], uint8_t(index)) << "packet " << count;
        ASSERT_EQ(p->dts, int64_t(count)) << "packet " << count;
        ++count;
        if (count % 4096 == 0) most_held = std::max(most_held, heap_in_use() - heap_before);
      }
      most_held = std::max(most_held, heap_in_use() - heap_before);
    }
    // What the tables claim costs no memory per sample: the demuxer holds
    // the file, its tables and at most a few thousand packets ahead.
    EXPECT_LT(most_held, file.size() + (2u << 20));
    EXPECT_EQ(count, c.packets);
  }
}

}  // namespace
}  // namespace vantorel
