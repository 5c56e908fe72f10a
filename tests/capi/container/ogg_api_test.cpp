// The Ogg handles through their exported functions: argument checks and
// their order, the poll convention, the poisoned state and the muxer's
// statuses.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "capi/container/ogg_handles.h"
#include "container/ogg/ogg_test_pages.h"
#include "support/byte_sequence.h"
#include "support/family_demux.h"
#include "support/ogg_c_helpers.h"
#include "vantorel/container.h"

namespace vantorel {
namespace {

using test::byte_sequence;
using test::ogg::concat;
using test::ogg::ogg_page;

// An OpusHead identification header in its 19-byte layout: the magic, version 1, 2 channels, a
// little-endian pre-skip of 312, an input rate of 48000, zero output gain and mapping family 0.
// The stream info checks read the rate and channel count back from it.
const std::vector<uint8_t> kHead = {'O',  'p', 'u',  's',  'H', 'e', 'a', 'd', 1, 2,
                                    0x38, 1,   0x80, 0xBB, 0,   0,   0,   0,   0};

TEST(OggDemuxerApi, PollDeliversPacketsThenClearsTheFlag) {
  test::OggDemuxerPtr d(vantorel_ogg_demuxer_create());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(vantorel_ogg_demuxer_stream_count(d.get()), 0u);
  // The first page carries only the head and is flagged as beginning of stream (0x02). The second
  // page, with granule position 960, carries a 3-byte packet and then an empty one.
  const auto bytes = concat({ogg_page({.packets = {kHead}, .header_type = 0x02}),
                             ogg_page({.packets = {{0xF8, 1, 2}, {}}, .granule = 960})});
  ASSERT_EQ(vantorel_ogg_demuxer_push_bytes(d.get(), bytes.data(), bytes.size()),
            VANTOREL_CONTAINER_OK);
  vantorel_packet packet{};
  bool ready = false;
  // The OpusHead goes into the stream info, not out as a packet, so the first poll gives the
  // 3-byte packet. Its pts is the page's granule position less the durations of the packets after
  // it on the page: 960 - 0 = 960.
  ASSERT_EQ(vantorel_ogg_demuxer_poll_packet(d.get(), &packet, &ready), VANTOREL_CONTAINER_OK);
  ASSERT_TRUE(ready);
  EXPECT_EQ(packet.size, 3u);
  EXPECT_EQ(packet.pts, 960);  // the empty packet after it lasts 0
  EXPECT_EQ(packet.duration, 960);
  EXPECT_EQ(packet.keyframe, 1);
  // The next poll fills the same struct, so this packet's buffer is released first.
  vantorel_packet_free(&packet);
  // The empty packet comes out with NULL data and size 0 while ready is true. Only the flag tells
  // an empty packet apart from "nothing ready".
  ASSERT_EQ(vantorel_ogg_demuxer_poll_packet(d.get(), &packet, &ready), VANTOREL_CONTAINER_OK);
  ASSERT_TRUE(ready);
  EXPECT_EQ(packet.data, nullptr);
  EXPECT_EQ(packet.size, 0u);

  // Both packets of the page have been handed out, so a further poll must find nothing.
  test::expect_nothing_ready(test::kOggDemuxer, d.get());

  // The count was 0 before any bytes were pushed; the head page made exactly one stream.
  ASSERT_EQ(vantorel_ogg_demuxer_stream_count(d.get()), 1u);
  vantorel_stream_info info{};
  // The codec private data is a byte-for-byte copy of the OpusHead, freed on its own.
  ASSERT_EQ(vantorel_ogg_demuxer_stream_at(d.get(), 0, &info), VANTOREL_CONTAINER_OK);
  EXPECT_EQ(info.codec, VANTOREL_CODEC_OPUS);
  EXPECT_EQ(info.sample_rate, 48000u);
  EXPECT_EQ(info.channels, 2);
  ASSERT_EQ(info.codec_private_size, kHead.size());
  EXPECT_EQ(std::memcmp(info.codec_private, kHead.data(), kHead.size()), 0);
  vantorel_stream_info_free(&info);
  // Index 1 is one past the only stream, so it is refused rather than read.
  EXPECT_EQ(vantorel_ogg_demuxer_stream_at(d.get(), 1, &info), VANTOREL_CONTAINER_INVALID_ARGUMENT);
}

TEST(OggDemuxerApi, ArgumentAndPoisonedChecksComeInOrder) {
  test::OggDemuxerPtr d(vantorel_ogg_demuxer_create());
  test::expect_fresh_argument_checks(test::kOggDemuxer, d.get(), 0);
  vantorel_packet packet{};
  bool ready = false;

  // This page has no beginning-of-stream flag, yet below it still yields a stream.
  const auto page = ogg_page({.packets = {kHead}});
  ASSERT_EQ(vantorel_ogg_demuxer_push_bytes(d.get(), page.data(), page.size()),
            VANTOREL_CONTAINER_OK);
  ASSERT_EQ(vantorel_ogg_demuxer_poll_packet(d.get(), &packet, &ready), VANTOREL_CONTAINER_OK);
  ASSERT_EQ(vantorel_ogg_demuxer_stream_count(d.get()), 1u);

  d->poisoned = true;  // as the fault trap leaves it
  test::expect_poisoned_answers(test::kOggDemuxer, d.get());
}

TEST(OggDemuxerApi, MalformedInputStopsPacketsAndIsNotStored) {
  test::OggDemuxerPtr d(vantorel_ogg_demuxer_create());
  const auto bytes =
      concat({ogg_page({.packets = {kHead}}), ogg_page({.packets = {{0xF8}}, .granule = 960}),
              ogg_page({.packets = {{0xF8}}, .granule = 1920, .version = 1})});
  // Push reports OK every time: the malformed page is never reported by push, only seen in what
  // later polls give.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(vantorel_ogg_demuxer_push_bytes(d.get(), bytes.data(), bytes.size()),
              VANTOREL_CONTAINER_OK);
  }
  vantorel_packet packet{};
  bool ready = false;
  // The third page has a nonzero Ogg version, so only the packet of the second page comes out.
  ASSERT_EQ(vantorel_ogg_demuxer_poll_packet(d.get(), &packet, &ready), VANTOREL_CONTAINER_OK);
  EXPECT_TRUE(ready);
  vantorel_packet_free(&packet);
  // The second and third copies of the input hold valid pages again, but once malformed input is
  // met no further packet is given.
  ASSERT_EQ(vantorel_ogg_demuxer_poll_packet(d.get(), &packet, &ready), VANTOREL_CONTAINER_OK);
  EXPECT_FALSE(ready);
  // Bytes after the malformation are dropped, not buffered.
  EXPECT_EQ(std::get<OggDemuxer>(d->object).reader().held_bytes(), 0u);
  EXPECT_EQ(vantorel_ogg_demuxer_stream_count(d.get()), 1u);
}

TEST(OggMuxerApi, StatusesAndHandOut) {
  test::OggMuxerPtr m(vantorel_ogg_muxer_create(7));
  ASSERT_NE(m, nullptr);
  // Non-null values are preset so the test can see an empty poll overwrite them with NULL and 0.
  uint8_t* data = reinterpret_cast<uint8_t*>(1);
  size_t length = 99;
  ASSERT_EQ(vantorel_ogg_muxer_poll_bytes(m.get(), &data, &length), VANTOREL_CONTAINER_OK);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(length, 0u);

  // With one packet per page, 65025 bytes need 255 lacing values of 255 plus a closing 0, which is
  // 256 segments. A page holds at most 255, so this is refused.
  std::vector<uint8_t> big = byte_sequence(65025);
  vantorel_packet packet{};
  packet.data = big.data();
  packet.size = big.size();
  EXPECT_EQ(vantorel_ogg_muxer_push_packet(m.get(), &packet), VANTOREL_CONTAINER_OGG_MUX_ERROR);
  // 65024 takes 254 lacing values of 255 and one of 254: exactly 255 segments.
  packet.size = 65024;
  packet.pts = 48000;
  packet.dts = -3;  // not used, nor are duration, keyframe and track id
  packet.track_id = 9;
  EXPECT_EQ(vantorel_ogg_muxer_push_packet(m.get(), &packet), VANTOREL_CONTAINER_OK);
  packet.data = nullptr;
  packet.size = 0;
  packet.discard = 1;
  EXPECT_EQ(vantorel_ogg_muxer_push_packet(m.get(), &packet), VANTOREL_CONTAINER_OK);
  // NULL data with a nonzero size is refused.
  packet.size = 3;
  EXPECT_EQ(vantorel_ogg_muxer_push_packet(m.get(), &packet), VANTOREL_CONTAINER_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_ogg_muxer_push_packet(m.get(), nullptr), VANTOREL_CONTAINER_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_ogg_muxer_push_packet(nullptr, &packet), VANTOREL_CONTAINER_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_ogg_muxer_poll_bytes(m.get(), nullptr, &length),
            VANTOREL_CONTAINER_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_ogg_muxer_poll_bytes(m.get(), &data, nullptr),
            VANTOREL_CONTAINER_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_ogg_muxer_flush(nullptr), VANTOREL_CONTAINER_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_ogg_muxer_flush(m.get()), VANTOREL_CONTAINER_OK);

  ASSERT_EQ(vantorel_ogg_muxer_poll_bytes(m.get(), &data, &length), VANTOREL_CONTAINER_OK);
  // First page: a 27-byte header, 255 lacing bytes and 65024 body bytes. Second page: a 27-byte
  // header and one zero lacing value with no body.
  ASSERT_EQ(length, (27u + 255u + 65024u) + (27u + 1u));
  EXPECT_EQ(data[5], 0x02);  // the refused packet took no page: BOS is on the first one
  // Byte 5 of a page header is its header type; the second page is flagged end of stream (0x04).
  EXPECT_EQ(data[27 + 255 + 65024 + 5], 0x04);
  // Both pages read back, with their granule positions.
  OggPageReader reader;
  reader.push_bytes({data, length});
  auto first = reader.poll_packet();
  ASSERT_TRUE(first && *first);
  // The granule position is the pushed pts as given, and the serial is the one passed to create.
  EXPECT_EQ((*first)->granule, 48000u);
  EXPECT_EQ((*first)->serial, 7u);
  EXPECT_EQ((*first)->payload.size(), 65024u);
  auto second = reader.poll_packet();
  ASSERT_TRUE(second && *second);
  EXPECT_TRUE((*second)->eos);
  vantorel_buffer_free(data, length);
  ASSERT_EQ(vantorel_ogg_muxer_poll_bytes(m.get(), &data, &length), VANTOREL_CONTAINER_OK);
  EXPECT_EQ(length, 0u);  // nothing is kept after a hand-out
  // Closing a NULL handle must simply return.
  vantorel_ogg_muxer_close(nullptr);
}

TEST(OggMuxerApi, PoisonedHandleAnswersEight) {
  test::OggMuxerPtr m(vantorel_ogg_muxer_create(1));
  m->poisoned = true;  // as the fault trap leaves it
  vantorel_packet packet{};
  uint8_t* data = nullptr;
  size_t length = 0;
  EXPECT_EQ(vantorel_ogg_muxer_push_packet(m.get(), &packet), VANTOREL_CONTAINER_POISONED);
  packet.size = 1;  // NULL data with a length: still the mark first
  EXPECT_EQ(vantorel_ogg_muxer_push_packet(m.get(), &packet), VANTOREL_CONTAINER_POISONED);
  // NULL pointer arguments are still checked before the poisoned mark, unlike the
  // NULL-data-with-size case above.
  EXPECT_EQ(vantorel_ogg_muxer_push_packet(m.get(), nullptr), VANTOREL_CONTAINER_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_ogg_muxer_poll_bytes(m.get(), &data, &length), VANTOREL_CONTAINER_POISONED);
  EXPECT_EQ(vantorel_ogg_muxer_poll_bytes(m.get(), nullptr, &length),
            VANTOREL_CONTAINER_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_ogg_muxer_flush(m.get()), VANTOREL_CONTAINER_POISONED);
}

}  // namespace
}  // namespace vantorel
