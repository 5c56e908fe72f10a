// What the demuxer holds on layouts that make it wait: tracks whose
// presentation steps back in the file, one sample presented again and again
// behind a track that never completes, movies of very many tracks, and
// repeated samples that each need a copy of their own. The file is pushed
// as a C caller would (64 KiB at a time, every packet polled after each
// push) and the heap is read after every push.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "container/mp4/moov.h"
#include "container/mp4/mp4_demuxer.h"
#include "container/mp4/mp4_test_files.h"
#include "support/heap_usage.h"
#include "support/layout_movies.h"

namespace vantorel {
namespace {

using test::box;
using test::Bytes;
using test::cat;
using test::full_box;
using test::heap_in_use;
using test::InterleavedMovie;
using test::RepeatedSampleFile;
using test::u32s;

struct Demuxed {
  std::vector<Packet> packets;  // payloads dropped, their bytes hashed
  std::vector<uint64_t> payload_hashes;
  std::size_t most_held = 0;  // heap above what it was before, after any push
  std::size_t tracks = 0;
};

uint64_t fnv1a(const SharedBytes& bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (std::size_t i = 0; i < bytes.size(); ++i) h = (h ^ bytes[i]) * 0x100000001b3ull;
  return h;
}

Demuxed demux(const Bytes& file, std::size_t chunk, Mp4Demuxer&& d = Mp4Demuxer()) {
  Demuxed out;
  const std::size_t before = heap_in_use();
  for (std::size_t at = 0; at < file.size(); at += chunk) {
    d.push_bytes(std::span(file).subspan(at, std::min(chunk, file.size() - at)));
    out.most_held = std::max(out.most_held, heap_in_use() - std::min(before, heap_in_use()));
    while (std::optional<Packet> p = d.poll_packet()) {
      out.payload_hashes.push_back(fnv1a(p->payload));
      p->payload = {};
      out.packets.push_back(std::move(*p));
    }
  }
  out.tracks = d.tracks().size();
  return out;
}

constexpr std::size_t kChunk = 64 * 1024;

void expect_same_packets(const Demuxed& got, const Demuxed& expected) {
  ASSERT_EQ(got.packets.size(), expected.packets.size());
  for (std::size_t i = 0; i < got.packets.size(); ++i) {
    const Packet& a = got.packets[i];
    const Packet& b = expected.packets[i];
    ASSERT_EQ(std::tie(a.track_id, a.dts, a.pts, a.duration, a.keyframe, a.discard),
              std::tie(b.track_id, b.dts, b.pts, b.duration, b.keyframe, b.discard))
        << "packet " << i;
    ASSERT_EQ(got.payload_hashes[i], expected.payload_hashes[i]) << "packet " << i;
  }
}

TEST(Mp4DemuxerLayout, ATrackThatStepsBackCostsWhatItsTwinCosts) {
  // Interleaved video (20 KB samples) and audio (1 KB); the second track is
  // delivered after the first, so its samples are staged meanwhile. A step
  // back in a track's presentation must not make the demuxer hold the rest
  // of the file.
  using Edits = InterleavedMovie::Edits;
  InterleavedMovie base;
  base.samples = 400;
  base.video_size = 20'000;
  struct Case {
    std::string name;
    InterleavedMovie stepped, twin;
  };
  std::vector<Case> cases;
  {
    Case c{"audio split by two contiguous edits", base, base};
    c.stepped.audio_edits = Edits::SplitInHalf;
    c.twin.audio_edits = Edits::Whole;
    cases.push_back(c);
  }
  {
    Case c{"video split mid-GOP", base, base};
    c.stepped.video_edits = Edits::SplitInHalf;
    c.stepped.video_split_mid_gop = true;
    c.twin.video_edits = Edits::Whole;
    cases.push_back(c);
  }
  {
    Case c{"audio chunks listed out of order", base, base};
    c.stepped.swap_audio_chunk_pairs = true;
    cases.push_back(c);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes stepped_file = test::interleaved_movie(c.stepped);
    const Demuxed twin = demux(test::interleaved_movie(c.twin), kChunk);
    const Demuxed stepped = demux(stepped_file, kChunk);
    EXPECT_GE(stepped.packets.size(), 2 * base.samples);
    expect_same_packets(stepped, demux(stepped_file, stepped_file.size()));
    EXPECT_LE(stepped.most_held, twin.most_held * 5 / 4 + 64 * 1024)
        << "twin held " << twin.most_held << ", file " << stepped_file.size();
  }
}

TEST(Mp4DemuxerLayout, RepeatedSampleBehindALostTrackIsHeldOnce) {
  // Track 1's only sample lies beyond the end of the file, so track 2's
  // 2^20 presentations of one 1 MiB sample wait for ever: nothing comes
  // out, and the sample's bytes are held once.
  struct Case {
    bool through_edit_list;
    // Beside the file: the sample held once, and what the tables cost (the
    // listed offsets, or the edit list at a few dozen bytes per edit).
    std::size_t beside;
  };
  for (const Case c : {Case{false, 16u << 20}, Case{true, 48u << 20}}) {
    SCOPED_TRACE(c.through_edit_list ? "through 2^20 one-sample edits" : "listed 2^20 times");
    RepeatedSampleFile shape;
    shape.through_edit_list = c.through_edit_list;
    const Bytes file = test::repeated_sample_file(shape);
    const Demuxed got = demux(file, kChunk);
    EXPECT_EQ(got.tracks, 2u);
    EXPECT_TRUE(got.packets.empty());
    EXPECT_LE(got.most_held, file.size() + c.beside);
  }
}

TEST(Mp4DemuxerLayout, MovieOfManyTracksKeepsTheFirstOnes) {
  // 100,000 tracks of one 16-byte sample each, in a 44 MB movie box.
  constexpr uint32_t kTracks = 100'000;
  const Bytes file = test::many_tracks_movie(kTracks);
  const Demuxed got = demux(file, kChunk);
  ASSERT_EQ(got.tracks, kMaxMovieTracks);
  ASSERT_EQ(got.packets.size(), kMaxMovieTracks);
  for (uint32_t t = 0; t < kMaxMovieTracks; ++t) {
    EXPECT_EQ(got.packets[t].track_id, t);
  }
  // The movie box is held once while it is read, and the tracks it yields
  // cost little beside it.
  EXPECT_LE(got.most_held, file.size() + (16u << 20));
}

TEST(Mp4DemuxerLayout, PacketsThatNeedCopiesAreMadeAsTheyArePolled) {
  // One protected 1 MiB sample that 200 edits present again: every packet
  // is a decrypted copy of its own, so the queue may not run far ahead of
  // the caller even when the whole file arrives in one push.
  constexpr std::array<uint8_t, 16> kKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  test::TrackSpec t;
  t.entry = "encv";
  t.samples = {Bytes(1u << 20, 0x5A)};
  // 'cenc', protected, a 16-byte constant IV.
  const Bytes tenc = cat({Bytes{0, 0, 1, 0}, Bytes(16, 0x11), Bytes{16}, Bytes(16, 0xA0)});
  t.entry_children = box("sinf", cat({box("frma", Bytes{'a', 'v', 'c', '1'}),
                                      full_box("schm", 0, 0, u32s({0x63656E63, 0x00010000})),
                                      box("schi", full_box("tenc", 1, 0, tenc))}));
  Bytes elst = u32s({200});
  for (int i = 0; i < 200; ++i) elst = cat({elst, u32s({10, 0, 0x00010000})});
  t.elst = elst;
  const Bytes file = test::movie_file({t});

  Mp4Demuxer d;
  d.set_key(kKey);
  const std::size_t before = heap_in_use();
  d.push_bytes(file);
  EXPECT_LE(heap_in_use() - before, file.size() + (32u << 20));
  std::size_t count = 0;
  std::optional<uint64_t> first_hash;
  while (std::optional<Packet> p = d.poll_packet()) {
    const uint64_t hash = fnv1a(p->payload);
    if (!first_hash) first_hash = hash;
    ASSERT_EQ(hash, *first_hash) << "packet " << count;
    ASSERT_FALSE(p->discard);
    ++count;
  }
  EXPECT_EQ(count, 200u);
}

}  // namespace
}  // namespace vantorel
