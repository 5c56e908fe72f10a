/*
 * Checks that OggMuxer and OggPageWriter put each packet on a page of its own, laid out byte for
 * byte, and that OggPageReader reads those pages back unchanged. A packet's pts becomes the page's
 * granule position bit for bit, and a discarded packet marks its page as end of stream. A payload
 * that needs more than 255 lacing values is refused without writing anything or moving the writer
 * on.
 */
#include "container/ogg/ogg_muxer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/crc32.h"
#include "container/ogg/ogg_page_reader.h"
#include "container/ogg/ogg_page_writer.h"
#include "support/byte_sequence.h"

namespace vantorel {
namespace {

using test::byte_sequence;
using Bytes = std::vector<uint8_t>;

// take_output hands over a run that is released here with std::free once its bytes are copied into
// the vector.
Bytes take(OggMuxer& muxer) {
  OwnedRun run = muxer.take_output();
  Bytes out(run.data, run.data + run.size);
  std::free(run.data);
  return out;
}

Packet packet_of(const Bytes& payload, int64_t pts, bool discard = false) {
  Packet p;
  p.payload = SharedBytes::copy_of(payload);
  p.pts = pts;
  p.discard = discard;
  return p;
}

TEST(OggMuxer, FirstPageIsLaidOutByteForByte) {
  OggMuxer muxer(7);
  ASSERT_TRUE(muxer.push_packet(packet_of({0xA1, 0xB2, 0xC3}, 0)));
  const Bytes page = take(muxer);
  ASSERT_EQ(page.size(), 31u);
  // 27 header bytes: capture pattern, version 0, BOS flag 0x02, granule 0 from the pts, serial 7
  // little-endian at byte 14, sequence 0, a zeroed CRC at 22..25, then one segment of 3 bytes and
  // the payload, 27 + 1 + 3 = 31.
  Bytes expected = {'O', 'g', 'g', 'S', 0x00, 0x02, 0, 0, 0, 0, 0, 0, 0,    0,    7,   0,
                    0,   0,   0,   0,   0,    0,    0, 0, 0, 0, 1, 3, 0xA1, 0xB2, 0xC3};
  // The CRC is that of the page with its own field as zero.
  const uint32_t crc = crc32_ogg(expected);
  for (int i = 0; i < 4; ++i) expected[22 + i] = uint8_t(crc >> (8 * i));
  EXPECT_EQ(page, expected);

  // Later pages: no BOS, the next sequence number, the pts as granule.
  ASSERT_TRUE(muxer.push_packet(packet_of({1}, -1, true)));
  const Bytes second = take(muxer);
  // The discarded packet's page gets header type 0x04, the EOS flag, and its pts of -1 is stored
  // as eight 0xFF bytes.
  EXPECT_EQ(second[5], 0x04);
  EXPECT_EQ(Bytes(second.begin() + 6, second.begin() + 14), Bytes(8, 0xFF));
  EXPECT_EQ(Bytes(second.begin() + 18, second.begin() + 22), (Bytes{1, 0, 0, 0}));
}

TEST(OggPageWriter, LacingFollowsThePayloadLength) {
  struct Case {
    std::size_t length;
    Bytes lacing_tail;  // the last lacing values
    std::size_t segments;
  };
  // Each full 255 bytes take a lacing value of 255 and a final value below 255 ends the packet, so
  // 255 bytes need a trailing 0 and 65024 = 254 × 255 + 254 fills all 255 segments.
  const std::vector<Case> cases = {
      {0, {0}, 1},
      {1, {1}, 1},
      {254, {254}, 1},
      {255, {255, 0}, 2},
      {600, {255, 255, 90}, 3},
      {65024, {255, 254}, 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    OggPageWriter writer(1);
    MallocBuffer out;
    ASSERT_TRUE(writer.write_page(byte_sequence(c.length), 0, false, out));
    ASSERT_EQ(out.size(), 27 + c.segments + c.length);
    EXPECT_EQ(out.data()[26], uint8_t(c.segments));
    EXPECT_EQ(
        Bytes(out.data() + 27 + c.segments - c.lacing_tail.size(), out.data() + 27 + c.segments),
        c.lacing_tail);
  }
}

TEST(OggPageWriter, APayloadTooLongForOnePageChangesNothing) {
  OggPageWriter writer(3);
  MallocBuffer out;
  // 65025 bytes would need a 256th lacing value, one more than the one-byte segment count can
  // hold.
  auto refused = writer.write_page(byte_sequence(65025), 0, false, out);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (OggError{OggErrorKind::PacketTooLarge, 65025}));
  EXPECT_EQ(out.size(), 0u);
  EXPECT_EQ(writer.sequence(), 0u);
  EXPECT_FALSE(writer.started());
  // BOS is still due, and on an end-of-stream page too.
  ASSERT_TRUE(writer.write_page({}, 0, true, out));
  EXPECT_EQ(out.data()[5], 0x06);
  EXPECT_EQ(writer.sequence(), 1u);
}

TEST(OggMuxer, PagesReadBackAsOnePacketEach) {
  const std::vector<std::pair<Bytes, int64_t>> packets = {
      {byte_sequence(19, 1), 0},    {{}, 0},
      {byte_sequence(255, 2), 960}, {byte_sequence(65024, 3), 1920},
      {byte_sequence(1000, 4), -5}, {byte_sequence(3, 5), INT64_MAX},
  };
  OggMuxer muxer(0xDEADBEEF);
  for (std::size_t i = 0; i < packets.size(); ++i) {
    ASSERT_TRUE(
        muxer.push_packet(packet_of(packets[i].first, packets[i].second, i + 1 == packets.size())));
  }
  // The refused packet adds no page, so the reader below finds only the six pages before it.
  EXPECT_FALSE(muxer.push_packet(packet_of(byte_sequence(65025), 0)));
  OggPageReader reader;
  reader.push_bytes(take(muxer));
  for (std::size_t i = 0; i < packets.size(); ++i) {
    SCOPED_TRACE(i);
    auto r = reader.poll_packet();
    ASSERT_TRUE(r && *r) << (r ? "no packet" : "reader error");
    const OggPacket& p = **r;
    EXPECT_EQ(Bytes(p.payload.data(), p.payload.data() + p.payload.size()), packets[i].first);
    EXPECT_EQ(p.granule, uint64_t(packets[i].second));
    EXPECT_EQ(p.serial, 0xDEADBEEFu);
    EXPECT_EQ(p.packets_in_page, 1u);
    EXPECT_EQ(p.bos, i == 0);
    EXPECT_EQ(p.eos, i + 1 == packets.size());
  }
  EXPECT_EQ(reader.poll_packet(), std::nullopt);
  EXPECT_EQ(reader.buffered(), 0u);
}

}  // namespace
}  // namespace vantorel
