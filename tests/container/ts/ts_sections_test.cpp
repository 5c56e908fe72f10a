// PSI section checks, PMT and PAT fields, and PES header parsing.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/shared_bytes.h"
#include "container/ts/ts_pes.h"
#include "container/ts/ts_psi.h"
#include "container/ts/ts_test_stream.h"

namespace vantorel {
namespace {

using test::PmtEntry;
using test::TsBytes;

// The builder wraps a 9-byte body in a 3-byte header and a 4-byte CRC, so section_length is 9 + 4
// = 13 (0x0D) and the whole section is 16 bytes.
TEST(TsPsiSection, GoodSectionComesBackWithoutItsCrc) {
  const TsBytes pat = test::pat_section(0x1000);
  // The PAT a common muxer writes for program 1 on PMT PID 0x1000.
  EXPECT_EQ(pat, (TsBytes{0x00, 0xB0, 0x0D, 0x00, 0x01, 0xC1, 0x00, 0x00, 0x00, 0x01, 0xF0, 0x00,
                          0x2A, 0xB1, 0x04, 0xB2}));
  const auto body = check_psi_section(pat, kTsPatTableId);
  ASSERT_TRUE(body);
  // The returned span keeps the table_id and section_length bytes and drops only the CRC: 16 bytes
  // in, 12 out, so pat_first_pmt_pid indexes from the table_id.
  EXPECT_EQ(body->size(), pat.size() - 4);
  EXPECT_EQ(pat_first_pmt_pid(*body), 0x1000);
}

TEST(TsPsiSection, ErrorsCarryTheirValues) {
  TsBytes pat = test::pat_section(0x1000);
  // For a wrong table, first holds the id asked for (the PMT's, 2) and second the id found in the
  // section (the PAT's, 0).
  EXPECT_EQ(check_psi_section(pat, kTsPmtTableId).error(),
            (TsError{TsErrorKind::UnexpectedTableId, 2, 0}));
  // Byte 9 is the low byte of program_number, after table_id, section_length, transport_stream_id,
  // the version byte and the two section numbers.
  pat[9] ^= 0x01;  // program_number changed after the CRC was made
  const auto wrong = check_psi_section(pat, kTsPatTableId);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind, TsErrorKind::CrcMismatch);
  // first is the CRC stored in the last four bytes of the section, second the one computed over
  // the altered bytes, so they must differ.
  EXPECT_EQ(wrong.error().first, 0x2AB104B2u);
  EXPECT_NE(wrong.error().second, wrong.error().first);
}

TEST(TsPsiSection, MalformedSectionsAreRefusedAsCrcMismatch) {
  const TsBytes pat = test::pat_section(0x1000);
  // zero_length keeps the 0xB0 flag nibble but declares no bytes after the header, fewer than the
  // 4 a CRC needs.
  TsBytes zero_length = pat;
  zero_length[1] = 0xB0;
  zero_length[2] = 0x00;
  TsBytes too_long = pat;
  // 0x0E (14) claims 3 + 14 = 17 bytes while the section has 16.
  too_long[2] = 0x0E;  // one byte more than there is
  // A section whose CRC covers fewer than the 12 bytes a PAT reads.
  const TsBytes too_short = test::psi_section(kTsPatTableId, TsBytes{0x00, 0x01, 0xC1, 0x00, 0x00});
  // too_short carries a correct CRC over a 5-byte body, so what refuses it is the PAT's own
  // minimum: check_psi_section weighs length by table id as well.
  const std::vector<std::pair<const char*, TsBytes>> cases = {
      {"no bytes", {}},
      {"two bytes", {0x00, 0xB0}},
      {"section_length 0", zero_length},
      {"longer than the bytes", too_long},
      {"shorter than a PAT", too_short},
  };
  for (const auto& [name, bytes] : cases) {
    const auto checked = check_psi_section(bytes, kTsPatTableId);
    ASSERT_FALSE(checked) << name;
    EXPECT_EQ(checked.error().kind, TsErrorKind::CrcMismatch) << name;
  }
}

// The pointer_field counts filler bytes between itself and the section: 5 here, so the PAT starts
// at payload offset 6.
TEST(TsPsiSection, PointerFieldIsFollowedAndCheckedAgainstThePayload) {
  const TsBytes pat = test::pat_section(0x0123);
  const TsBytes payload = test::with_pointer_field(pat, 5);
  const auto found = section_in_payload(payload, kTsPatTableId);
  ASSERT_TRUE(found);
  EXPECT_EQ(pat_first_pmt_pid(*found), 0x0123);

  TsBytes beyond = test::with_pointer_field(pat);
  // The pointer then leaves a single byte for the section, too few for even its 3-byte header.
  beyond[0] = static_cast<uint8_t>(beyond.size() - 1);  // points at the last byte
  // In order: no pointer_field byte, a pointer with nothing after it, the one-byte section above,
  // and a section cut after two of its three header bytes.
  for (const TsBytes& payload : {TsBytes{}, TsBytes{0x00}, beyond, TsBytes{0x00, 0x00, 0xB0}}) {
    const auto checked = section_in_payload(payload, kTsPatTableId);
    ASSERT_FALSE(checked) << payload.size() << " payload bytes";
    EXPECT_EQ(checked.error().kind, TsErrorKind::CrcMismatch);
  }
}

// Builds a PMT section with a valid CRC around body and returns what pmt_streams reports; the
// seeded 0x55 entry would show up in every expected list if pmt_streams kept old entries, and a
// failed check returns only that entry.
std::vector<TsStreamEntry> streams_of(const TsBytes& body) {
  const TsBytes section = test::psi_section(kTsPmtTableId, body);
  const auto checked = check_psi_section(section, kTsPmtTableId);
  EXPECT_TRUE(checked);
  std::vector<TsStreamEntry> out{{0x55, TsStreamKind::Hevc}};  // replaced, not appended to
  if (checked) pmt_streams(*checked, out);
  return out;
}

// Only stream types 0x1B, 0x0F, 0x24 and 0x03 map to a kind; 0x15, 0x06 and 0x04 are dropped,
// descriptors in the program loop and in each ES entry are stepped over, and kept entries stay in
// PMT order.
TEST(TsPmt, ListsSupportedStreamsInOrderAndSkipsDescriptors) {
  const std::vector<PmtEntry> entries = {
      {0x1B, 0x100, {0x0A, 0x04, 'e', 'n', 'g', 0x00}},
      {0x15, 0x102, {0x26, 0x00}},  // ID3 timed metadata
      {0x0F, 0x101},
      {0x06, 0x103},  // private data
      {0x04, 0x104},  // MPEG-2 audio
      {0x24, 0x1FFE},
      {0x03, 0x105},
  };
  const std::vector<TsStreamEntry> expected = {{0x100, TsStreamKind::H264},
                                               {0x101, TsStreamKind::AacAdts},
                                               {0x1FFE, TsStreamKind::Hevc},
                                               {0x105, TsStreamKind::MpegAudio}};
  EXPECT_EQ(streams_of(test::pmt_body(entries, {0x05, 0x04, 'H', 'D', 'M', 'V'})), expected);
}

TEST(TsPmt, EveryStepStaysInsideTheSection) {
  // program_info_length pointing past the section: no streams.
  TsBytes long_program_info = test::pmt_body(std::vector<PmtEntry>{{0x1B, 0x100}});
  // The low 12 bits of bytes 7 and 8 become 0x0FF, 255 bytes of program info in a body of only 14.
  long_program_info[7] = 0xF0;
  long_program_info[8] = 0xFF;
  EXPECT_TRUE(streams_of(long_program_info).empty());

  // ES_info_length past the section: that entry and the loop end there.
  const std::vector<PmtEntry> entries = {{0x0F, 0x101}, {0x1B, 0x100}, {0x24, 0x102}};
  TsBytes long_es_info = test::pmt_body(entries);
  // The fixed part is 9 bytes and each entry without descriptors 5, so the second entry starts at
  // 14 and its ES_info_length bytes are 17 and 18.
  long_es_info[9 + 5 + 3] = 0xF0;
  long_es_info[9 + 5 + 4] = 0x06;  // 6 descriptor bytes, 5 left
  // Only the entry before the overrun is kept; the H.264 entry whose descriptors overrun and the
  // HEVC entry after it are both lost.
  EXPECT_EQ(streams_of(long_es_info), (std::vector<TsStreamEntry>{{0x101, TsStreamKind::AacAdts}}));

  // Fewer than 5 bytes left: no entry is read from them.
  TsBytes trailing = test::pmt_body(std::vector<PmtEntry>{{0x1B, 0x100}});
  // Four bytes, one short of an entry header: stream type, PID and half of ES_info_length.
  trailing.insert(trailing.end(), {0x0F, 0xE1, 0x01, 0xF0});
  EXPECT_EQ(streams_of(trailing), (std::vector<TsStreamEntry>{{0x100, TsStreamKind::H264}}));
}

// The later 0x100 entry of type 0x0F is dropped rather than replacing the first, and 0x101 after
// it is still read.
TEST(TsPmt, ARepeatedPidKeepsItsFirstEntry) {
  const std::vector<PmtEntry> entries = {{0x1B, 0x100}, {0x0F, 0x100}, {0x0F, 0x101}};
  EXPECT_EQ(
      streams_of(test::pmt_body(entries)),
      (std::vector<TsStreamEntry>{{0x100, TsStreamKind::H264}, {0x101, TsStreamKind::AacAdts}}));
}

// Wraps the bytes in a SharedBytes through copy_of for parse_pes.
SharedBytes shared(const TsBytes& bytes) { return SharedBytes::copy_of(bytes); }

// parse_pes takes the PES bytes, the PID and the random access flag; the last two come back in the
// result as given.
TEST(TsPes, TimestampsByFlags) {
  const TsBytes payload{1, 2, 3};
  struct Case {
    const char* name;
    test::PesOptions options;
    uint64_t pts;
    bool has_dts;
    uint64_t dts;
  };
  // 2^33 - 1, the largest value the 33-bit PTS and DTS fields hold.
  const uint64_t max33 = (uint64_t{1} << 33) - 1;
  const Case cases[] = {
      {"pts and dts", {.pts = 133200, .dts = 126000}, 133200, true, 126000},
      {"33-bit values", {.pts = max33, .dts = uint64_t{1} << 32}, max33, true, uint64_t{1} << 32},
      {"pts only", {.pts = 90000}, 90000, false, 0},
      {"none", {}, 0, false, 0},
      {"header stuffing", {.pts = 7, .extra_header = 3}, 7, false, 0},
  };
  // "none" expects pts 0 with has_dts false, and "header stuffing" shows the payload is found
  // after header_data_length bytes (5 + 3), not right after the PTS.
  for (const Case& c : cases) {
    const auto pes = parse_pes(shared(test::pes_bytes(payload, c.options)), 0x123, true);
    ASSERT_TRUE(pes) << c.name;
    EXPECT_EQ(pes->pts, c.pts) << c.name;
    EXPECT_EQ(pes->has_dts, c.has_dts) << c.name;
    if (c.has_dts) {
      EXPECT_EQ(pes->dts, c.dts) << c.name;
    }
    EXPECT_EQ(pes->payload.span().size(), 3u) << c.name;
    EXPECT_TRUE(std::ranges::equal(pes->payload.span(), payload)) << c.name;
    EXPECT_EQ(pes->pid, 0x123) << c.name;
    EXPECT_TRUE(pes->random_access) << c.name;
  }
}

TEST(TsPes, TimestampFieldIgnoresMarkersAndPrefix) {
  const uint8_t all_ones[5] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // With every bit set, only the 33 timestamp bits count: 3 from the first byte and 15 from each
  // following byte pair, leaving out the prefix nibble and the three marker bits.
  EXPECT_EQ(read_pes_timestamp(all_ones), (uint64_t{1} << 33) - 1);
  const uint8_t markers_only[5] = {0xF1, 0x00, 0x01, 0x00, 0x01};
  // Here only the prefix nibble and the marker bits are set, so the value is 0.
  EXPECT_EQ(read_pes_timestamp(markers_only), 0u);
}

TEST(TsPes, PayloadSharesTheBufferAndMayBeEmpty) {
  const SharedBytes bytes = shared(test::pes_bytes(TsBytes(50, 7), {.pts = 1}));
  const auto pes = parse_pes(bytes, 1, false);
  ASSERT_TRUE(pes);
  // 14 is the 6 bytes of start code, stream id and length, 3 header bytes and a 5-byte PTS; the
  // payload points into the same buffer at that offset.
  EXPECT_EQ(pes->payload.data(), bytes.data() + 14);
  const auto empty = parse_pes(shared(test::pes_bytes({}, {.pts = 1})), 1, false);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->payload.empty());
}

// Every short or inconsistent header is reported as BadPesStartCode, not only a wrong start code.
TEST(TsPes, MalformedHeadersAreBadStartCodes) {
  TsBytes no_start = test::pes_bytes(TsBytes(4, 0), {.pts = 1});
  no_start[2] = 0x02;
  TsBytes both_cut = test::pes_bytes({}, {.pts = 1, .dts = 1});
  // PTS_DTS_flags 3 needs 9 + 10 = 19 bytes; 18 remain.
  both_cut.resize(18);
  TsBytes pts_cut = test::pes_bytes({}, {.pts = 1});
  // PTS_DTS_flags 2 needs 9 + 5 = 14 bytes; 13 remain.
  pts_cut.resize(13);
  TsBytes header_past_end = test::pes_bytes(TsBytes(4, 0));
  header_past_end[8] = 5;  // 9 + 5 > 13
  // "eight bytes" is one short of the 9-byte fixed PES header.
  const std::vector<std::pair<const char*, TsBytes>> cases = {
      {"eight bytes", {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x80, 0x00}},
      {"no start code", no_start},
      {"flags 3, 18 bytes", both_cut},
      {"flags 2, 13 bytes", pts_cut},
      {"header past the end", header_past_end},
  };
  for (const auto& [name, bytes] : cases) {
    const auto pes = parse_pes(shared(bytes), 1, false);
    ASSERT_FALSE(pes) << name;
    EXPECT_EQ(pes.error().kind, TsErrorKind::BadPesStartCode) << name;
  }
}

}  // namespace
}  // namespace vantorel
