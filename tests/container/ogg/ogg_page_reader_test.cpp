/*
 * Tests OggPageReader, which buffers pushed bytes, checks a page only once all of it has arrived,
 * and cuts its lacing values into packets that carry the page's granule, serial, flags, index and
 * packet count. A packet left open at a page's end is joined with the continued pages after it, up
 * to kOggMaxJoinedPacket bytes. A malformed page stops the reader for good: packets queued before
 * it still come out, and every later poll returns the same error. poll_packet yields an error, no
 * packet yet, or a packet.
 */
#include "container/ogg/ogg_page_reader.h"

#include <gtest/gtest.h>

#include <vector>

#include "container/ogg/ogg_test_pages.h"
#include "support/byte_sequence.h"

namespace vantorel {
namespace {

using test::byte_sequence;
using test::ogg::concat;
using test::ogg::ogg_page;
using test::ogg::PageBytes;

PageBytes bytes_of(const SharedBytes& b) { return {b.data(), b.data() + b.size()}; }

// Every packet the reader has ready; fails the test on an error.
std::vector<OggPacket> drain(OggPageReader& reader) {
  std::vector<OggPacket> out;
  for (;;) {
    auto next = reader.poll_packet();
    // A falsy outer result is a reader error; an empty inner optional means the reader needs more
    // bytes.
    if (!next) {
      ADD_FAILURE() << "reader error " << int(next.error().kind);
      return out;
    }
    if (!*next) return out;
    out.push_back(std::move(**next));
  }
}

TEST(OggPageReader, APageIsReadOnlyOnceItIsComplete) {
  const auto page = ogg_page(
      {.packets = {byte_sequence(40, 1)}, .header_type = 0x02, .granule = 1234, .serial = 77});
  OggPageReader reader;
  // Every prefix short of the whole page must give success with no packet, never an error,
  // wherever the header or lacing is cut.
  for (std::size_t i = 0; i + 1 < page.size(); ++i) {
    reader.push_bytes({&page[i], 1});
    auto r = reader.poll_packet();
    ASSERT_TRUE(r.has_value());
    ASSERT_FALSE(r->has_value()) << "after " << i + 1 << " bytes";
  }
  reader.push_bytes({&page.back(), 1});
  auto packets = drain(reader);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(bytes_of(packets[0].payload), byte_sequence(40, 1));
  EXPECT_EQ(packets[0].granule, 1234u);
  EXPECT_EQ(packets[0].serial, 77u);
  EXPECT_EQ(packets[0].index, 0u);
  EXPECT_EQ(packets[0].packets_in_page, 1u);
  EXPECT_TRUE(packets[0].bos);
  EXPECT_FALSE(packets[0].eos);
  EXPECT_EQ(reader.buffered(), 0u);
}

TEST(OggPageReader, CutsPacketsByTheirLacingValues) {
  // 600 bytes take the lacing values 255, 255, 90; 255 bytes take 255, 0;
  // an empty packet is one lacing value 0.
  const std::vector<PageBytes> packets = {
      byte_sequence(600, 3), byte_sequence(255, 9), {}, byte_sequence(7, 200)};
  const auto page = ogg_page({.packets = packets, .header_type = 0x04, .granule = 9});
  // Segment count 7 is 3 + 2 + 1 + 1 lacing values for the four packets.
  ASSERT_EQ(page[26], 7);  // segment count
  ASSERT_EQ(PageBytes(page.begin() + 27, page.begin() + 34),
            (PageBytes{255, 255, 90, 255, 0, 0, 7}));
  OggPageReader reader;
  reader.push_bytes(page);
  auto out = drain(reader);
  ASSERT_EQ(out.size(), packets.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(bytes_of(out[i].payload), packets[i]);
    EXPECT_EQ(out[i].index, i);
    EXPECT_EQ(out[i].packets_in_page, 4u);
    EXPECT_EQ(out[i].granule, 9u);
    EXPECT_FALSE(out[i].bos);
    EXPECT_TRUE(out[i].eos);
  }
}

TEST(OggPageReader, JoinsAPacketAcrossPages) {
  // 795 bytes: the first page ends a 3-byte packet and opens this one with 510 bytes as two lacing
  // values of 255, the middle page adds 255 with the continued flag 0x01, and the last page ends
  // it with 30 bytes before a 2-byte packet.
  const PageBytes packet = byte_sequence(255 * 2 + 255 + 30, 5);
  const PageBytes first(packet.begin(), packet.begin() + 510);
  const PageBytes middle(packet.begin() + 510, packet.begin() + 765);
  const PageBytes last(packet.begin() + 765, packet.end());
  const auto stream = concat({
      ogg_page({.packets = {byte_sequence(3)}, .unfinished = first, .granule = 100}),
      // No packet ends here: the granule position is -1.
      ogg_page({.unfinished = middle, .header_type = 0x01, .granule = ~uint64_t{0}}),
      ogg_page(
          {.packets = {last, byte_sequence(2)}, .header_type = 0x01, .granule = 300, .serial = 5}),
  });
  // Pushing one byte, 600 bytes or the whole stream at a time must join the same packet wherever
  // the pushes cut the pages.
  for (std::size_t split : {std::size_t{1}, std::size_t{600}, stream.size()}) {
    SCOPED_TRACE(split);
    OggPageReader reader;
    std::vector<OggPacket> out;
    for (std::size_t at = 0; at < stream.size(); at += split) {
      reader.push_bytes(std::span(stream).subspan(at, std::min(split, stream.size() - at)));
      for (auto& p : drain(reader)) out.push_back(std::move(p));
    }
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].granule, 100u);
    EXPECT_EQ(bytes_of(out[1].payload), packet);
    EXPECT_EQ(out[1].granule, 300u);  // the page it ends on
    // The joined packet takes its serial, index and packet count from the page it ends on, here
    // serial 5, which only that page sets.
    EXPECT_EQ(out[1].serial, 5u);
    EXPECT_EQ(out[1].index, 0u);
    EXPECT_EQ(out[1].packets_in_page, 2u);
    EXPECT_EQ(out[2].index, 1u);
    EXPECT_FALSE(reader.continued());
  }
}

TEST(OggPageReader, MalformedPagesStopTheReaderForGood) {
  const auto good = ogg_page({.packets = {byte_sequence(10)}});
  const auto pending = ogg_page({.unfinished = byte_sequence(255)});
  PageBytes bad_pattern = good;
  bad_pattern[3] = 's';
  struct Case {
    const char* name;
    PageBytes bytes;
    OggError error;
  };
  const auto wrong_crc = ogg_page({.packets = {byte_sequence(10)}, .crc_xor = 0x100});
  // The CRC stored little-endian at bytes 22..25 of the good page.
  const uint32_t right_crc = uint32_t(good[22] | good[23] << 8 | good[24] << 16 | good[25] << 24);
  // BadCrc carries the CRC found in the page, one bit off, and the right one; BadVersion carries
  // the version read; BadContinuation carries the page's continued flag.
  const std::vector<Case> cases = {
      {"capture pattern", bad_pattern, {OggErrorKind::BadCapturePattern}},
      {"version", ogg_page({.packets = {{1}}, .version = 1}), {OggErrorKind::BadVersion, 1}},
      {"CRC wrong by one bit", wrong_crc, {OggErrorKind::BadCrc, right_crc ^ 0x100, right_crc}},
      {"continued bit with nothing pending",
       ogg_page({.packets = {{1}}, .header_type = 0x01}),
       {OggErrorKind::BadContinuation, 1}},
      {"continued bit missing while a packet is pending",
       concat({pending, ogg_page({.packets = {{1}}})}),
       {OggErrorKind::BadContinuation, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OggPageReader reader;
    // The packets of the good page before it still come out.
    reader.push_bytes(concat({good, c.bytes, good}));
    // The good page's packet comes out before the bad page is met.
    auto first = reader.poll_packet();
    ASSERT_TRUE(first && *first);
    auto r = reader.poll_packet();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
    // A good page afterwards changes nothing, and is not even stored.
    reader.push_bytes(good);
    EXPECT_EQ(reader.buffered(), 0u);
    EXPECT_EQ(reader.held_bytes(), 0u);
    ASSERT_FALSE(reader.poll_packet().has_value());
    EXPECT_EQ(reader.poll_packet().error(), c.error);
  }
}

TEST(OggPageReader, APacketJoinedAcrossPagesHasALimit) {
  // Pages of 255 lacing values of 255 never end their packet; each carries
  // 65025 bytes of it.
  const PageBytes full = byte_sequence(255 * 255);
  const auto opening = ogg_page({.unfinished = full});
  const auto going_on = ogg_page({.unfinished = full, .header_type = 0x01});
  // pages_below_limit full pages fit within kOggMaxJoinedPacket and room is what is left, so a
  // last page that ends the packet with room bytes reaches the limit exactly and room + 1 passes
  // it by one.
  const std::size_t pages_below_limit = kOggMaxJoinedPacket / full.size();
  const std::size_t room = kOggMaxJoinedPacket - pages_below_limit * full.size();

  for (const std::size_t last : {room, room + 1}) {
    SCOPED_TRACE(last);
    OggPageReader reader;
    reader.push_bytes(opening);
    // The opening page and pages_below_limit - 1 continued pages hold pages_below_limit × 65025
    // bytes with no packet ended yet.
    for (std::size_t i = 1; i < pages_below_limit; ++i) {
      reader.push_bytes(going_on);
      ASSERT_EQ(reader.poll_packet(), std::nullopt);
    }
    reader.push_bytes(ogg_page({.packets = {PageBytes(last, 0xEE)}, .header_type = 0x01}));
    auto r = reader.poll_packet();
    if (last == room) {
      ASSERT_TRUE(r && *r);
      EXPECT_EQ((*r)->payload.size(), kOggMaxJoinedPacket);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), (OggError{OggErrorKind::JoinedPacketTooLarge, kOggMaxJoinedPacket + 1}));
      // The partly joined bytes are dropped once the limit is passed.
      EXPECT_EQ(reader.held_bytes(), 0u);
    }
  }

  // A stream that never ends its packet is stopped at the limit, holding no
  // more than the limit and one page on the way.
  OggPageReader endless;
  endless.push_bytes(opening);
  std::size_t most_held = 0;
  // The error comes at i == pages_below_limit, the first continued page whose 65025 bytes take the
  // total past the limit.
  for (std::size_t i = 1; i <= pages_below_limit + 1; ++i) {
    endless.push_bytes(going_on);
    auto r = endless.poll_packet();
    most_held = std::max(most_held, endless.held_bytes());
    ASSERT_EQ(r.has_value(), i < pages_below_limit) << "page " << i;
  }
  EXPECT_LE(most_held, 2 * kOggMaxJoinedPacket + 2 * going_on.size());
}

}  // namespace
}  // namespace vantorel
