// The MPEG-TS demuxer handle through its exported functions: argument checks
// and their order, the poll convention, finish and its array, and the
// poisoned state.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "capi/container/ts_demuxer_handle.h"
#include "container/ts/ts_test_stream.h"
#include "support/container_handles.h"
#include "support/family_demux.h"
#include "vantorel/container.h"

namespace vantorel {

// Slips a stream of no known kind into a handle's reader, so that the next
// call that describes the streams meets a real fault inside the library.
struct TsReaderTestAccess {
  // A stream with kind 9 is appended. pending_ is resized to keep one entry per stream and
  // visible_ is copied from streams_, so only the kind is wrong when the next describing call
  // meets it.
  static void add_unknown_stream(TsReader& reader) {
    reader.streams_.push_back({0x321, static_cast<TsStreamKind>(9)});
    reader.pending_.resize(reader.streams_.size());
    reader.visible_ = reader.streams_;
  }
};
// std::get throws if the handle's variant does not hold a TsDemuxer.
struct TsDemuxerTestAccess {
  static void break_streams(vantorel_ts_demuxer* handle) {
    TsReaderTestAccess::add_unknown_stream(std::get<TsDemuxer>(handle->object).reader_);
  }
};

namespace {

using test::TsBytes;

using DemuxerPtr = test::TsDemuxerPtr;

// The video and audio PIDs are also the track ids the tests expect on packets and stream info.
constexpr uint16_t kPmtPid = 0x1000;
constexpr uint16_t kVideo = 0x100;
constexpr uint16_t kAudio = 0x101;

TsBytes two_streams() {
  // Stream type 0x1B is H.264 and 0x0F is AAC, in PMT order video then audio.
  const std::vector<test::PmtEntry> pmt = {{0x1B, kVideo}, {0x0F, kAudio}};
  return test::concat({test::pat_packet(kPmtPid), test::pmt_packet(kPmtPid, pmt)});
}

// The test later expects keyframe 1 for the PES pushed with random_access set.
TsBytes pes(uint16_t pid, TsBytes payload, uint64_t pts, bool random_access = false) {
  return test::pes_packets(pid, test::pes_bytes(payload, {.pts = pts}), random_access);
}

DemuxerPtr make_demuxer() { return DemuxerPtr(vantorel_ts_demuxer_create()); }

// ASSERT inside a void helper returns only from the helper; the calling test then goes on.
void push(vantorel_ts_demuxer* d, const TsBytes& bytes) {
  ASSERT_EQ(vantorel_ts_demuxer_push_bytes(d, bytes.data(), bytes.size()), VANTOREL_CONTAINER_OK);
}

// Requires the PAT and PMT to have been pushed already. ready is preset true so the first poll is
// seen to clear it. The next poll reaches the broken stream, answers FAULT and writes the reason
// to stderr.
void poison(vantorel_ts_demuxer* d) {
  vantorel_packet packet{};
  bool ready = true;
  ASSERT_EQ(vantorel_ts_demuxer_poll_packet(d, &packet, &ready), VANTOREL_CONTAINER_OK);
  ASSERT_FALSE(ready);
  TsDemuxerTestAccess::break_streams(d);
  testing::internal::CaptureStderr();
  ASSERT_EQ(vantorel_ts_demuxer_poll_packet(d, &packet, &ready), VANTOREL_CONTAINER_FAULT);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("unknown TS stream kind"),
            std::string::npos);
}

TEST(TsDemuxerApi, PollThenFinishHandOutEveryPes) {
  auto d = make_demuxer();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(vantorel_ts_demuxer_stream_count(d.get()), 0u);
  push(d.get(), two_streams());
  // A PES is handed out only once the next PES on its PID starts. So only the 3600 video PES
  // becomes ready; the 1800 audio and 7200 video wait for finish.
  push(d.get(), pes(kVideo, {1, 2, 3}, 3600, true));
  push(d.get(), pes(kAudio, {}, 1800));
  push(d.get(), pes(kVideo, {4}, 7200));

  vantorel_packet packet;
  bool ready = false;
  ASSERT_EQ(vantorel_ts_demuxer_poll_packet(d.get(), &packet, &ready), VANTOREL_CONTAINER_OK);
  ASSERT_TRUE(ready);
  EXPECT_EQ(packet.track_id, kVideo);
  EXPECT_EQ(packet.pts, 3600);
  // No DTS was written, so dts equals pts.
  EXPECT_EQ(packet.dts, 3600);
  EXPECT_EQ(packet.duration, 0);
  EXPECT_EQ(packet.keyframe, 1);
  EXPECT_EQ(packet.discard, 0);
  ASSERT_EQ(packet.size, 3u);
  EXPECT_EQ(std::memcmp(packet.data, "\1\2\3", 3), 0);
  vantorel_packet_free(&packet);

  test::expect_nothing_ready(test::kTsDemuxer, d.get());

  EXPECT_EQ(vantorel_ts_demuxer_stream_count(d.get()), 2u);
  vantorel_stream_info info{};
  ASSERT_EQ(vantorel_ts_demuxer_stream_at(d.get(), 1, &info), VANTOREL_CONTAINER_OK);
  EXPECT_EQ(info.track_id, kAudio);
  EXPECT_EQ(info.codec, VANTOREL_CODEC_AAC);
  EXPECT_EQ(info.time_base_num, 1u);
  // MPEG-TS timestamps count in 90 kHz units.
  EXPECT_EQ(info.time_base_den, 90000u);
  EXPECT_EQ(info.is_video, 0);
  vantorel_stream_info_free(&info);

  vantorel_packet* flushed = nullptr;
  size_t count = 0;
  // Finish returns every PES still pending as one array, here video first and then audio.
  ASSERT_EQ(vantorel_ts_demuxer_finish(d.get(), &flushed, &count), VANTOREL_CONTAINER_OK);
  ASSERT_EQ(count, 2u);
  ASSERT_NE(flushed, nullptr);
  EXPECT_EQ(flushed[0].track_id, kVideo);
  EXPECT_EQ(flushed[0].pts, 7200);
  ASSERT_EQ(flushed[0].size, 1u);
  EXPECT_EQ(flushed[0].data[0], 4);
  EXPECT_EQ(flushed[1].track_id, kAudio);
  EXPECT_EQ(flushed[1].pts, 1800);
  EXPECT_EQ(flushed[1].data, nullptr);  // an empty payload
  EXPECT_EQ(flushed[1].size, 0u);
  vantorel_ts_demuxer_finish_free(flushed, count);

  // Nothing left: NULL and 0, and the handle goes on.
  flushed = reinterpret_cast<vantorel_packet*>(8);
  count = 9;
  ASSERT_EQ(vantorel_ts_demuxer_finish(d.get(), &flushed, &count), VANTOREL_CONTAINER_OK);
  EXPECT_EQ(flushed, nullptr);
  EXPECT_EQ(count, 0u);
  // The handle still takes input after finish. This audio PES has no successor, so it waits for
  // the next finish.
  push(d.get(), pes(kAudio, {9}, 1));
  ASSERT_EQ(vantorel_ts_demuxer_poll_packet(d.get(), &packet, &ready), VANTOREL_CONTAINER_OK);
  ASSERT_EQ(vantorel_ts_demuxer_finish(d.get(), &flushed, &count), VANTOREL_CONTAINER_OK);
  EXPECT_EQ(count, 1u);
  vantorel_ts_demuxer_finish_free(flushed, count);
}

TEST(TsDemuxerApi, ArgumentChecks) {
  auto d = make_demuxer();
  vantorel_packet packet{};
  vantorel_packet* flushed = nullptr;
  size_t count = 0;
  test::expect_fresh_argument_checks(test::kTsDemuxer, d.get(), 0x47);
  EXPECT_EQ(vantorel_ts_demuxer_finish(nullptr, &flushed, &count),
            VANTOREL_CONTAINER_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_ts_demuxer_finish(d.get(), nullptr, &count),
            VANTOREL_CONTAINER_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_ts_demuxer_finish(d.get(), &flushed, nullptr),
            VANTOREL_CONTAINER_INVALID_ARGUMENT);
  // Freeing a NULL array is tolerated whatever the count.
  vantorel_ts_demuxer_finish_free(nullptr, 3);
  vantorel_ts_demuxer_finish_free(&packet, 0);  // a count of 0 touches nothing
}

TEST(TsDemuxerApi, FaultPoisonsTheHandleButNotOthers) {
  auto d = make_demuxer();
  auto other = make_demuxer();
  push(d.get(), two_streams());
  poison(d.get());

  test::expect_poisoned_answers(test::kTsDemuxer, d.get());
  d.reset();  // close releases a poisoned handle

  vantorel_packet packet{};
  bool ready = false;

  // Poisoning one handle leaves another working as before.
  push(other.get(), two_streams());
  push(other.get(), pes(kAudio, {1}, 1));
  EXPECT_EQ(vantorel_ts_demuxer_poll_packet(other.get(), &packet, &ready), VANTOREL_CONTAINER_OK);
  EXPECT_EQ(vantorel_ts_demuxer_stream_count(other.get()), 2u);
}

TEST(TsDemuxerApi, MalformedInputStopsPacketsButNotFinish) {
  auto d = make_demuxer();
  push(d.get(), two_streams());
  push(d.get(), pes(kVideo, {1}, 1));
  push(d.get(), pes(kVideo, {2}, 2));
  TsBytes lost = pes(kAudio, {3}, 3);
  // Clearing the 0x47 sync byte makes this TS packet malformed.
  lost[0] = 0x00;
  push(d.get(), lost);
  vantorel_packet packet{};
  bool ready = false;
  // The PES with pts 1 was completed by the start of the one with pts 2.
  ASSERT_EQ(vantorel_ts_demuxer_poll_packet(d.get(), &packet, &ready), VANTOREL_CONTAINER_OK);
  EXPECT_TRUE(ready);
  vantorel_packet_free(&packet);
  // After the malformation, later valid input yields nothing, and none of it stays buffered.
  for (int i = 0; i < 3; ++i) {
    push(d.get(), pes(kVideo, {4}, 4));
    ASSERT_EQ(vantorel_ts_demuxer_poll_packet(d.get(), &packet, &ready), VANTOREL_CONTAINER_OK);
    EXPECT_FALSE(ready);
  }
  EXPECT_EQ(std::get<TsDemuxer>(d->object).reader().buffered(), 0u);
  EXPECT_EQ(vantorel_ts_demuxer_stream_count(d.get()), 2u);
  vantorel_packet* flushed = nullptr;
  size_t count = 0;
  // The PES with pts 2, pending before the malformation, still comes out of finish.
  ASSERT_EQ(vantorel_ts_demuxer_finish(d.get(), &flushed, &count), VANTOREL_CONTAINER_OK);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(flushed[0].pts, 2);
  vantorel_ts_demuxer_finish_free(flushed, count);
}

}  // namespace
}  // namespace vantorel
