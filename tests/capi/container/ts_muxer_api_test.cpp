// The MPEG-TS muxer handle through its exported functions: which programs
// create refuses, the argument checks and their order, byte hand-out, the
// unknown-PID status and the fault trap.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support/byte_sequence.h"
#include "support/container_handles.h"
#include "support/copied_packet.h"
#include "support/family_demux.h"
#include "vantorel/container.h"

namespace {

using vantorel::test::TsMuxerPtr;

using Bytes = std::vector<uint8_t>;

// Creates a muxer for program number 1 with the PMT on `pmt_pid` (0x1000 unless given) and wraps
// it in the owning TsMuxerPtr. A refused program comes back as a null pointer, which the tests
// compare against nullptr.
TsMuxerPtr make_muxer(std::vector<vantorel_ts_stream> streams, uint16_t pmt_pid = 0x1000) {
  return TsMuxerPtr(vantorel_ts_muxer_create(1, pmt_pid, streams.data(), streams.size()));
}

// Value-initialized, so every field other than pid and codec is zero.
vantorel_ts_stream stream(uint16_t pid, vantorel_codec codec) {
  vantorel_ts_stream s{};
  s.pid = pid;
  s.codec = codec;
  return s;
}

// Takes a handed-out run into a vector and frees it.
Bytes take(uint8_t* data, size_t length) {
  Bytes out;
  // Copies only when a run was handed out; a null pointer gives an empty vector.
  if (data != nullptr) out.assign(data, data + length);
  // Called for every hand-out, null or not, so each test returns exactly what it took.
  vantorel_buffer_free(data, length);
  return out;
}

TEST(TsMuxerApi, StreamRecordLayout) {
  // C callers build these records themselves, so the 8-byte size and the offsets 0 and 4 are part
  // of the interface.
  EXPECT_EQ(sizeof(vantorel_ts_stream), 8u);
  EXPECT_EQ(offsetof(vantorel_ts_stream, pid), 0u);
  EXPECT_EQ(offsetof(vantorel_ts_stream, codec), 4u);
}

TEST(TsMuxerApi, CreateAcceptsTheFourCodecsOnFreePids) {
  EXPECT_NE(make_muxer({stream(0x100, VANTOREL_CODEC_H264), stream(0x101, VANTOREL_CODEC_HEVC),
                        stream(0x102, VANTOREL_CODEC_AAC), stream(0x103, VANTOREL_CODEC_MP3)}),
            nullptr);
  // An empty program, given as a null array with count zero, is still a valid muxer.
  EXPECT_NE(TsMuxerPtr(vantorel_ts_muxer_create(1, 0x1000, nullptr, 0)), nullptr);
  std::vector<vantorel_ts_stream> full;
  // Fills the table exactly to VANTOREL_TS_MAX_STREAMS on PIDs 0x0010 upward. This uses the lowest
  // usable stream PID, with the PMT on 0x1FFE, the highest PID below the null PID.
  for (uint16_t i = 0; i < VANTOREL_TS_MAX_STREAMS; ++i) {
    full.push_back(stream(uint16_t(0x0010 + i), VANTOREL_CODEC_AAC));
  }
  EXPECT_NE(make_muxer(full, 0x1FFE), nullptr);
}

TEST(TsMuxerApi, CreateRefusesWhatReadersCannotUse) {
  const auto h264 = VANTOREL_CODEC_H264;
  std::vector<vantorel_ts_stream> too_many;
  // `<=` gives one entry more than VANTOREL_TS_MAX_STREAMS.
  for (uint16_t i = 0; i <= VANTOREL_TS_MAX_STREAMS; ++i) {
    too_many.push_back(stream(uint16_t(0x100 + i), VANTOREL_CODEC_AAC));
  }
  struct Case {
    const char* name;
    uint16_t pmt_pid;
    std::vector<vantorel_ts_stream> streams;
  };
  // Each case breaks a single rule. PIDs 0x0000–0x000F are reserved, 0x1FFF is the null PID, and
  // PIDs of 0x2000 and above do not fit the 13-bit field. A stream may not share the PMT PID or
  // another stream's PID.
  const Case cases[] = {
      {"VP9", 0x1000, {stream(0x100, VANTOREL_CODEC_VP9)}},
      {"Opus", 0x1000, {stream(0x100, h264), stream(0x101, VANTOREL_CODEC_OPUS)}},
      {"MP4 audio kind 8", 0x1000, {stream(0x100, VANTOREL_CODEC_MP4_AUDIO_8)}},
      {"codec 260 (AAC plus 256)", 0x1000, {stream(0x100, 260)}},
      {"PMT on PID 0", 0x0000, {stream(0x100, h264)}},
      {"PMT on PID 2", 0x0002, {stream(0x100, h264)}},
      {"PMT on PID 0x000F", 0x000F, {stream(0x100, h264)}},
      {"PMT on the null PID", 0x1FFF, {stream(0x100, h264)}},
      {"PMT on PID 0x2000", 0x2000, {}},
      {"stream on PID 0", 0x1000, {stream(0x0000, h264)}},
      {"stream on PID 2", 0x1000, {stream(0x0002, h264)}},
      {"stream on PID 0x000F", 0x1000, {stream(0x000F, h264)}},
      {"stream on the null PID", 0x1000, {stream(0x1FFF, h264)}},
      {"stream on PID 0x2100", 0x1000, {stream(0x2100, h264)}},
      {"stream on the PMT PID", 0x1000, {stream(0x100, h264), stream(0x1000, h264)}},
      {"two streams on one PID", 0x1000, {stream(0x100, h264), stream(0x100, VANTOREL_CODEC_AAC)}},
      {"34 streams", 0x1000, too_many},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(make_muxer(c.streams, c.pmt_pid), nullptr) << c.name;
  }
  // A null array with a nonzero count is refused rather than read.
  EXPECT_EQ(vantorel_ts_muxer_create(1, 0x1000, nullptr, 1), nullptr);
  // A count past what a PMT holds is refused before the entries beyond the
  // one too many are read (ASan would catch a read past this array).
  EXPECT_EQ(vantorel_ts_muxer_create(1, 0x1000, too_many.data(), SIZE_MAX), nullptr);
}

TEST(TsMuxerApi, WritesHandOutExactlyTheProducedPackets) {
  auto m = make_muxer({stream(0x100, VANTOREL_CODEC_H264)});
  ASSERT_NE(m, nullptr);
  uint8_t* data = nullptr;
  size_t length = 0;
  ASSERT_EQ(vantorel_ts_muxer_write_pat_pmt(m.get(), &data, &length), VANTOREL_CONTAINER_OK);
  const Bytes tables = take(data, length);
  // One 188-byte packet for the PAT, then one for the PMT.
  ASSERT_EQ(tables.size(), 376u);
  // Sync byte 0x47, payload-unit-start with PID 0, then 0x30 (adaptation field and payload,
  // continuity counter 0). The PMT packet carries PID 0x1000 as 0x50 0x00.
  EXPECT_EQ(Bytes(tables.begin(), tables.begin() + 4), (Bytes{0x47, 0x40, 0x00, 0x30}));
  EXPECT_EQ(Bytes(tables.begin() + 188, tables.begin() + 192), (Bytes{0x47, 0x50, 0x00, 0x30}));

  // 170 payload bytes plus the 14-byte PES header make 184, which fills one packet exactly. Byte 3
  // is therefore 0x10, payload only with no adaptation field.
  const Bytes payload(170, 0xA7);
  ASSERT_EQ(vantorel_ts_muxer_write_access_unit(m.get(), 0x100, payload.data(), payload.size(),
                                                90000, false, 12345, false, &data, &length),
            VANTOREL_CONTAINER_OK);
  const Bytes unit = take(data, length);
  ASSERT_EQ(unit.size(), 188u);
  // The dts argument is ignored without has_dts: a 14-byte header.
  const Bytes head = {0x47, 0x41, 0x00, 0x10, 0x00, 0x00, 0x01, 0xE0, 0x00,
                      178,  0x80, 0x80, 0x05, 0x21, 0x00, 0x05, 0xBF, 0x21};
  // The PES length 178 is 3 flag/length bytes, plus the 5-byte PTS, plus 170. The PTS 90000
  // (0x15F90) is split as 0 / 2 / 0x5F90 with marker bits, giving 0x21, 0x0005 and 0xBF21.
  EXPECT_EQ(Bytes(unit.begin(), unit.begin() + 18), head);
  EXPECT_EQ(Bytes(unit.begin() + 18, unit.end()), payload);

  // With a DTS and random access, and an empty payload given as NULL.
  ASSERT_EQ(vantorel_ts_muxer_write_access_unit(m.get(), 0x100, nullptr, 0, 93003, true, 90000,
                                                true, &data, &length),
            VANTOREL_CONTAINER_OK);
  const Bytes empty_unit = take(data, length);
  ASSERT_EQ(empty_unit.size(), 188u);
  // Counter 1 is the second packet on PID 0x100. The adaptation field of 164 bytes starts with
  // 0x40 (random access) and pads the packet: 4 + 1 + 164 + 19 = 188.
  EXPECT_EQ(Bytes(empty_unit.begin(), empty_unit.begin() + 6),
            (Bytes{0x47, 0x41, 0x00, 0x31, 164, 0x40}));
  const Bytes pes = {0x00, 0x00, 0x01, 0xE0, 0x00, 13,   0x80, 0xC0, 0x0A, 0x31,
                     0x00, 0x05, 0xD6, 0x97, 0x11, 0x00, 0x05, 0xBF, 0x21};
  // PTS and DTS flags 0xC0 and a 10-byte header, so the PES length is 13. The PTS 93003 gives
  // 93003 − 65536 = 0x6B4B, encoded as 0xD697 with prefix 0x31; the DTS 90000 takes prefix 0x11.
  EXPECT_EQ(Bytes(empty_unit.end() - 19, empty_unit.end()), pes);
}

TEST(TsMuxerApi, UnknownPidGivesTenAndWritesNothing) {
  auto m = make_muxer({stream(0x100, VANTOREL_CODEC_AAC)});
  const uint8_t byte = 0xFF;
  // Sentinel values show whether a refused call wrote to the out-parameters; the pointer is never
  // dereferenced.
  uint8_t* data = reinterpret_cast<uint8_t*>(0x1);
  size_t length = 77;
  // None of these is a stream PID: an unregistered one, the PMT PID, the PAT PID and the null PID.
  for (uint16_t pid : {uint16_t{0x101}, uint16_t{0x1000}, uint16_t{0}, uint16_t{0x1FFF}}) {
    EXPECT_EQ(vantorel_ts_muxer_write_access_unit(m.get(), pid, &byte, 1, 0, false, 0, false, &data,
                                                  &length),
              VANTOREL_CONTAINER_NO_SUCH_TRACK)
        << pid;
  }
  EXPECT_EQ(data, reinterpret_cast<uint8_t*>(0x1));  // untouched
  EXPECT_EQ(length, 77u);
  ASSERT_EQ(vantorel_ts_muxer_write_access_unit(m.get(), 0x100, &byte, 1, 0, false, 0, false, &data,
                                                &length),
            VANTOREL_CONTAINER_OK);
  const Bytes unit = take(data, length);
  ASSERT_EQ(unit.size(), 188u);
  // The first accepted unit still gets counter 0.
  EXPECT_EQ(unit[3] & 0x0F, 0);  // the refused calls used no counter value
}

TEST(TsMuxerApi, ArgumentChecksInOrder) {
  auto m = make_muxer({stream(0x100, VANTOREL_CODEC_H264)});
  uint8_t* data = nullptr;
  size_t length = 0;
  const uint8_t byte = 0;
  // The handle is checked first, then each out-pointer. Each call here breaks exactly one check.
  EXPECT_EQ(vantorel_ts_muxer_write_pat_pmt(nullptr, &data, &length),
            VANTOREL_CONTAINER_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_ts_muxer_write_pat_pmt(m.get(), nullptr, &length),
            VANTOREL_CONTAINER_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_ts_muxer_write_pat_pmt(m.get(), &data, nullptr),
            VANTOREL_CONTAINER_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_ts_muxer_write_access_unit(nullptr, 0x100, &byte, 1, 0, false, 0, false, &data,
                                                &length),
            VANTOREL_CONTAINER_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_ts_muxer_write_access_unit(m.get(), 0x100, &byte, 1, 0, false, 0, false,
                                                nullptr, &length),
            VANTOREL_CONTAINER_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_ts_muxer_write_access_unit(m.get(), 0x100, &byte, 1, 0, false, 0, false, &data,
                                                nullptr),
            VANTOREL_CONTAINER_INVALID_ARGUMENT);
  // NULL data with a length, even on an unknown PID: the data check comes
  // before the work.
  EXPECT_EQ(vantorel_ts_muxer_write_access_unit(m.get(), 0x999, nullptr, 1, 0, false, 0, false,
                                                &data, &length),
            VANTOREL_CONTAINER_INVALID_ARGUMENT);
  // Closing a null handle must be accepted.
  vantorel_ts_muxer_close(nullptr);
}

TEST(TsMuxerApi, FaultPoisonsTheHandleButNotOthers) {
  auto m = make_muxer({stream(0x100, VANTOREL_CODEC_H264)});
  auto other = make_muxer({stream(0x100, VANTOREL_CODEC_H264)});
  const uint8_t byte = 0x11;
  uint8_t* data = nullptr;
  size_t length = 0;
  // A length whose PES size no 64-bit count holds: refused by the size
  // check before a byte is read.
  testing::internal::CaptureStderr();
  // The payload length plus the PES header overflows, so the call faults. stderr is captured to
  // check the trap's message.
  EXPECT_EQ(vantorel_ts_muxer_write_access_unit(m.get(), 0x100, &byte, SIZE_MAX - 5, 0, false, 0,
                                                false, &data, &length),
            VANTOREL_CONTAINER_FAULT);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("vantorel: fault"), std::string::npos);
  // A faulting call hands nothing out.
  EXPECT_EQ(data, nullptr);

  // After a fault, every later write on this handle reports POISONED.
  EXPECT_EQ(vantorel_ts_muxer_write_access_unit(m.get(), 0x100, &byte, 1, 0, false, 0, false, &data,
                                                &length),
            VANTOREL_CONTAINER_POISONED);
  // The mark comes after the pointers and before the data.
  EXPECT_EQ(vantorel_ts_muxer_write_access_unit(m.get(), 0x100, nullptr, 1, 0, false, 0, false,
                                                &data, &length),
            VANTOREL_CONTAINER_POISONED);
  // A null out-pointer is still reported as an invalid argument, so the pointer checks run before
  // the poison mark.
  EXPECT_EQ(vantorel_ts_muxer_write_access_unit(m.get(), 0x100, &byte, 1, 0, false, 0, false,
                                                nullptr, &length),
            VANTOREL_CONTAINER_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_ts_muxer_write_pat_pmt(m.get(), &data, &length), VANTOREL_CONTAINER_POISONED);
  EXPECT_EQ(vantorel_ts_muxer_write_pat_pmt(m.get(), &data, nullptr),
            VANTOREL_CONTAINER_INVALID_ARGUMENT);
  // Resetting calls close, which must free the poisoned handle.
  m.reset();  // close releases a poisoned handle

  // A PES whose packets' byte size passes 64 bits (184 bytes grow to 188)
  // is refused the same way.
  testing::internal::CaptureStderr();
  // The PES size itself fits, but 184-byte payload chunks growing to 188-byte packets do not.
  EXPECT_EQ(vantorel_ts_muxer_write_access_unit(other.get(), 0x100, &byte, SIZE_MAX - SIZE_MAX / 64,
                                                0, false, 0, false, &data, &length),
            VANTOREL_CONTAINER_FAULT);
  testing::internal::GetCapturedStderr();
  // A muxer created after both faults writes its tables normally, so the poisoned state belongs to
  // one handle only.
  auto third = make_muxer({stream(0x100, VANTOREL_CODEC_H264)});
  ASSERT_EQ(vantorel_ts_muxer_write_pat_pmt(third.get(), &data, &length), VANTOREL_CONTAINER_OK);
  EXPECT_EQ(take(data, length).size(), 376u);
}

// Everything our own demuxer reads from `stream`: polled packets, then the
// ones finish flushes, grouped by PID in arrival order.
std::map<uint32_t, std::vector<vantorel::test::CopiedPacket>> demux(const Bytes& stream,
                                                                    std::vector<uint32_t>& codecs) {
  const auto run =
      vantorel::test::demux_in_chunks(vantorel::test::kTsDemuxer, stream, stream.size());
  // Codecs are recorded in the order the demuxer reports the streams.
  for (const auto& info : run.streams) codecs.push_back(info.codec);
  return vantorel::test::packets_by_track(run);
}

TEST(TsMuxerApi, OwnDemuxerReadsBackEveryAccessUnit) {
  // The stream PIDs sit at both ends of the usable range, with the PMT just above the lowest one.
  const std::vector<vantorel_ts_stream> streams = {stream(0x1FFE, VANTOREL_CODEC_HEVC),
                                                   stream(0x0010, VANTOREL_CODEC_MP3)};
  auto m = make_muxer(streams, 0x0011);
  ASSERT_NE(m, nullptr);
  Bytes out;
  uint8_t* data = nullptr;
  size_t length = 0;
  std::map<uint32_t, std::vector<vantorel::test::CopiedPacket>> sent;
  for (int i = 0; i < 60; ++i) {
    // The tables are repeated at i = 0, 20 and 40, before each video keyframe.
    if (i % 20 == 0) {
      ASSERT_EQ(vantorel_ts_muxer_write_pat_pmt(m.get(), &data, &length), VANTOREL_CONTAINER_OK);
      const Bytes tables = take(data, length);
      out.insert(out.end(), tables.begin(), tables.end());
    }
    const bool video = i % 2 == 0;
    const uint16_t pid = video ? 0x1FFE : 0x0010;
    // Sizes on both sides of one packet, of a 16-bit PES length, and empty.
    const size_t size = i == 10 ? 70000 : i == 12 ? 0 : size_t(i) * 97 % 1500;
    const Bytes payload = vantorel::test::byte_sequence(size, uint8_t(i));
    const int64_t dts = 1000 + i * 1500;
    // Video has a PTS 3000 ticks after its DTS and passes has_dts; audio has a PTS only, equal to
    // its DTS.
    const int64_t pts = video ? dts + 3000 : dts;
    const bool key = video && i % 20 == 0;
    ASSERT_EQ(vantorel_ts_muxer_write_access_unit(m.get(), pid, payload.data(), payload.size(),
                                                  uint64_t(pts), video, uint64_t(dts), key, &data,
                                                  &length),
              VANTOREL_CONTAINER_OK);
    const Bytes unit = take(data, length);
    out.insert(out.end(), unit.begin(), unit.end());
    // This is the packet the demuxer should rebuild: same PID, times, keyframe flag and bytes,
    // with duration and discard zero.
    sent[pid].push_back({pid, pts, dts, 0, uint8_t(key), 0, payload});
  }

  std::vector<uint32_t> codecs;
  auto read = demux(out, codecs);
  EXPECT_EQ(codecs, (std::vector<uint32_t>{VANTOREL_CODEC_HEVC, VANTOREL_CODEC_MP3}));
  // Every unit must come back unchanged and in order per PID, including the 70000-byte and empty
  // ones.
  EXPECT_EQ(read, sent);
}

}  // namespace
