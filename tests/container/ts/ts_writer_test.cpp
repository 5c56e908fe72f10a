/*
 * Tests the transport stream writer from its static builders up to the packets a created writer
 * emits. build_pat and build_pmt fill a body buffer that build_psi_section wraps with table_id,
 * section_length and CRC, while write_pes_timestamp and build_pes_header produce PES header bytes.
 * write_pat_pmt and write_access_unit turn these into 188-byte packets, stuffing through the
 * adaptation field and advancing a continuity counter per PID across calls on the same writer.
 * Output is cut back into packets by the helpers and compared byte by byte, and TsWriter::create
 * is checked for refusing PIDs out of range, repeated, or too many for one PMT packet.
 */
#include "container/ts/ts_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "common/fault.h"
#include "support/byte_sequence.h"

namespace vantorel {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytes_of(const MallocBuffer& buffer) {
  return Bytes(buffer.span().begin(), buffer.span().end());
}

// The index-th 188-byte packet of a stream.
Bytes packet(const Bytes& stream, std::size_t index) {
  return Bytes(stream.begin() + static_cast<std::ptrdiff_t>(index * kTsPacketSize),
               stream.begin() + static_cast<std::ptrdiff_t>((index + 1) * kTsPacketSize));
}

Bytes slice(const Bytes& bytes, std::size_t offset, std::size_t length) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
               bytes.begin() + static_cast<std::ptrdiff_t>(offset + length));
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Every writer here carries program 1 with its PMT on PID 0x1000.
TsWriter make_writer(std::vector<TsProgramStream> streams) {
  auto writer = TsWriter::create(1, 0x1000, streams);
  EXPECT_TRUE(writer);
  return *writer;
}

// The same PAT the section tests expect: section_length 13, program 1 mapped to PID 0x1000, CRC
// last.
const Bytes kPatSection = {0x00, 0xB0, 0x0D, 0x00, 0x01, 0xC1, 0x00, 0x00,
                           0x00, 0x01, 0xF0, 0x00, 0x2A, 0xB1, 0x04, 0xB2};
// A PMT for program 1 with one H.264 stream (type 0x1B) on 0x100: section_length 0x12 is 9 fixed
// bytes, one 5-byte entry and the CRC, and the PCR_PID bytes are written as all ones.
const Bytes kPmtSection = {0x02, 0xB0, 0x12, 0x00, 0x01, 0xC1, 0x00, 0x00, 0xFF, 0xFF, 0xF0,
                           0x00, 0x1B, 0xE1, 0x00, 0xF0, 0x00, 0xC1, 0x5B, 0x41, 0xE0};

// The body builders give the bytes between section_length and the CRC; build_psi_section adds
// table_id, section_length and the CRC around them.
TEST(TsWriter, PatAndPmtSections) {
  MallocBuffer body, section;
  TsWriter::build_pat(1, 0x1000, body);
  TsWriter::build_psi_section(kTsPatTableId, body.span(), section);
  EXPECT_EQ(bytes_of(section), kPatSection);

  body.clear();
  // Both buffers are emptied so the PMT bytes are compared on their own.
  section.clear();
  const TsProgramStream h264{0x100, TsStreamKind::H264};
  TsWriter::build_pmt(1, {&h264, 1}, body);
  TsWriter::build_psi_section(kTsPmtTableId, body.span(), section);
  EXPECT_EQ(bytes_of(section), kPmtSection);
}

// Stream types come out as 0x1B, 0x24, 0x0F and 0x03 in stream order, each PID under the 0xE0
// reserved bits (0x1FFE becomes 0xFF 0xFE), and program number 0xABCD fills the first two body
// bytes.
TEST(TsWriter, PmtListsEveryKindWithItsStreamType) {
  const std::vector<TsProgramStream> streams = {{0x100, TsStreamKind::H264},
                                                {0x101, TsStreamKind::Hevc},
                                                {0x1FFE, TsStreamKind::AacAdts},
                                                {0x0010, TsStreamKind::MpegAudio}};
  MallocBuffer body;
  TsWriter::build_pmt(0xABCD, streams, body);
  const Bytes expected = {0xAB, 0xCD, 0xC1, 0x00, 0x00, 0xFF, 0xFF, 0xF0, 0x00,  // fixed part
                          0x1B, 0xE1, 0x00, 0xF0, 0x00, 0x24, 0xE1, 0x01, 0xF0, 0x00,
                          0x0F, 0xFF, 0xFE, 0xF0, 0x00, 0x03, 0xE0, 0x10, 0xF0, 0x00};
  EXPECT_EQ(bytes_of(body), expected);
}

TEST(TsWriter, PatPmtPacketsOfAFreshWriter) {
  TsWriter writer = make_writer({{0x100, TsStreamKind::H264}});
  MallocBuffer out;
  writer.write_pat_pmt(out);
  const Bytes stream = bytes_of(out);
  ASSERT_EQ(stream.size(), 376u);

  const Bytes pat = packet(stream, 0);
  // 0x30 flags an adaptation field and payload with counter 0; the field length 166 covers a zero
  // flags byte and 165 stuffing bytes, so 4 + 1 + 166 + 1 + 16 = 188 puts the pointer_field and
  // section at the very end.
  EXPECT_EQ(slice(pat, 0, 6), (Bytes{0x47, 0x40, 0x00, 0x30, 166, 0x00}));
  EXPECT_EQ(slice(pat, 6, 165), Bytes(165, 0xFF));
  EXPECT_EQ(slice(pat, 171, 17), concat({{0x00}, kPatSection}));

  const Bytes pmt = packet(stream, 1);
  // PID 0x1000 with payload_unit_start shows as 0x50 0x00; the pointer_field and 21-byte section
  // leave 161 bytes of field after its length byte.
  EXPECT_EQ(slice(pmt, 0, 6), (Bytes{0x47, 0x50, 0x00, 0x30, 161, 0x00}));
  EXPECT_EQ(slice(pmt, 6, 160), Bytes(160, 0xFF));
  EXPECT_EQ(slice(pmt, 166, 22), concat({{0x00}, kPmtSection}));

  // The second pair continues both counters.
  out.clear();
  // Each call writes one PAT and one PMT packet, so each counter moves by one.
  writer.write_pat_pmt(out);
  const Bytes again = bytes_of(out);
  ASSERT_EQ(again.size(), 376u);
  EXPECT_EQ(again[3], 0x31);
  EXPECT_EQ(again[188 + 3], 0x31);
}

// kTsMaxStreams is the count at which the PMT section with its pointer_field still fits in one
// 184-byte payload.
TEST(TsWriter, LargestPmtStillFitsOnePacket) {
  std::vector<TsProgramStream> streams;
  for (uint16_t i = 0; i < kTsMaxStreams; ++i) {
    streams.push_back({uint16_t(0x100 + i), TsStreamKind::AacAdts});
  }
  EXPECT_EQ(kTsMaxStreams, 33u);
  TsWriter writer = make_writer(streams);
  MallocBuffer out;
  writer.write_pat_pmt(out);
  const Bytes stream = bytes_of(out);
  ASSERT_EQ(stream.size(), 376u);
  const Bytes pmt = packet(stream, 1);
  // 12 + 33 * 5 + 4 = 181 section bytes and the pointer_field leave a
  // 2-byte adaptation field.
  EXPECT_EQ(slice(pmt, 0, 7), (Bytes{0x47, 0x50, 0x00, 0x30, 0x01, 0x00, 0x00}));
  EXPECT_EQ(pmt[7], kTsPmtTableId);
  const unsigned section_length = (pmt[8] & 0x0F) << 8 | pmt[9];
  // section_length counts the bytes after itself: 181 - 3 = 178.
  EXPECT_EQ(section_length, 178u);
}

// The limit lies between section_length 1021 and 1022: a 1017-byte body plus 4 CRC bytes gives
// 1021 and a 1024-byte section, and one more body byte throws Fault.
TEST(TsWriter, SectionLengthBeyondTheLimitIsAFault) {
  MallocBuffer section;
  const Bytes body(1017, 0);
  TsWriter::build_psi_section(kTsPmtTableId, body, section);  // section_length 1021
  EXPECT_EQ(section.size(), 1024u);
  const Bytes too_long(1018, 0);
  // stderr is captured and discarded around the throwing call so any message printed on that path
  // stays out of the test output.
  testing::internal::CaptureStderr();
  EXPECT_THROW(TsWriter::build_psi_section(kTsPmtTableId, too_long, section), Fault);
  testing::internal::GetCapturedStderr();
}

// Each timestamp takes 5 bytes: the 4-bit prefix, bits 32-30 and a marker, then bits 29-15 and
// bits 14-0 each followed by a marker bit.
TEST(TsWriter, PesTimestamps) {
  struct Case {
    uint8_t prefix;
    uint64_t value;
    Bytes expected;
  };
  // 2^33 - 1 under prefix 3 sets every bit, prefix and markers included; 2^32 is the top of the
  // first byte's three timestamp bits, so prefix 1 gives 0x11 | 0x08 = 0x19.
  const Case cases[] = {
      {kTsPtsOnlyPrefix, 90000, {0x21, 0x00, 0x05, 0xBF, 0x21}},
      {kTsPtsOnlyPrefix, 0, {0x21, 0x00, 0x01, 0x00, 0x01}},
      {kTsPtsWithDtsPrefix, (uint64_t{1} << 33) - 1, {0x3F, 0xFF, 0xFF, 0xFF, 0xFF}},
      {kTsDtsPrefix, (uint64_t{1} << 32), {0x19, 0x00, 0x01, 0x00, 0x01}},
      // Bits above the 33rd are dropped.
      {kTsPtsOnlyPrefix, (uint64_t{0xFF} << 33) | 90000, {0x21, 0x00, 0x05, 0xBF, 0x21}},
  };
  for (const Case& c : cases) {
    Bytes out(5);
    TsWriter::write_pes_timestamp(c.prefix, c.value, out.data());
    EXPECT_EQ(out, c.expected) << c.value;
  }
}

TEST(TsWriter, PesHeaders) {
  // PES_packet_length 178 counts the 3 header bytes after it, the 5-byte PTS and the 170 payload
  // bytes; the stream id is 0xE0 for video kinds and 0xC0 for audio kinds.
  const auto pts_only = TsWriter::build_pes_header(TsStreamKind::H264, 170, 90000, std::nullopt);
  EXPECT_EQ(
      Bytes(pts_only.span().begin(), pts_only.span().end()),
      (Bytes{0x00, 0x00, 0x01, 0xE0, 0x00, 178, 0x80, 0x80, 0x05, 0x21, 0x00, 0x05, 0xBF, 0x21}));
  // With a DTS the flags become 0xC0 and header_data_length 10, the PTS takes prefix 3 and the DTS
  // prefix 1; length 13 is 3 + 10 with no payload.
  const auto with_dts = TsWriter::build_pes_header(TsStreamKind::AacAdts, 0, 93003, 90000);
  EXPECT_EQ(Bytes(with_dts.span().begin(), with_dts.span().end()),
            (Bytes{0x00, 0x00, 0x01, 0xC0, 0x00, 13, 0x80, 0xC0, 0x0A, 0x31, 0x00, 0x05, 0xD6, 0x97,
                   0x11, 0x00, 0x05, 0xBF, 0x21}));
  EXPECT_EQ(TsWriter::build_pes_header(TsStreamKind::Hevc, 0, 0, std::nullopt).bytes[3], 0xE0);
  EXPECT_EQ(TsWriter::build_pes_header(TsStreamKind::MpegAudio, 0, 0, std::nullopt).bytes[3], 0xC0);

  // PES_packet_length is 0 once payload and header tail pass 16 bits, also
  // for lengths that wrap a narrower count.
  struct Case {
    // Payload size passed to build_pes_header.
    std::size_t payload;
    bool dts;
    // Expected 16-bit PES_packet_length.
    unsigned length;
  };
  // The length is payload + 8 without a DTS and payload + 13 with one: 65527 + 8 = 65535 still
  // fits and 65528 + 8 does not; 2^32 + 10 would give 18 if only the low 16 bits were kept and
  // SIZE_MAX + 13 would wrap a size_t to 12, yet both must be 0.
  for (const Case c : {Case{65527, false, 0xFFFF}, Case{65528, false, 0}, Case{65530, false, 0},
                       Case{65522, true, 0xFFFF}, Case{65523, true, 0},
                       Case{(std::size_t{1} << 32) + 10, false, 0}, Case{SIZE_MAX, true, 0}}) {
    const auto header = TsWriter::build_pes_header(
        TsStreamKind::H264, c.payload, 0, c.dts ? std::optional<uint64_t>(0) : std::nullopt);
    EXPECT_EQ(unsigned(header.bytes[4] << 8 | header.bytes[5]), c.length) << c.payload;
  }
}

// The packets written for an access unit: header, adaptation field and the
// PES bytes they carry.
struct Split {
  // The 4-byte packet header.
  Bytes header;
  // The adaptation field with its length byte, empty when absent.
  Bytes adaptation;
  // The rest of the 184 bytes after the field.
  Bytes data;
};

// Cuts a stream into packets and splits each by adaptation_field_control bit 0x20: a field takes
// its length byte plus that many bytes, and the data is whatever remains.
std::vector<Split> split(const Bytes& stream) {
  std::vector<Split> out;
  EXPECT_EQ(stream.size() % kTsPacketSize, 0u);
  for (std::size_t i = 0; i < stream.size() / kTsPacketSize; ++i) {
    const Bytes p = packet(stream, i);
    Split s;
    s.header = slice(p, 0, 4);
    const std::size_t a = (p[3] & 0x20) ? std::size_t{p[4]} + 1 : 0;
    s.adaptation = slice(p, 4, a);
    s.data = slice(p, 4 + a, kTsMaxPayload - a);
    out.push_back(s);
  }
  return out;
}

TEST(TsWriter, AccessUnitPacketLayouts) {
  const Bytes payload = test::byte_sequence(170, 1);
  // The 14-byte header plus 170 payload bytes is 184, exactly one packet's payload.
  const auto header = TsWriter::build_pes_header(TsStreamKind::H264, 170, 90000, std::nullopt);
  const Bytes pes = concat({Bytes(header.span().begin(), header.span().end()), payload});

  TsWriter writer = make_writer({{0x100, TsStreamKind::H264}});
  MallocBuffer out;
  // Exactly one packet's worth: no adaptation field at all.
  ASSERT_TRUE(writer.write_access_unit(0x100, payload, 90000, std::nullopt, false, out));
  auto packets = split(bytes_of(out));
  ASSERT_EQ(packets.size(), 1u);
  // 0x41 0x00 is payload_unit_start with PID 0x100, and 0x10 marks payload only with counter 0.
  EXPECT_EQ(packets[0].header, (Bytes{0x47, 0x41, 0x00, 0x10}));
  EXPECT_EQ(packets[0].data, pes);

  // Random access takes two bytes of the first packet: the last two PES
  // bytes spill into a second, stuffed packet.
  out.clear();
  ASSERT_TRUE(writer.write_access_unit(0x100, payload, 90000, std::nullopt, true, out));
  packets = split(bytes_of(out));
  ASSERT_EQ(packets.size(), 2u);
  // The same writer is reused, so PID 0x100's counter goes on at 1 and then 2; 0x31 also sets the
  // adaptation field bit.
  EXPECT_EQ(packets[0].header, (Bytes{0x47, 0x41, 0x00, 0x31}));
  EXPECT_EQ(packets[0].adaptation, (Bytes{0x01, 0x40}));
  EXPECT_EQ(packets[0].data, slice(pes, 0, 182));
  EXPECT_EQ(packets[1].header, (Bytes{0x47, 0x01, 0x00, 0x32}));
  // Two data bytes leave 182 bytes of field: length 181, a zero flags byte and 180 stuffing bytes.
  EXPECT_EQ(packets[1].adaptation, concat({{181, 0x00}, Bytes(180, 0xFF)}));
  EXPECT_EQ(packets[1].data, slice(pes, 182, 2));
}

// pes_size includes the 14-byte PTS-only header, so the payload is pes_size - 14; each list gives
// the adaptation field size per packet, length byte included, and only the last packet gets more
// than the random access bytes.
TEST(TsWriter, OnlyTheLastPacketIsStuffed) {
  struct Case {
    std::size_t pes_size;
    bool random_access;
    std::vector<std::size_t> adaptation;  // field size per packet
  };
  const Case cases[] = {
      {184 * 2 + 1, false, {0, 0, 183}},  // adaptation_field_length 182
      {184, false, {0}},
      {183, false, {1}},  // the lone length byte 0x00
      {14, false, {170}},
      {182, true, {2}},
      {183, true, {2, 183}},
      {182 + 184, true, {2, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.pes_size) + (c.random_access ? " with random access" : ""));
    const std::size_t payload_size = c.pes_size - 14;
    const Bytes payload = test::byte_sequence(payload_size, 7);
    TsWriter writer = make_writer({{0x100, TsStreamKind::AacAdts}});
    MallocBuffer out;
    ASSERT_TRUE(writer.write_access_unit(0x100, payload, 1, std::nullopt, c.random_access, out));
    const auto packets = split(bytes_of(out));
    ASSERT_EQ(packets.size(), c.adaptation.size());
    Bytes carried;
    for (std::size_t i = 0; i < packets.size(); ++i) {
      EXPECT_EQ(packets[i].adaptation.size(), c.adaptation[i]) << "packet " << i;
      // Only the first packet carries payload_unit_start.
      EXPECT_EQ(packets[i].header[1] & 0x40, i == 0 ? 0x40 : 0) << "payload_unit_start " << i;
      if (packets[i].adaptation.size() == 1) {
        EXPECT_EQ(packets[i].adaptation[0], 0x00);
      }
      if (packets[i].adaptation.size() >= 2) {
        // The random access flag appears only in the first packet's field; stuffing fields carry
        // zero flags.
        EXPECT_EQ(packets[i].adaptation[1], i == 0 && c.random_access ? 0x40 : 0x00);
      }
      carried.insert(carried.end(), packets[i].data.begin(), packets[i].data.end());
    }
    // The data of all packets, joined, holds the payload right after the header.
    EXPECT_EQ(slice(carried, 14, payload_size), payload);
  }
}

TEST(TsWriter, ContinuityCountersArePerPidAndWrap) {
  TsWriter writer = make_writer({{0x100, TsStreamKind::H264}, {0x101, TsStreamKind::AacAdts}});
  MallocBuffer out;
  // 14 + 170 + 184 * 9 = 1840 bytes, ten full packets with no field.
  const Bytes payload(170 + 184 * 9, 0x33);  // ten packets a call
  ASSERT_TRUE(writer.write_access_unit(0x100, payload, 0, std::nullopt, false, out));
  ASSERT_TRUE(writer.write_access_unit(0x101, {}, 0, std::nullopt, false, out));
  ASSERT_TRUE(writer.write_access_unit(0x100, payload, 0, std::nullopt, false, out));
  writer.write_pat_pmt(out);
  const Bytes stream = bytes_of(out);
  // 10 + 1 + 10 access unit packets plus the PAT and PMT make 23.
  ASSERT_EQ(stream.size(), 23 * kTsPacketSize);
  std::vector<int> video_counters;
  for (std::size_t i = 0; i < 23; ++i) {
    const Bytes p = packet(stream, i);
    const uint16_t pid = uint16_t((p[1] & 0x1F) << 8 | p[2]);
    if (pid == 0x100) video_counters.push_back(p[3] & 0x0F);
    if (pid == 0x101 || pid == 0 || pid == 0x1000) {
      // Audio, PAT and PMT have each written one packet, so their counters are still 0.
      EXPECT_EQ(p[3] & 0x0F, 0) << pid;
    }
  }
  std::vector<int> expected;
  // Twenty video packets run 0 to 15 and wrap to 0 to 3.
  for (int i = 0; i < 20; ++i) expected.push_back(i % 16);
  EXPECT_EQ(video_counters, expected);
}

TEST(TsWriter, UnknownPidWritesNothingAndKeepsCounters) {
  TsWriter writer = make_writer({{0x100, TsStreamKind::H264}});
  MallocBuffer out;
  const Bytes payload(10, 1);
  auto written = writer.write_access_unit(0x101, payload, 0, std::nullopt, true, out);
  ASSERT_FALSE(written);
  // The error carries the refused PID as its first value.
  EXPECT_EQ(written.error(), (TsError{TsErrorKind::UnknownPid, 0x101}));
  EXPECT_TRUE(out.empty());
  // Neither the PMT PID nor the PAT PID 0 is accepted as a stream PID.
  ASSERT_FALSE(writer.write_access_unit(0x1000, payload, 0, std::nullopt, true, out));  // the PMT
  ASSERT_FALSE(writer.write_access_unit(0, payload, 0, std::nullopt, true, out));
  ASSERT_TRUE(writer.write_access_unit(0x100, payload, 0, std::nullopt, true, out));
  // The first packet written on 0x100 still carries counter 0 after the refused calls.
  EXPECT_EQ(out.span()[3] & 0x0F, 0);
}

// Each refusal is TsError{InvalidPid, pid, reason}: PIDs below 0x10, 0x1FFF and anything past 13
// bits are out of range, for the PMT and for streams alike.
TEST(TsWriter, CreateRefusesPidsReadersDropOrMisread) {
  using R = TsPidRefusal;
  const auto h264 = TsStreamKind::H264;
  std::vector<TsProgramStream> too_many;
  // One stream more than kTsMaxStreams, 34 in all; the refusal names the last one's PID.
  for (uint16_t i = 0; i <= kTsMaxStreams; ++i) too_many.push_back({uint16_t(0x100 + i), h264});
  struct Case {
    const char* name;
    uint16_t pmt_pid;
    std::vector<TsProgramStream> streams;
    uint16_t pid;
    TsPidRefusal why;
  };
  // A repeated PID is refused with that PID whatever kinds the two streams have.
  const Case cases[] = {
      {"PMT on the PAT PID", 0x0000, {}, 0x0000, R::OutOfRange},
      {"PMT on a reserved PID", 0x000F, {}, 0x000F, R::OutOfRange},
      {"PMT on the null PID", 0x1FFF, {}, 0x1FFF, R::OutOfRange},
      {"PMT beyond 13 bits", 0x2000, {}, 0x2000, R::OutOfRange},
      {"stream on PID 2", 0x1000, {{0x100, h264}, {0x0002, h264}}, 0x0002, R::OutOfRange},
      {"stream on PID 0x10 less one", 0x1000, {{0x000F, h264}}, 0x000F, R::OutOfRange},
      {"stream on the null PID", 0x1000, {{0x1FFF, h264}}, 0x1FFF, R::OutOfRange},
      {"stream beyond 13 bits", 0x1000, {{0xFFFF, h264}}, 0xFFFF, R::OutOfRange},
      {"stream on the PMT PID", 0x1000, {{0x100, h264}, {0x1000, h264}}, 0x1000, R::PmtPid},
      {"two streams on one PID",
       0x1000,
       {{0x100, h264}, {0x101, TsStreamKind::AacAdts}, {0x100, TsStreamKind::Hevc}},
       0x100,
       R::Duplicate},
      {"a PMT that needs a second packet", 0x1000, too_many, uint16_t(0x100 + kTsMaxStreams),
       R::PmtFull},
  };
  for (const Case& c : cases) {
    auto writer = TsWriter::create(1, c.pmt_pid, c.streams);
    ASSERT_FALSE(writer) << c.name;
    EXPECT_EQ(writer.error(),
              (TsError{TsErrorKind::InvalidPid, c.pid, static_cast<uint32_t>(c.why)}))
        << c.name;
  }
  // The edges of the allowed range.
  EXPECT_TRUE(TsWriter::create(1, 0x0010, std::vector<TsProgramStream>{{0x1FFE, h264}}));
  EXPECT_TRUE(TsWriter::create(1, 0x1FFE, std::vector<TsProgramStream>{{0x0010, h264}}));
  // Program number 0 with no streams is accepted.
  EXPECT_TRUE(TsWriter::create(0, 0x1000, {}));
}

}  // namespace
}  // namespace vantorel
