// TsReader and TsDemuxer: program tables, PES reassembly, stream
// descriptions, stopping, finish, and the bounds on what is held.
#include "container/ts/ts_demuxer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

#include "container/ts/ts_reader.h"
#include "container/ts/ts_test_stream.h"
#include "support/byte_sequence.h"

namespace vantorel {
namespace {

using test::concat;
using test::PmtEntry;
using test::TsBytes;

// Tables sit on 0x1000 and the streams on 0x100 and 0x101; a packet's track_id is its PID, so
// kVideo and kAudio also serve as the expected track ids below.
constexpr uint16_t kPmtPid = 0x1000;
constexpr uint16_t kVideo = 0x100;
constexpr uint16_t kAudio = 0x101;

// Stream type 0x1B on the video PID and 0x0F on the audio PID, which StreamDescriptions shows come
// out as H264 and Aac, in this order.
const std::vector<PmtEntry> kAvPmt = {{0x1B, kVideo}, {0x0F, kAudio}};

// A PAT naming kPmtPid, then that PMT; PES on the stream PIDs are only read after both, as
// NothingIsReadBeforeTheTables shows.
TsBytes av_tables() {
  return concat({test::pat_packet(kPmtPid), test::pmt_packet(kPmtPid, kAvPmt)});
}

// What a test compares of a packet.
struct Got {
  uint32_t track_id;
  int64_t pts;
  int64_t dts;
  bool keyframe;
  TsBytes payload;

  // Defaulted, so EXPECT_EQ compares all five fields, payload bytes included.
  bool operator==(const Got&) const = default;
};

// Used by gtest when printing a failed comparison; it prints the payload's size rather than its
// bytes.
void PrintTo(const Got& g, std::ostream* os) {
  *os << "{pid " << g.track_id << " pts " << g.pts << " dts " << g.dts << " key " << g.keyframe
      << " " << g.payload.size() << " bytes}";
}

// Copies the payload out of the packet's buffer, so the result holds its own bytes.
Got got(const Packet& p) {
  return {p.track_id, p.pts, p.dts, p.keyframe,
          TsBytes(p.payload.span().begin(), p.payload.span().end())};
}

// Polls until nothing is left; every polled packet is also checked for zero duration and discard
// unset, which flush does not check.
std::vector<Got> drain(TsDemuxer& demuxer) {
  std::vector<Got> out;
  while (auto packet = demuxer.poll_packet()) {
    EXPECT_EQ(packet->duration, 0);
    EXPECT_FALSE(packet->discard);
    out.push_back(got(*packet));
  }
  return out;
}

// finish() returns what was still held; calling it again right after returns nothing, as the first
// test checks.
std::vector<Got> flush(TsDemuxer& demuxer) {
  std::vector<Got> out;
  for (const Packet& p : demuxer.finish()) out.push_back(got(p));
  return out;
}

// Pushes `bytes` in pieces of `chunk`, polling after each, then finishes.
std::vector<Got> demux_all(const TsBytes& bytes, std::size_t chunk) {
  TsDemuxer demuxer;
  std::vector<Got> out;
  // The last piece is whatever is left: 600 bytes with chunk 188 go in as 188, 188, 188 and 36.
  for (std::size_t at = 0; at < bytes.size(); at += chunk) {
    demuxer.push_bytes(std::span(bytes).subspan(at, std::min(chunk, bytes.size() - at)));
    for (Got& g : drain(demuxer)) out.push_back(std::move(g));
  }
  for (Got& g : flush(demuxer)) out.push_back(std::move(g));
  return out;
}

TEST(TsDemuxer, PesComesOutWhenTheNextStartsAndTheLastFromFinish) {
  const TsBytes first = test::byte_sequence(300);
  const TsBytes second = test::byte_sequence(20, 9);
  TsDemuxer demuxer;
  demuxer.push_bytes(av_tables());
  // The third argument true is what makes this packet come out with keyframe set.
  demuxer.push_bytes(
      test::pes_packets(kVideo, test::pes_bytes(first, {.pts = 3600, .dts = 0}), true));
  // Nothing yet: a PES is only complete once the next start on its PID arrives or finish is
  // called.
  EXPECT_TRUE(drain(demuxer).empty());
  ASSERT_EQ(demuxer.streams().size(), 2u);

  demuxer.push_bytes(test::pes_packets(kVideo, test::pes_bytes(second, {.pts = 7200})));
  EXPECT_EQ(drain(demuxer), (std::vector<Got>{{kVideo, 3600, 0, true, first}}));
  // No DTS was written, so DTS takes the PTS value, 7200.
  EXPECT_EQ(flush(demuxer), (std::vector<Got>{{kVideo, 7200, 7200, false, second}}));
  EXPECT_TRUE(flush(demuxer).empty());
  // Finishing does not stop the demuxer.
  EXPECT_FALSE(demuxer.stopped());
}

TEST(TsDemuxer, StreamDescriptions) {
  TsDemuxer demuxer;
  demuxer.push_bytes(test::pat_packet(kPmtPid));
  // Stream types 0x1B, 0x24, 0x0F and 0x03 on PIDs 0x100 to 0x103, expected as H264, Hevc, Aac and
  // Mp3, the first two video.
  const std::vector<PmtEntry> all = {{0x1B, 0x100}, {0x24, 0x101}, {0x0F, 0x102}, {0x03, 0x103}};
  demuxer.push_bytes(test::pmt_packet(kPmtPid, all));
  EXPECT_TRUE(drain(demuxer).empty());
  const auto streams = demuxer.streams();
  ASSERT_EQ(streams.size(), 4u);
  const Codec codecs[] = {Codec::H264, Codec::Hevc, Codec::Aac, Codec::Mp3};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(streams[i].track_id, 0x100 + i);
    EXPECT_EQ(streams[i].codec, codecs[i]);
    EXPECT_EQ(streams[i].kind, i < 2 ? StreamKind::Video : StreamKind::Audio);
    EXPECT_EQ(streams[i].time_base, (TimeBase{1, 90000}));
    // The four fields must add up to zero: the PMT alone gives no size, rate or channel count.
    EXPECT_EQ(streams[i].width + streams[i].height + streams[i].sample_rate + streams[i].channels,
              0u);
    EXPECT_TRUE(streams[i].codec_private.empty());
  }
}

TEST(TsDemuxer, PesSplitOverPacketsWithAnyContinuityIsWhole) {
  const TsBytes payload = test::byte_sequence(450, 3);
  // Starts the continuity counter at 9; 450 payload bytes plus the PES header need three packets
  // of at most 184 payload bytes each.
  TsBytes pes = test::pes_packets(kAudio, test::pes_bytes(payload, {.pts = 1}), false, 9);
  ASSERT_EQ(pes.size(), 3 * kTsPacketSize);
  // Byte 3 of the second packet holds its counter in the low nibble; setting it to 2 breaks the
  // run, yet the PES still comes back whole.
  pes[188 + 3] = (pes[188 + 3] & 0xF0) | 0x2;  // counters 9, 2, 11
  // The one-byte PES that follows on the same PID is the second packet in out.
  const TsBytes input =
      concat({av_tables(), pes, test::pes_packets(kAudio, test::pes_bytes({1}, {.pts = 2}))});
  const auto out = demux_all(input, input.size());
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].payload, payload);
}

TEST(TsDemuxer, AdaptationOnlyStartGivesAnEmptyPesThatYieldsNothing) {
  const TsBytes empty_start =
      test::ts_packet(kVideo, {}, {.unit_start = true, .payload_present = false});
  const TsBytes other = test::pes_packets(kAudio, test::pes_bytes({5}, {.pts = 1}));
  // Two payload-less starts on the video PID: the PES each one opens is empty and produces no
  // packet.
  EXPECT_TRUE(demux_all(concat({av_tables(), empty_start, empty_start}), 188).empty());
  // A continuation adds to the empty PES as to any other.
  EXPECT_EQ(demux_all(concat({av_tables(), empty_start, other}), 188).size(), 1u);
}

TEST(TsDemuxer, AdaptationFieldLengthIsCappedAt183) {
  const TsBytes pes = test::pes_bytes(test::byte_sequence(20), {.pts = 1});
  const TsBytes start = test::ts_packet(kVideo, pes, {.unit_start = true});
  // Length 200 leaves no payload: the continuation adds nothing.
  const TsBytes oversized =
      test::ts_packet(kVideo, TsBytes(184, 0x77), {.raw_adaptation_length = 200});
  // Nor does a packet whose payload-present bit is clear.
  const TsBytes no_payload =
      test::ts_packet(kVideo, TsBytes(184, 0x77), {.payload_present = false});
  // Pushed one TS packet at a time, the only output is the 20 bytes from the start packet.
  const auto out = demux_all(concat({av_tables(), start, oversized, no_payload}), 188);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].payload, test::byte_sequence(20));
}

TEST(TsDemuxer, TimestampsWithoutDts) {
  const TsBytes input =
      concat({av_tables(), test::pes_packets(kAudio, test::pes_bytes({1}, {.pts = 1234})),
              test::pes_packets(kVideo, test::pes_bytes({2}))});
  // The video PES carries no PTS, which reads as 0 for both timestamps; at finish the pending
  // video PES comes out ahead of the audio one, though it was pushed later.
  EXPECT_EQ(demux_all(input, input.size()), (std::vector<Got>{{kVideo, 1234 * 0, 0, false, {2}},
                                                              {kAudio, 1234, 1234, false, {1}}}));
}

TEST(TsDemuxer, PiecesOfAnySizeGiveTheSamePackets) {
  TsBytes input = av_tables();
  // Twelve PES: every third on audio, every fourth a keyframe, sizes 37*i+5 and PTS i*3000; for i
  // = 3 that is audio, 116 bytes, PTS 9000, no keyframe.
  for (int i = 0; i < 12; ++i) {
    const uint16_t pid = i % 3 == 0 ? kAudio : kVideo;
    test::append(input, test::pes_packets(pid,
                                          test::pes_bytes(test::byte_sequence(37 * i + 5, i),
                                                          {.pts = uint64_t(i) * 3000}),
                                          i % 4 == 0));
    // Repeating the same tables must not drop any pending PES, since all twelve still come out.
    if (i == 6) test::append(input, av_tables());  // tables repeat mid-stream
  }
  const auto whole = demux_all(input, input.size());
  EXPECT_EQ(whole.size(), 12u);
  // Pieces of 1, 187, 188, 189 and 1000 bytes cut packets before, at and after the 188-byte
  // boundary, and each split must match one whole push.
  for (std::size_t chunk :
       {std::size_t{1}, std::size_t{187}, std::size_t{188}, std::size_t{189}, std::size_t{1000}}) {
    EXPECT_EQ(demux_all(input, chunk), whole) << chunk << "-byte pieces";
  }
}

TEST(TsDemuxer, PatFirstProgramSetsThePmtPidWhateverItsNumber) {
  TsDemuxer demuxer;
  // The PAT is built with 0 as its second argument, and still its PID, 0x0500, becomes the PMT
  // PID.
  demuxer.push_bytes(test::pat_packet(0x0500, 0));
  demuxer.push_bytes(test::pmt_packet(0x0500, kAvPmt));
  EXPECT_TRUE(drain(demuxer).empty());
  EXPECT_EQ(demuxer.reader().pmt_pid(), 0x0500);
  EXPECT_EQ(demuxer.streams().size(), 2u);
}

TEST(TsDemuxer, NothingIsReadBeforeTheTables) {
  // A PMT and a video PES ahead of any PAT: both are ignored, so only the PES after the tables
  // comes out.
  const TsBytes early = concat({test::pmt_packet(kPmtPid, kAvPmt),
                                test::pes_packets(kVideo, test::pes_bytes({1}, {.pts = 1}))});
  const auto out = demux_all(
      concat({early, av_tables(), test::pes_packets(kVideo, test::pes_bytes({2}, {.pts = 2}))}),
      188);
  EXPECT_EQ(out, (std::vector<Got>{{kVideo, 2, 2, false, {2}}}));
}

// An unsupported stream_type leaves its entry out; the other streams go on.
TEST(TsDemuxer, UnsupportedStreamTypesAreLeftOutAndTheRestDemuxed) {
  // Stream types 0x06, 0x15 and 0x04 are each tried in turn as the middle entry, on PID 0x102.
  for (uint8_t stream_type : {uint8_t{0x06}, uint8_t{0x15}, uint8_t{0x04}}) {
    SCOPED_TRACE(int{stream_type});
    const std::vector<PmtEntry> pmt = {{0x1B, kVideo}, {stream_type, 0x102}, {0x0F, kAudio}};
    TsBytes input = concat({test::pat_packet(kPmtPid), test::pmt_packet(kPmtPid, pmt)});
    // Video, 0x102, audio, 0x102, video; each payload is the PID's low byte and its PTS the PID,
    // so video gives {0x00} at 256 and audio {0x01} at 257.
    for (uint16_t pid : {kVideo, uint16_t{0x102}, kAudio, uint16_t{0x102}, kVideo}) {
      test::append(input, test::pes_packets(pid, test::pes_bytes({uint8_t(pid)}, {.pts = pid})));
    }
    TsDemuxer demuxer;
    demuxer.push_bytes(input);
    const auto polled = drain(demuxer);
    EXPECT_FALSE(demuxer.stopped());
    // The left-out entry leaves no gap: audio moves up to index 1.
    ASSERT_EQ(demuxer.streams().size(), 2u);
    EXPECT_EQ(demuxer.streams()[1].track_id, kAudio);
    // Only the first video PES is complete when polled, ended by the second video start; PES on
    // 0x102 never appear.
    EXPECT_EQ(polled, (std::vector<Got>{{kVideo, kVideo, kVideo, false, {0x00}}}));
    EXPECT_EQ(flush(demuxer), (std::vector<Got>{{kVideo, kVideo, kVideo, false, {0x00}},
                                                {kAudio, kAudio, kAudio, false, {0x01}}}));
  }
}

// A new PMT with as many streams on other PIDs replaces the descriptions too.
TEST(TsDemuxer, NewPmtWithSameCountButOtherPidsIsFollowed) {
  TsDemuxer demuxer;
  demuxer.push_bytes(av_tables());
  // This video PES is still pending when the new PMT arrives, and it never comes out.
  demuxer.push_bytes(test::pes_packets(kVideo, test::pes_bytes({1}, {.pts = 1})));
  const std::vector<PmtEntry> moved = {{0x24, 0x200}, {0x03, 0x201}};
  // Same count, other PIDs: type 0x24 on 0x200 and type 0x03 on 0x201.
  demuxer.push_bytes(test::pmt_packet(kPmtPid, moved));
  demuxer.push_bytes(test::pes_packets(0x200, test::pes_bytes({2}, {.pts = 2})));
  demuxer.push_bytes(test::pes_packets(0x201, test::pes_bytes({3}, {.pts = 3})));
  demuxer.push_bytes(test::pes_packets(0x200, test::pes_bytes({4}, {.pts = 4})));
  demuxer.push_bytes(test::pes_packets(kVideo, test::pes_bytes({5}, {.pts = 5})));  // unlisted now
  // Only the first PES on 0x200 is complete, ended by its second start; the one on 0x201 and the
  // second on 0x200 wait for finish.
  EXPECT_EQ(drain(demuxer), (std::vector<Got>{{0x200, 2, 2, false, {2}}}));
  ASSERT_EQ(demuxer.streams().size(), 2u);
  EXPECT_EQ(demuxer.streams()[0].track_id, 0x200u);
  EXPECT_EQ(demuxer.streams()[0].codec, Codec::Hevc);
  EXPECT_EQ(demuxer.streams()[1].track_id, 0x201u);
  EXPECT_EQ(demuxer.streams()[1].codec, Codec::Mp3);
  // The PES pending on the old PID went with its entry.
  EXPECT_EQ(flush(demuxer),
            (std::vector<Got>{{0x200, 4, 4, false, {4}}, {0x201, 3, 3, false, {3}}}));
}

// Everything pushed at once: each packet comes out with the stream list it
// was read under, even when a later PMT in the same push changes the list.
TEST(TsDemuxer, StreamListsChangeInStepWithThePackets) {
  const std::vector<PmtEntry> audio_only = {{0x0F, kAudio}};
  TsDemuxer demuxer;
  // One push: two video PES, a PMT listing only audio, then two audio PES.
  demuxer.push_bytes(
      concat({av_tables(), test::pes_packets(kVideo, test::pes_bytes({1}, {.pts = 1})),
              test::pes_packets(kVideo, test::pes_bytes({2}, {.pts = 2})),
              test::pmt_packet(kPmtPid, audio_only),
              test::pes_packets(kAudio, test::pes_bytes({3}, {.pts = 3})),
              test::pes_packets(kAudio, test::pes_bytes({4}, {.pts = 4}))}));
  // Two packets are queued: video {1}, ended by video {2}'s start, and audio {3}, ended by audio
  // {4}'s; video {2} was pending when kVideo left the list and is dropped.
  EXPECT_EQ(demuxer.reader().queued(), 2u);
  const auto first = demuxer.poll_packet();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->track_id, kVideo);
  // streams() follows the last polled packet: two streams after the first packet, one after the
  // second.
  EXPECT_EQ(demuxer.streams().size(), 2u);
  const auto second = demuxer.poll_packet();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->track_id, kAudio);
  EXPECT_EQ(demuxer.streams().size(), 1u);
  EXPECT_FALSE(demuxer.poll_packet());
  EXPECT_EQ(flush(demuxer), (std::vector<Got>{{kAudio, 4, 4, false, {4}}}));
}

// Finish without polling hands out the queued packets first, then the
// pending ones; an error queued behind them stops the demuxer.
TEST(TsDemuxer, FinishHandsOutWhatWasNotPolledFirst) {
  TsBytes input = concat({av_tables(), test::pes_packets(kVideo, test::pes_bytes({1}, {.pts = 1})),
                          test::pes_packets(kAudio, test::pes_bytes({2}, {.pts = 2})),
                          test::pes_packets(kVideo, test::pes_bytes({3}, {.pts = 3}))});
  TsDemuxer demuxer;
  demuxer.push_bytes(input);
  // Queued video {1} first, then the pending video {3} and audio {2}.
  EXPECT_EQ(flush(demuxer), (std::vector<Got>{{kVideo, 1, 1, false, {1}},
                                              {kVideo, 3, 3, false, {3}},
                                              {kAudio, 2, 2, false, {2}}}));
  EXPECT_FALSE(demuxer.stopped());

  TsBytes lost = test::pes_packets(kAudio, test::pes_bytes({9}, {.pts = 9}));
  // Overwrites the sync byte of this PES's first TS packet.
  lost[0] = 0x00;
  TsDemuxer stopping;
  stopping.push_bytes(concat({input, lost}));
  // The three packets still come out ahead of the error, and after finish the demuxer is stopped.
  EXPECT_EQ(flush(stopping).size(), 3u);
  EXPECT_TRUE(stopping.stopped());
}

// A packet cut by the end of a push waits for the rest; nothing more is
// kept between pushes.
TEST(TsDemuxer, OnlyACutPacketIsKeptBetweenPushes) {
  const TsBytes input =
      concat({av_tables(),
              test::pes_packets(kVideo, test::pes_bytes(test::byte_sequence(1000), {.pts = 1}))});
  TsDemuxer demuxer;
  // 500 bytes: the two 188-byte table packets are read in full and the 124 bytes of the third are
  // kept.
  demuxer.push_bytes(std::span(input).first(500));
  EXPECT_EQ(demuxer.reader().buffered(), 500u - 2 * 188);
  demuxer.push_bytes(std::span(input).subspan(500));
  // The rest completes that packet and ends on a packet boundary, so nothing is left over.
  EXPECT_EQ(demuxer.reader().buffered(), 0u);
  // The 1000-byte PES has no following start, so only finish hands it out.
  EXPECT_TRUE(drain(demuxer).empty());
  ASSERT_EQ(flush(demuxer).size(), 1u);
}

TEST(TsDemuxer, PmtKeepsPendingPesOfPidsStillListed) {
  TsDemuxer demuxer;
  demuxer.push_bytes(av_tables());
  const TsBytes pes =
      test::pes_packets(kVideo, test::pes_bytes(test::byte_sequence(300), {.pts = 1}));
  // Only the first TS packet of the PES goes in before the new PMT.
  demuxer.push_bytes(std::span(pes).first(188));
  // Same PIDs in swapped order; the half-read video PES survives and finishes with all 300 bytes.
  const std::vector<PmtEntry> reordered = {{0x0F, kAudio}, {0x1B, kVideo}};
  demuxer.push_bytes(test::pmt_packet(kPmtPid, reordered));
  demuxer.push_bytes(std::span(pes).subspan(188));
  EXPECT_TRUE(drain(demuxer).empty());
  EXPECT_EQ(demuxer.streams()[0].track_id, kAudio);
  const auto out = flush(demuxer);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].payload, test::byte_sequence(300));
}

// Each way the reader can stop: what came before still comes out, nothing
// after, stream descriptions stay, and later bytes are not stored.
TEST(TsDemuxer, ErrorsStopTheDemuxerForGood) {
  TsBytes pmt = test::pmt_section(std::vector<PmtEntry>{{0x1B, 0x300}});
  // The section's last byte belongs to its CRC, so flipping a bit of it makes the check fail.
  pmt.back() ^= 0x01;
  const TsBytes bad_crc_pmt =
      test::ts_packet(kPmtPid, test::with_pointer_field(pmt), {.unit_start = true});
  TsBytes pat = test::pat_section(kPmtPid);
  // A PAT section relabelled with the PMT's table id, sent on the PAT PID.
  pat[0] = kTsPmtTableId;
  const TsBytes wrong_table =
      test::ts_packet(kTsPatPid, test::with_pointer_field(pat), {.unit_start = true});
  TsBytes lost_sync = test::pes_packets(kAudio, test::pes_bytes({9}, {.pts = 9}));
  // The first byte is the sync byte; 0x48 replaces it.
  lost_sync[0] = 0x48;
  const TsBytes bad_pes =
      concat({test::pes_packets(kAudio, TsBytes{0x00, 0x00, 0x02, 0xC0, 0, 0, 0x80, 0, 0, 1}),
              test::pes_packets(kAudio, test::pes_bytes({9}, {.pts = 9}))});
  const std::pair<const char*, TsBytes> cases[] = {{"PMT CRC", bad_crc_pmt},
                                                   {"PAT table_id", wrong_table},
                                                   {"lost sync", lost_sync},
                                                   {"PES start code", bad_pes}};
  for (const auto& [name, bad] : cases) {
    SCOPED_TRACE(name);
    TsDemuxer demuxer;
    demuxer.push_bytes(av_tables());
    demuxer.push_bytes(test::pes_packets(kVideo, test::pes_bytes({1}, {.pts = 1})));
    demuxer.push_bytes(test::pes_packets(kVideo, test::pes_bytes({2}, {.pts = 2})));
    demuxer.push_bytes(bad);
    demuxer.push_bytes(test::pes_packets(kVideo, test::pes_bytes({3}, {.pts = 3})));
    // Video {1} was ended by video {2}'s start; video {2} is still pending when the bad input
    // stops the demuxer, and video {3} is never read.
    EXPECT_EQ(drain(demuxer), (std::vector<Got>{{kVideo, 1, 1, false, {1}}}));
    EXPECT_TRUE(demuxer.stopped());
    // After the stop no bytes are held, and bytes pushed later are not stored either.
    EXPECT_EQ(demuxer.reader().buffered(), 0u);
    demuxer.push_bytes(av_tables());
    EXPECT_EQ(demuxer.reader().buffered(), 0u);
    EXPECT_FALSE(demuxer.poll_packet());
    // The descriptions from before the error stay; in the CRC case the bad PMT's 0x300 entry never
    // replaces them.
    ASSERT_EQ(demuxer.streams().size(), 2u);
    EXPECT_EQ(demuxer.streams()[0].track_id, kVideo);
    // A stopped demuxer still hands out what was pending.
    EXPECT_EQ(flush(demuxer), (std::vector<Got>{{kVideo, 2, 2, false, {2}}}));
  }
}

TEST(TsDemuxer, PesHeaderPastItsBytesStopsAtTheNextStartAndIsDroppedAtFinish) {
  TsBytes broken = test::pes_bytes({1, 2}, {.pts = 1});
  // Byte 8 is the PES header data length; 100 points far past the end of this short PES.
  broken[8] = 100;
  const TsBytes input = concat({av_tables(), test::pes_packets(kVideo, broken)});
  TsDemuxer at_finish;
  at_finish.push_bytes(input);
  // An audio start does not end the video PES, so finish drops it and only the audio packet comes
  // out, with the demuxer still running.
  at_finish.push_bytes(test::pes_packets(kAudio, test::pes_bytes({7}, {.pts = 7})));
  EXPECT_TRUE(drain(at_finish).empty());
  EXPECT_EQ(flush(at_finish), (std::vector<Got>{{kAudio, 7, 7, false, {7}}}));
  EXPECT_FALSE(at_finish.stopped());

  TsDemuxer at_start;
  at_start.push_bytes(input);
  // A second video start ends the broken PES, and that stops the demuxer with nothing handed out.
  at_start.push_bytes(test::pes_packets(kVideo, test::pes_bytes({7}, {.pts = 7})));
  EXPECT_TRUE(drain(at_start).empty());
  EXPECT_TRUE(at_start.stopped());
}

TEST(TsDemuxer, FinishLeavesTheDemuxerRunning) {
  TsDemuxer demuxer;
  demuxer.push_bytes(av_tables());
  demuxer.push_bytes(test::pes_packets(kVideo, test::pes_bytes({1}, {.pts = 1})));
  EXPECT_TRUE(drain(demuxer).empty());
  // finish hands out video {1} and leaves nothing pending on the PID.
  EXPECT_EQ(flush(demuxer).size(), 1u);
  // A continuation after finish has no PES to join.
  demuxer.push_bytes(test::ts_packet(kVideo, TsBytes{5, 5}));
  demuxer.push_bytes(test::pes_packets(kVideo, test::pes_bytes({2}, {.pts = 2})));
  demuxer.push_bytes(test::pes_packets(kVideo, test::pes_bytes({3}, {.pts = 3})));
  // The stray {5, 5} is discarded; {2} is ended by {3}'s start, and {3} waits for finish.
  EXPECT_EQ(drain(demuxer), (std::vector<Got>{{kVideo, 2, 2, false, {2}}}));
  EXPECT_EQ(flush(demuxer), (std::vector<Got>{{kVideo, 3, 3, false, {3}}}));
}

TEST(TsDemuxer, BytesPastAStatedPesLengthAreNotStored) {
  const TsBytes payload = test::byte_sequence(400);
  // With the length stated, bytes 4 and 5 hold it big-endian, and the lines below overwrite them.
  TsBytes pes = test::pes_bytes(payload, {.pts = 1, .state_length = true});
  // The length says 100 payload bytes fewer than the packets carry.
  const std::size_t stated = pes.size() - 6 - 100;
  // The field counts bytes after the first six, so size - 6 is the whole rest, and 100 fewer cuts
  // off the last 100 payload bytes.
  pes[4] = uint8_t(stated >> 8);
  pes[5] = uint8_t(stated);
  TsDemuxer demuxer;
  demuxer.push_bytes(av_tables());
  demuxer.push_bytes(test::pes_packets(kAudio, pes));
  EXPECT_TRUE(drain(demuxer).empty());
  const auto out = flush(demuxer);
  ASSERT_EQ(out.size(), 1u);
  // Only the stated bytes are kept, although the TS packets carry all 400.
  EXPECT_EQ(out[0].payload, TsBytes(payload.begin(), payload.end() - 100));
}

TEST(TsDemuxer, UnboundedPesPastTheCapIsDroppedAndNotHeld) {
  TsDemuxer demuxer;
  demuxer.push_bytes(av_tables());
  // A 100-byte video PES written without .state_length, then continuations of 184 bytes each.
  demuxer.push_bytes(test::pes_packets(kVideo, test::pes_bytes(TsBytes(100, 1), {.pts = 1})));
  const TsBytes filler = test::ts_packet(kVideo, TsBytes(184, 0x33));
  TsBytes burst;
  // A burst is 1000 continuation packets, 188000 bytes, 184000 of them payload.
  for (int i = 0; i < 1000; ++i) test::append(burst, filler);
  std::size_t most_held = 0;
  // Keeps pushing until more than the cap plus two bursts has gone in, so the PES must pass the
  // cap.
  for (std::size_t pushed = 0; pushed <= kTsMaxUnboundedPes + 2 * burst.size();
       pushed += burst.size()) {
    demuxer.push_bytes(burst);
    EXPECT_TRUE(drain(demuxer).empty());
    most_held = std::max(most_held, demuxer.reader().held_bytes());
  }
  // At no point is more than the cap plus two bursts held.
  EXPECT_LE(most_held, kTsMaxUnboundedPes + 2 * burst.size());
  // Once past the cap the PES is dropped, and later continuations are not kept.
  EXPECT_LT(demuxer.reader().held_bytes(), 2 * burst.size());
  // The PID waits for its next start and goes on from there.
  demuxer.push_bytes(test::pes_packets(kVideo, test::pes_bytes({2}, {.pts = 2})));
  // The new start ends nothing: the dropped PES yields no packet, and {2} comes out only at
  // finish.
  EXPECT_TRUE(drain(demuxer).empty());
  EXPECT_EQ(flush(demuxer), (std::vector<Got>{{kVideo, 2, 2, false, {2}}}));
}

TEST(TsDemuxer, NullAndUnlistedPidsAreDropped) {
  const TsBytes input =
      concat({av_tables(), test::pes_packets(kTsNullPid, test::pes_bytes({1}, {.pts = 1})),
              test::pes_packets(0x777, test::pes_bytes({1}, {.pts = 1})),
              test::ts_packet(kTsPatPid, TsBytes{1, 2, 3})});
  TsDemuxer demuxer;
  demuxer.push_bytes(input);
  EXPECT_TRUE(drain(demuxer).empty());
  EXPECT_TRUE(flush(demuxer).empty());
  // None of these stops the demuxer.
  EXPECT_FALSE(demuxer.stopped());
}

}  // namespace
}  // namespace vantorel
