/*
 * Tests a streaming MP4 demuxer. The tests feed it bytes with push_bytes in slices of any size and
 * pull packets with poll_packet, then compare the packets from every slicing against those from
 * one whole push. Files are assembled with the test builders (movie_file, fragment, box,
 * full_box), and drained packets are copied into owned Got records. Beyond packet content, the
 * tests check retained_input and queued_packets to show how much the demuxer holds, and cover edit
 * lists, encryption, hostile box sizes and malformed boxes. Packet and track ids come out as the
 * file's track_ID minus one (track_ID 1 gives 0, track_ID 2 gives 1).
 */
#include "container/mp4/mp4_demuxer.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <vector>

#include "common/fault.h"
#include "container/mp4/mp4_test_files.h"
#include "support/layout_movies.h"

namespace vantorel {
namespace {

using test::box;
using test::Bytes;
using test::cat;
using test::fragment;
using test::FragmentSpec;
using test::full_box;
using test::movie_file;
using test::TrackSpec;
using test::u32s;

// Packet fields plus an owned copy of the payload, so packets from separate runs can be compared
// with the defaulted ==.
struct Got {
  uint32_t track;
  int64_t pts, dts, duration;
  bool keyframe, discard;
  Bytes payload;
  friend bool operator==(const Got&, const Got&) = default;
};

// Polls until poll_packet returns nothing and copies each payload's bytes into the record it
// returns.
std::vector<Got> drain(Mp4Demuxer& d) {
  std::vector<Got> out;
  while (auto p = d.poll_packet()) {
    out.push_back({p->track_id, p->pts, p->dts, p->duration, p->keyframe, p->discard,
                   Bytes(p->payload.data(), p->payload.data() + p->payload.size())});
  }
  return out;
}

// Pushes consecutive slices of chunk bytes (the last may be shorter) and drains after each push,
// so packets are taken as soon as the demuxer releases them.
std::vector<Got> demux(const Bytes& file, std::size_t chunk, Mp4Demuxer& d) {
  std::vector<Got> out;
  for (std::size_t at = 0; at < file.size(); at += chunk) {
    d.push_bytes(std::span(file).subspan(at, std::min(chunk, file.size() - at)));
    for (auto& g : drain(d)) out.push_back(std::move(g));
  }
  return out;
}

// SIZE_MAX means one push of the whole file. It is mapped to file.size() so the slicing loop runs
// once.
std::vector<Got> demux(const Bytes& file, std::size_t chunk = SIZE_MAX) {
  Mp4Demuxer d;
  return demux(file, chunk == SIZE_MAX ? file.size() : chunk, d);
}

// Byte i is first + i, wrapping past 255; sample(9, 6) is 9..14, so every sample in a test is
// distinguishable by content.
Bytes sample(uint8_t first, std::size_t size) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = uint8_t(first + i);
  return b;
}

// Sample i is 5 + i bytes long and starts at seed + 16 * i, so a 4-sample track has sizes 5, 6, 7
// and 8.
TrackSpec video_track(uint32_t id, int count, uint8_t seed) {
  TrackSpec t;
  t.track_ID = id;
  for (int i = 0; i < count; ++i) t.samples.push_back(sample(uint8_t(seed + 16 * i), 5 + i));
  return t;
}

TEST(Mp4Demuxer, TracksComeOutOneAfterTheOther) {
  TrackSpec audio = video_track(2, 3, 0x80);
  audio.entry = "mp4a";
  audio.handler = "soun";
  // The expected dts of 10 * i shows the builder gives each sample a duration of 10. All of the
  // first track's samples precede the second's.
  const Bytes file = movie_file({video_track(1, 4, 0), audio});
  const auto packets = demux(file);
  ASSERT_EQ(packets.size(), 7u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(packets[i].track, 0u);
    EXPECT_EQ(packets[i].dts, 10 * i);
    EXPECT_EQ(packets[i].payload, sample(uint8_t(16 * i), 5 + i));
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(packets[4 + i].track, 1u);
    EXPECT_EQ(packets[4 + i].payload, sample(uint8_t(0x80 + 16 * i), 5 + i));
  }
}

TEST(Mp4Demuxer, ChunkingDoesNotChangeThePackets) {
  // Three layouts: moov before the samples, moov after them (false), and a sampleless init segment
  // followed by two fragments, the second numbered 2.
  const std::vector<Bytes> files = {
      movie_file({video_track(1, 5, 0), video_track(2, 3, 0x40)}),
      movie_file({video_track(1, 5, 0), video_track(2, 3, 0x40)}, false),
      cat({movie_file({video_track(1, 0, 0)}),
           fragment({{.tfdt = 1000, .samples = {sample(1, 4), sample(2, 5)}}}),
           fragment({{.tfdt = 1200, .samples = {sample(3, 6)}}}, 2)}),
  };
  for (const Bytes& file : files) {
    const auto whole = demux(file);
    EXPECT_FALSE(whole.empty());
    // A slice of 1 or 7 bytes cuts across box headers and size fields at many different points.
    for (std::size_t chunk : {1, 7, 100, 4096}) EXPECT_EQ(demux(file, chunk), whole) << chunk;
  }
}

TEST(Mp4Demuxer, InterleavedMovieFirstFileIsNotHeldWhole) {
  // The second track's samples wait for the whole first track; their bytes
  // are kept on their own, not by holding every block of the file.
  TrackSpec video = video_track(1, 0, 0);
  TrackSpec audio = video_track(2, 0, 0);
  for (int i = 0; i < 300; ++i) {
    video.samples.push_back(sample(uint8_t(i), 1000));
    audio.samples.push_back(sample(uint8_t(i * 3), 40));
  }
  const Bytes file = movie_file({video, audio});
  Mp4Demuxer d;
  uint64_t most = 0;
  std::vector<Got> packets;
  for (std::size_t at = 0; at < file.size(); at += 4096) {
    d.push_bytes(std::span(file).subspan(at, std::min<std::size_t>(4096, file.size() - at)));
    most = std::max(most, d.retained_input());
    for (auto& g : drain(d)) packets.push_back(std::move(g));
  }
  EXPECT_EQ(packets, demux(file));
  // Three 4096-byte blocks plus all 300 audio samples of 40 bytes is 12288 + 12000 = 24288. That
  // is far below the 300000 bytes of video the demuxer would hold if it kept the file.
  EXPECT_LE(most, 3 * 4096u + 300 * 40);
  EXPECT_EQ(d.retained_input(), 0u);
}

TEST(Mp4Demuxer, MovieLastWaitsForTheMovieBox) {
  const Bytes file = movie_file({video_track(1, 3, 0)}, false);
  Mp4Demuxer d;
  // Without its last byte the trailing moov is incomplete, so no track is known yet and no sample
  // can be cut.
  d.push_bytes(std::span(file).first(file.size() - 1));
  EXPECT_TRUE(drain(d).empty());
  EXPECT_TRUE(d.tracks().empty());
  d.push_bytes(std::span(file).last(1));
  EXPECT_EQ(drain(d).size(), 3u);
  EXPECT_EQ(d.retained_input(), 0u);  // nothing is held once every sample is out
}

TEST(Mp4Demuxer, SecondMovieBoxIsIgnored) {
  const Bytes first = movie_file({video_track(1, 2, 0)});
  const Bytes second = movie_file({video_track(5, 2, 0), video_track(6, 2, 0)});
  Mp4Demuxer d;
  // The second moov declares tracks 5 and 6. Only the first moov's single track (track_ID 1,
  // reported as 0) is kept.
  demux(cat({first, second}), 1000, d);
  ASSERT_EQ(d.tracks().size(), 1u);
  EXPECT_EQ(d.tracks()[0].track_id, 0u);
}

TEST(Mp4Demuxer, FragmentSamplesAreCutBackToBack) {
  const Bytes init = movie_file({video_track(1, 0, 0)});
  // The expectations show the fragment builder gives each sample duration 100 and marks only the
  // first as a keyframe.
  const FragmentSpec f{.tfdt = 1000, .samples = {sample(0, 4), sample(4, 5), sample(9, 6)}};
  auto packets = demux(cat({init, fragment({f})}));
  ASSERT_EQ(packets.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(packets[i].dts, 1000 + 100 * i);
    EXPECT_EQ(packets[i].pts, packets[i].dts);
    EXPECT_EQ(packets[i].duration, 100);
    EXPECT_EQ(packets[i].keyframe, i == 0);
  }
  EXPECT_EQ(packets[2].payload, sample(9, 6));

  // An mdat too short for the last sample drops it.
  Bytes cut = fragment({f});
  const Bytes short_mdat = box("mdat", sample(0, 10));
  // Drops the 8-byte mdat header and its 4 + 5 + 6 = 15 payload bytes. The replacement 10-byte
  // mdat covers the first two samples (9 bytes) but not the third.
  cut.resize(cut.size() - (8 + 15));
  EXPECT_EQ(demux(cat({init, cut, short_mdat})).size(), 2u);
}

TEST(Mp4Demuxer, FragmentTimingAndTrackIds) {
  const Bytes init = movie_file({video_track(1, 0, 0), video_track(2, 0, 0)});
  // Two moofs before one mdat: only the second counts. A moof without tfdt
  // starts at 0. Each traf keeps its own track.
  Bytes first = fragment({{.tfdt = 5000, .samples = {sample(0, 3)}}});
  // Dropping the mdat header and its 3-byte sample leaves this moof with no data. The following
  // moof replaces it.
  first.resize(first.size() - (8 + 3));  // its mdat never comes
  // The first traf has no tfdt, so its samples get dts 0 and 100. The second traf starts at 700 on
  // its own track.
  const Bytes second = fragment({{.track_ID = 1, .samples = {sample(0, 3), sample(3, 3)}},
                                 {.track_ID = 2, .tfdt = 700, .samples = {sample(6, 2)}}});
  const auto packets = demux(cat({init, first, second}));
  ASSERT_EQ(packets.size(), 3u);
  EXPECT_EQ(packets[0].track, 0u);
  EXPECT_EQ(packets[0].dts, 0);
  EXPECT_EQ(packets[1].dts, 100);
  EXPECT_EQ(packets[2].track, 1u);
  EXPECT_EQ(packets[2].dts, 700);
  EXPECT_EQ(packets[2].payload, sample(6, 2));
}

TEST(Mp4Demuxer, EditListMarksSamplesOutside) {
  TrackSpec t = video_track(1, 4, 0);
  // Entry count 1, then one entry: segment duration 20, media time 10 and a rate word. Sample dts
  // 0, 10, 20 and 30 become -10, 0, 10 and 20, so the edit covers 0 up to 20. The sample at -10
  // lies before it and the one at 20 lies at its end.
  t.elst = cat({u32s({1}), u32s({20, 10, 0x00010000})});  // 20 units from media time 10
  const auto packets = demux(movie_file({t}));
  ASSERT_EQ(packets.size(), 4u);
  EXPECT_TRUE(packets[0].discard);  // before the edit, still delivered
  EXPECT_EQ(packets[0].dts, -10);
  EXPECT_FALSE(packets[1].discard);
  EXPECT_FALSE(packets[2].discard);
  EXPECT_TRUE(packets[3].discard);  // at the edit's end
}

TEST(Mp4Demuxer, PassedOverBoxesAreNotKept) {
  // A fragmented file's header with a large free box: consumed bytes go.
  const Bytes file = cat({box("free", Bytes(70000, 0)), movie_file({video_track(1, 0, 0)})});
  Mp4Demuxer d;
  d.push_bytes(file);
  EXPECT_EQ(d.tracks().size(), 1u);
  EXPECT_EQ(d.retained_input(), 0u);

  // Fragments one after another: only the unread part is held.
  uint64_t most = 0;
  for (uint32_t i = 0; i < 50; ++i) {
    // Each fragment arrives whole, with two 3000-byte samples. most is read before draining, so
    // the zero bound shows queued packets do not count as retained input.
    d.push_bytes(fragment({{.tfdt = 100u * i, .samples = {sample(0, 3000), sample(1, 3000)}}}, i));
    most = std::max(most, d.retained_input());
    EXPECT_EQ(drain(d).size(), 2u);
  }
  EXPECT_EQ(most, 0u);
}

// Encrypts like a content packager: AES-128-CTR over the whole sample.
Bytes ctr_encrypt(const Bytes& clear, const std::array<uint8_t, 16>& key,
                  const std::array<uint8_t, 16>& counter) {
  // CTR is a stream mode, so the output is as long as the input. One update covers the whole
  // sample, and no final call is needed to flush padding.
  Bytes out(clear.size());
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, key.data(), counter.data());
  EVP_EncryptUpdate(ctx, out.data(), &n, clear.data(), int(clear.size()));
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

// Fixed key and counter shared by the encryption tests.
constexpr std::array<uint8_t, 16> kKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
constexpr std::array<uint8_t, 16> kIv = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                                         0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};

// Builds a protection box: frma naming the original entry type, schm with the given scheme word,
// and schi holding a version-1 tenc. The tenc body is two zero bytes, the protected flag, the
// per-sample IV size and a 16-byte key id of 0x11. When constant_iv is given, a length byte and
// the IV follow, for use with an IV size of 0.
Bytes sinf(uint8_t is_protected, uint8_t iv_size, const Bytes& constant_iv, uint32_t scheme) {
  Bytes tenc = cat({Bytes{0, 0, is_protected, iv_size}, Bytes(16, 0x11)});
  if (!constant_iv.empty()) {
    tenc.push_back(uint8_t(constant_iv.size()));
    tenc.insert(tenc.end(), constant_iv.begin(), constant_iv.end());
  }
  return box("sinf", cat({box("frma", Bytes{'a', 'v', 'c', '1'}),
                          full_box("schm", 0, 0, u32s({scheme, 0x00010000})),
                          box("schi", full_box("tenc", 1, 0, tenc))}));
}

// A constant IV with no per-sample IVs: the whole sample is encrypted with kIv as its counter.
// Slices of 33 bytes split the sample and its boxes.
TEST(Mp4Demuxer, ConstantIvTrackIsDecryptedWithAKey) {
  const Bytes clear = sample(0x30, 40);
  TrackSpec t;
  t.entry = "encv";
  t.samples = {ctr_encrypt(clear, kKey, kIv)};
  t.entry_children = sinf(1, 0, Bytes(kIv.begin(), kIv.end()), 0x63656E63);
  const Bytes file = movie_file({t});

  Mp4Demuxer keyed;
  keyed.set_key(kKey);
  auto packets = demux(file, 33, keyed);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].payload, clear);
  EXPECT_FALSE(packets[0].discard);
  // The codec comes from the original format named in frma, not from the encv entry type.
  EXPECT_EQ(keyed.tracks()[0].codec, Mp4CodecKind::H264);

  packets = demux(file);  // without a key: as stored, not discarded
  EXPECT_EQ(packets[0].payload, t.samples[0]);
  EXPECT_FALSE(packets[0].discard);
}

TEST(Mp4Demuxer, PerSampleIvsInTheSampleTableAreUsed) {
  const Bytes clear[2] = {sample(0x10, 20), sample(0x50, 33)};
  // An 8-byte per-sample IV fills the first 8 bytes of the counter and leaves the rest zero. The
  // samples are encrypted that way here, and the demuxer must build the same counter.
  std::array<uint8_t, 16> counter{};
  TrackSpec t;
  t.entry = "encv";
  t.entry_children = sinf(1, 8, {}, 0x63656E63);
  // senc body: sample count 2, then the two 8-byte IVs back to back. Flags 0 means no subsample
  // entries.
  Bytes senc = u32s({2});
  for (int i = 0; i < 2; ++i) {
    const Bytes iv = {1, 2, 3, 4, 5, 6, 7, uint8_t(i)};
    std::copy(iv.begin(), iv.end(), counter.begin());
    t.samples.push_back(ctr_encrypt(clear[i], kKey, counter));
    senc.insert(senc.end(), iv.begin(), iv.end());
  }
  // The senc box is placed in the sample table, not in a fragment.
  t.extra_stbl = full_box("senc", 0, 0, senc);
  Mp4Demuxer d;
  d.set_key(kKey);
  const auto packets = demux(movie_file({t}), 5, d);
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0].payload, clear[0]);
  EXPECT_EQ(packets[1].payload, clear[1]);
  EXPECT_FALSE(packets[1].discard);
}

TEST(Mp4Demuxer, SamplesThatCannotBeDecryptedAreDiscarded) {
  struct Case {
    const char* name;
    Bytes sinf;
  };
  // Each case leaves the sample undecryptable: per-sample IVs are declared but none are supplied,
  // or the scheme is not one the demuxer decrypts. The packet is still delivered, marked discard.
  const Case cases[] = {
      {"no IV at all", sinf(1, 8, {}, 0x63656E63)},  // per-sample IVs but no senc
      {"cbcs scheme", sinf(1, 0, Bytes(kIv.begin(), kIv.end()), 0x63626373)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrackSpec t;
    t.entry = "encv";
    t.samples = {sample(0, 16)};
    t.entry_children = c.sinf;
    Mp4Demuxer d;
    d.set_key(kKey);
    const auto packets = demux(movie_file({t}), 1000, d);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_TRUE(packets[0].discard);
  }
}

TEST(Mp4Demuxer, FragmentEncryptionFollowsEachTrafsTrack) {
  // Track_ID 2 is the only track: its protection must be found by id.
  TrackSpec t;
  t.track_ID = 2;
  t.entry = "encv";
  t.entry_children = sinf(1, 16, {}, 0x63656E63);
  const Bytes clear = sample(0x70, 24);
  // One IV of 16 bytes, matching the per-sample IV size of 16 declared in the tenc.
  Bytes senc = u32s({1});
  senc.insert(senc.end(), kIv.begin(), kIv.end());
  const Bytes file =
      cat({movie_file({t}), fragment({{.track_ID = 2,
                                       .samples = {ctr_encrypt(clear, kKey, kIv)},
                                       .extra_traf = full_box("senc", 0, 0, senc)}})});
  Mp4Demuxer d;
  d.set_key(kKey);
  const auto packets = demux(file, 64, d);
  ASSERT_EQ(packets.size(), 1u);
  // Track_ID 2 is reported as 1.
  EXPECT_EQ(packets[0].track, 1u);
  EXPECT_EQ(packets[0].payload, clear);
  EXPECT_FALSE(packets[0].discard);
}

TEST(Mp4Demuxer, HostileSizesStayBounded) {
  struct Case {
    const char* name;
    Bytes file;
  };
  Bytes huge_moov;
  // The size field claims 0xFFFFFFF0 bytes, but only 1000 bytes follow it.
  test::put32(huge_moov, 0xFFFFFFF0);
  huge_moov.insert(huge_moov.end(), {'m', 'o', 'o', 'v'});
  // A size field of 1 means a 64-bit largesize follows the type. Here the largesize is 2^64-1.
  Bytes largesize_free = {0, 0, 0, 1, 'f', 'r', 'e', 'e'};
  test::put64(largesize_free, ~0ull);
  // stsz with a constant size and 2^32-1 samples, stts and stsc to match.
  const Bytes stbl = box("stbl", cat({full_box("stts", 0, 0, u32s({1, 0xFFFFFFFF, 1})),
                                      full_box("stsc", 0, 0, u32s({1, 1, 0xFFFFFFFF, 1})),
                                      full_box("stsz", 0, 0, u32s({1, 0xFFFFFFFF})),
                                      full_box("stco", 0, 0, u32s({1, 0}))}));
  // The tables declare 2^32-1 samples of constant size 1 at offset 0, with no track header or
  // sample description around them.
  const Bytes billion_samples = box("moov", box("trak", box("mdia", box("minf", stbl))));
  Bytes largesize_eight = {0, 0, 0, 1, 'f', 'r', 'e', 'e'};
  test::put64(largesize_eight, 8);  // smaller than its own 16-byte header
  const Case cases[] = {
      {"moov claiming 4 GiB", cat({huge_moov, Bytes(1000, 0)})},
      {"free box with largesize 8", cat({largesize_eight, Bytes(64, 0)})},
      {"free box of 2^64-1 bytes", cat({largesize_free, movie_file({video_track(1, 1, 0)})})},
      {"132-byte moov with 2^32-1 samples", billion_samples},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mp4Demuxer d;
    // In every case the whole file goes in one push. Nothing comes out, and the demuxer holds no
    // more than it was given.
    d.push_bytes(c.file);
    EXPECT_TRUE(drain(d).empty());
    EXPECT_LE(d.retained_input(), c.file.size());
  }
}

TEST(Mp4Demuxer, EmptySamplesDoNotFloodTheQueue) {
  // Fragments announcing 2^18 empty samples in 64 bytes: each yields at most
  // about one packet per byte of its mdat.
  const Bytes tfhd = full_box("tfhd", 0, 0x000018, u32s({1, 1, 0}));  // duration 1, size 0
  // The trun carries only a sample count of 2^18 and no per-sample fields. Each moof is 56 bytes
  // and its empty mdat 8, so each fragment is 64 bytes.
  const Bytes moof = box("moof", box("traf", cat({tfhd, full_box("trun", 0, 0, u32s({1u << 18}))})));
  Bytes flood;
  for (int i = 0; i < 250; ++i) flood = cat({flood, moof, box("mdat", {})});
  Mp4Demuxer d;
  d.push_bytes(flood);
  std::size_t total = 0;
  while (d.poll_packet()) ++total;
  // 250 fragments of 64 bytes each yield exactly 64 packets, one per byte, for 16000 in all.
  EXPECT_EQ(total, 250u * 64u);

  // A fragment whose mdat does carry bytes: packets are made ahead of the
  // caller only up to a bound, then as the caller polls.
  const Bytes big = cat({moof, box("mdat", Bytes(1u << 18, 0))});
  Mp4Demuxer e;
  e.push_bytes(cat({big, big}));
  std::size_t most = e.queued_packets();
  total = 0;
  while (e.poll_packet()) {
    ++total;
    most = std::max(most, e.queued_packets());
  }
  EXPECT_EQ(total, 2u << 18);
  EXPECT_LE(most, 4096u + (1u << 18));
}

TEST(Mp4Demuxer, SamplesHeldWhenALimitIsBrokenStillComeOut) {
  Bytes oversized_moof;
  // A moof declaring 2^31 bytes breaks the demuxer's size limit. The test checks that the three
  // movie samples before it still come out, that the demuxer stops, and that it retains nothing.
  test::put32(oversized_moof, 0x80000000);
  oversized_moof.insert(oversized_moof.end(), {'m', 'o', 'o', 'f'});
  const Bytes file = cat({movie_file({video_track(1, 3, 0)}), oversized_moof, Bytes(100, 0)});
  for (std::size_t chunk : {std::size_t{1}, std::size_t{64}, file.size()}) {
    Mp4Demuxer d;
    EXPECT_EQ(demux(file, chunk, d).size(), 3u) << chunk;
    EXPECT_TRUE(d.stopped());
    EXPECT_EQ(d.retained_input(), 0u);
  }
}

TEST(Mp4Demuxer, MovieSamplesComeBeforeTheFragmentsAfterThem) {
  // Samples described by the moov, then a fragment: file order whatever the
  // chunking.
  const Bytes file = cat({movie_file({video_track(1, 2, 0)}),
                          fragment({{.tfdt = 20, .samples = {sample(0xF0, 3)}}})});
  for (std::size_t chunk : {std::size_t{1}, std::size_t{50}, file.size()}) {
    const auto packets = demux(file, chunk);
    ASSERT_EQ(packets.size(), 3u) << chunk;
    EXPECT_EQ(packets[0].dts, 0);
    EXPECT_EQ(packets[1].dts, 10);
    EXPECT_EQ(packets[2].dts, 20);
  }
}

TEST(Mp4Demuxer, FragmentBehindAWaitingMovieSampleIsNotReadYet) {
  // Track 1's only sample lies beyond the end of the file, so every fragment
  // waits behind it, unread: a malformed moof is no fault, whether its mdat
  // arrives whole or in pieces.
  const Bytes broken_moof =
      box("moof", cat({full_box("mfhd", 0, 0, u32s({1})), Bytes{0, 0, 0, 4, 't', 'r', 'a', 'f'}}));
  const Bytes file = cat({test::repeated_sample_file({.repeats = 1, .sample_size = 16}),
                          broken_moof, box("mdat", Bytes(64, 0))});
  for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, file.size()}) {
    SCOPED_TRACE(chunk);
    Mp4Demuxer d;
    std::vector<Got> packets;
    EXPECT_NO_THROW(packets = demux(file, chunk, d));
    EXPECT_TRUE(packets.empty());
    EXPECT_EQ(d.tracks().size(), 2u);
  }
}

TEST(Mp4Demuxer, MalformedMovieChildIsAFault) {
  // The same kind of 4-byte child as in the previous test, but inside a moov that is read at once,
  // so push_bytes throws Fault.
  Bytes moov = box("moov", Bytes{0, 0, 0, 4, 't', 'r', 'a', 'k'});
  Mp4Demuxer d;
  EXPECT_THROW(d.push_bytes(moov), Fault);
}

}  // namespace
}  // namespace vantorel
