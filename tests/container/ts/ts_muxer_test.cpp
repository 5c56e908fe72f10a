/*
 * Checks the MPEG-TS muxer in three ways: which codecs get a TS stream kind, that create passes on
 * the writer's PID error, and that access units read back intact. For the read-back check, the
 * test writes PAT and PMT, then 400 access units on two PIDs. It builds each expected PES from
 * TsWriter::build_pes_header plus the payload. read_back splits the output per PID, joins payloads
 * from one unit start to the next, and records random access flags and continuity gaps, which are
 * then compared with what was sent.
 */
#include "container/ts/ts_muxer.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <vector>

#include "support/byte_sequence.h"

namespace vantorel {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(TsMuxer, CodecsThatHaveAStreamKind) {
  // Only these four codecs map to a kind; each other codec listed gives nullopt.
  EXPECT_EQ(ts_kind_for_codec(Codec::H264), TsStreamKind::H264);
  EXPECT_EQ(ts_kind_for_codec(Codec::Hevc), TsStreamKind::Hevc);
  EXPECT_EQ(ts_kind_for_codec(Codec::Aac), TsStreamKind::AacAdts);
  EXPECT_EQ(ts_kind_for_codec(Codec::Mp3), TsStreamKind::MpegAudio);
  for (Codec other : {Codec::Av1, Codec::Vp9, Codec::Opus, Codec::Vorbis, Codec::Mp4Audio8,
                      Codec::Mp4Audio9, Codec::RawVideo, Codec::Pcm, Codec::Vp8, Codec::Unknown}) {
    EXPECT_EQ(ts_kind_for_codec(other), std::nullopt) << int(other);
  }
}

TEST(TsMuxer, CreateForwardsTheWritersRefusal) {
  const TsProgramStream on_pmt{0x1000, TsStreamKind::H264};
  // The stream's PID 0x1000 equals the PMT PID given as the second argument, so create fails with
  // InvalidPid naming that PID.
  auto muxer = TsMuxer::create(1, 0x1000, {&on_pmt, 1});
  ASSERT_FALSE(muxer);
  EXPECT_EQ(muxer.error().kind, TsErrorKind::InvalidPid);
  EXPECT_EQ(muxer.error().first, 0x1000u);
}

// What a reader of the muxer's output sees on one PID: the PES packets put
// back together, where each one started with random access, and whether
// the continuity counter ever skipped.
struct PidTrace {
  std::vector<Bytes> pes;
  std::vector<bool> random_access;
  std::optional<int> last_counter;
  bool counter_gap = false;
};

std::map<uint16_t, PidTrace> read_back(const Bytes& stream) {
  std::map<uint16_t, PidTrace> pids;
  EXPECT_EQ(stream.size() % kTsPacketSize, 0u);
  for (std::size_t at = 0; at + kTsPacketSize <= stream.size(); at += kTsPacketSize) {
    const uint8_t* p = stream.data() + at;
    EXPECT_EQ(p[0], kTsSyncByte);
    // The PID is the low 5 bits of byte 1 and all of byte 2, 13 bits in all.
    const uint16_t pid = uint16_t((p[1] & 0x1F) << 8 | p[2]);
    PidTrace& trace = pids[pid];
    const int counter = p[3] & 0x0F;
    // Counters wrap at 16, so 15 followed by 0 is no gap.
    if (trace.last_counter && counter != ((*trace.last_counter + 1) & 0x0F)) {
      trace.counter_gap = true;
    }
    trace.last_counter = counter;
    std::size_t start = kTsHeaderSize;
    bool random_access = false;
    if (p[3] & 0x20) {
      // Random access is bit 0x40 of the adaptation flags byte, which exists only when the field's
      // length is above zero.
      random_access = p[4] > 0 && (p[5] & 0x40);
      // Payload starts after the length byte and the field; a length of 183 leaves nothing.
      start += 1 + p[4];
    }
    // Bit 0x40 of byte 1 is the unit-start flag, which opens a new PES for this PID.
    if (p[1] & 0x40) {
      trace.pes.emplace_back();
      trace.random_access.push_back(random_access);
    } else {
      EXPECT_FALSE(random_access) << "random access after the first packet";
    }
    // A PID's first packet must be a unit start.
    EXPECT_FALSE(trace.pes.empty());
    trace.pes.back().insert(trace.pes.back().end(), p + start, p + kTsPacketSize);
  }
  return pids;
}

TEST(TsMuxer, PesPacketsReadBackWholeWhateverTheirSize) {
  const std::vector<TsProgramStream> streams = {{0x100, TsStreamKind::H264},
                                                {0x101, TsStreamKind::AacAdts}};
  auto muxer = TsMuxer::create(7, 0x20, streams);
  ASSERT_TRUE(muxer);
  // Fixed seed, so sizes and flags repeat from run to run.
  std::mt19937 random(1234);
  MallocBuffer out;
  muxer->write_pat_pmt(out);
  std::map<uint16_t, std::vector<Bytes>> sent;
  std::map<uint16_t, std::vector<bool>> sent_random_access;
  for (int i = 0; i < 400; ++i) {
    const uint16_t pid = i % 3 == 0 ? 0x101 : 0x100;
    // Sizes around every packet boundary, and now and then a large one.
    const std::size_t size = i % 50 == 49 ? 70000 + random() % 1000 : std::size_t(i) * 3 % 700;
    const bool random_access = random() % 4 == 0;
    const bool has_dts = pid == 0x100 && random() % 2 == 0;
    const Bytes payload = test::byte_sequence(size, uint8_t(i));
    // PTS starts 3000 below 2^33 and rises by 1500, so it reaches 2^33 at i = 2; the expected
    // header is built from the same value.
    const auto pts = (uint64_t{1} << 33) - 3000 + uint64_t(i) * 1500;  // crosses the wrap
    const std::optional<uint64_t> dts = has_dts ? std::optional(pts - 3000) : std::nullopt;
    const std::size_t before = out.size();
    ASSERT_TRUE(muxer->write_access_unit(pid, payload, pts, dts, random_access, out));
    // Each call writes whole 188-byte packets.
    ASSERT_EQ((out.size() - before) % kTsPacketSize, 0u);

    const auto header = TsWriter::build_pes_header(
        pid == 0x100 ? TsStreamKind::H264 : TsStreamKind::AacAdts, size, pts, dts);
    Bytes pes(header.span().begin(), header.span().end());
    pes.insert(pes.end(), payload.begin(), payload.end());
    sent[pid].push_back(pes);
    sent_random_access[pid].push_back(random_access);
    // Tables are written again every 40 units.
    if (i % 40 == 0) muxer->write_pat_pmt(out);
  }

  const Bytes stream(out.span().begin(), out.span().end());
  auto pids = read_back(stream);
  // PAT on PID 0, PMT on 0x20, and the two stream PIDs.
  ASSERT_EQ(pids.size(), 4u);
  for (uint16_t pid : {uint16_t{0x100}, uint16_t{0x101}}) {
    SCOPED_TRACE(pid);
    PidTrace& trace = pids[pid];
    EXPECT_FALSE(trace.counter_gap);
    ASSERT_EQ(trace.pes.size(), sent[pid].size());
    for (std::size_t i = 0; i < trace.pes.size(); ++i) {
      // Stuffing lives in adaptation fields only, so the PES comes back
      // exactly, with nothing after it.
      ASSERT_EQ(trace.pes[i], sent[pid][i]) << "PES " << i;
    }
    EXPECT_EQ(trace.random_access, sent_random_access[pid]);
  }
  EXPECT_FALSE(pids[0].counter_gap);
  EXPECT_FALSE(pids[0x20].counter_gap);
  // Each write_pat_pmt call leaves as many PAT starts as PMT starts.
  EXPECT_EQ(pids[0].pes.size(), pids[0x20].pes.size());
}

}  // namespace
}  // namespace vantorel
