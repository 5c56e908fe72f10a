#include "container/ogg/ogg_demuxer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <span>
#include <vector>

#include "common/byte_writer.h"
#include "common/opus_header.h"
#include "container/ogg/ogg_test_pages.h"
#include "container/ogg/opus_packet_duration.h"
#include "support/byte_sequence.h"

namespace vantorel {
namespace {

using test::byte_sequence;
using test::ogg::concat;
using test::ogg::ogg_page;
using test::ogg::PageBytes;

PageBytes opus_head(uint8_t channels = 2, uint16_t pre_skip = 312) {
  MallocBuffer out;
  ByteWriter w(out);
  write_opus_head(w, OpusHeader{.channels = channels, .pre_skip = pre_skip, .input_rate = 48000});
  return {out.data(), out.data() + out.size()};
}

PageBytes vorbis_id(uint32_t rate, uint8_t channels) {
  PageBytes id = {0x01, 'v', 'o', 'r', 'b', 'i', 's', 0, 0, 0, 0, channels};
  for (int i = 0; i < 4; ++i) id.push_back(uint8_t(rate >> (8 * i)));
  id.resize(30, 0);
  id[29] = 1;  // framing bit
  return id;
}

// An Opus packet: TOC byte (config 31: CELT-only, 20 ms frames; code 0)
// and some bytes.
PageBytes opus_packet(std::size_t size = 20, uint8_t toc = 31 << 3) {
  PageBytes p = byte_sequence(size, toc);
  p[0] = toc;
  return p;
}

struct Out {
  PageBytes payload;
  int64_t pts;
  int64_t duration;
};

std::vector<Out> drain(OggDemuxer& demuxer) {
  std::vector<Out> out;
  while (auto p = demuxer.poll_packet()) {
    EXPECT_EQ(p->dts, p->pts);
    EXPECT_TRUE(p->keyframe);
    EXPECT_FALSE(p->discard);
    EXPECT_EQ(p->track_id, 0u);
    out.push_back(
        {{p->payload.data(), p->payload.data() + p->payload.size()}, p->pts, p->duration});
  }
  return out;
}

TEST(OpusPacketDuration, FollowsTheTocByte) {
  struct Case {
    PageBytes packet;
    int64_t samples;
  };
  const std::vector<Case> cases = {
      {{}, 0},
      {{0 << 3}, 480},              // SILK 10 ms
      {{3 << 3}, 2880},             // SILK 60 ms
      {{9 << 3}, 960},              // SILK 20 ms
      {{12 << 3}, 480},             // hybrid 10 ms
      {{15 << 3}, 960},             // hybrid 20 ms
      {{16 << 3}, 120},             // CELT 2.5 ms
      {{31 << 3}, 960},             // CELT 20 ms
      {{31 << 3 | 1}, 1920},        // code 1: two frames
      {{31 << 3 | 2, 0}, 1920},     // code 2: two frames
      {{31 << 3 | 2}, 0},           // code 2 without its length byte
      {{31 << 3 | 3}, 0},           // code 3 without its count byte
      {{31 << 3 | 3, 0x83}, 2880},  // code 3, VBR, three frames
      {{16 << 3 | 3, 0x30}, 48 * 120},
      {{31 << 3 | 3, 0x00}, 960},  // a count of 0 is taken as one frame
      {{'O', 'p'}, 48 * 960},      // "OpusTags" read as a packet
  };
  for (const auto& c : cases) {
    EXPECT_EQ(opus_packet_duration(c.packet), c.samples)
        << "TOC " << (c.packet.empty() ? -1 : c.packet[0]);
  }
}

TEST(OggDemuxer, IdentifiesOpusAndTimesPacketsByTheirPageEnd) {
  const PageBytes head = opus_head(2);
  const PageBytes tags = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's', 0, 0, 0, 0, 0, 0, 0, 0};
  OggDemuxer demuxer;
  demuxer.push_bytes(ogg_page({.packets = {head}, .header_type = 0x02}));
  EXPECT_TRUE(drain(demuxer).empty());  // the header itself is not returned
  ASSERT_EQ(demuxer.streams().size(), 1u);
  const StreamInfo& s = demuxer.streams()[0];
  EXPECT_EQ(s.codec, Codec::Opus);
  EXPECT_EQ(s.kind, StreamKind::Audio);
  EXPECT_EQ(s.sample_rate, 48000u);
  EXPECT_EQ(s.channels, 2);
  EXPECT_EQ(s.time_base, (TimeBase{1, 48000}));
  EXPECT_EQ(s.track_id, 0u);
  EXPECT_EQ(PageBytes(s.codec_private.data(), s.codec_private.data() + s.codec_private.size()),
            head);

  demuxer.push_bytes(concat({
      ogg_page({.packets = {tags}, .sequence = 1}),
      ogg_page({.packets = {opus_packet(), opus_packet(), opus_packet()}, .granule = 2880}),
      ogg_page({.packets = {{31 << 3 | 3, 0x83, 1, 2, 3}, opus_packet(9, 16 << 3)},
                .granule = 2880 + 120}),
  }));
  const auto out = drain(demuxer);
  // The comment header is not an audio packet and is left out.
  ASSERT_EQ(out.size(), 5u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(out[i].payload, opus_packet());
    EXPECT_EQ(out[i].pts, 960 * (i + 1));
    EXPECT_EQ(out[i].duration, 960);
  }
  EXPECT_EQ(out[3].duration, 2880);  // code 3, three frames of 20 ms
  EXPECT_EQ(out[3].pts, 3000 - 120);
  EXPECT_EQ(out[4].pts, 3000);
  EXPECT_EQ(out[4].duration, 120);
}

PageBytes opus_tags(std::size_t size = 40) {
  PageBytes tags = byte_sequence(size, 'a');
  const char magic[] = "OpusTags";
  std::copy(magic, magic + 8, tags.begin());
  return tags;
}

// The packet right after OpusHead that begins with "OpusTags" is left out,
// wherever its bytes lie; its page still counts and times its other packets
// as before. Any other packet there, or a later "OpusTags", is audio.
TEST(OggDemuxer, TheOpusCommentHeaderIsLeftOut) {
  struct Expected {
    PageBytes payload;
    int64_t pts;
    int64_t duration;
  };
  struct Case {
    const char* name;
    std::vector<PageBytes> pages;  // after the OpusHead page
    std::vector<Expected> out;
  };
  const PageBytes tags = opus_tags(700);
  const PageBytes audio = opus_packet();
  const PageBytes second_tags = opus_tags();
  const std::vector<Case> cases = {
      {"on a page of its own",
       {ogg_page({.packets = {opus_tags()}, .sequence = 1}),
        ogg_page({.packets = {audio, audio}, .granule = 1920, .sequence = 2})},
       {{audio, 960, 960}, {audio, 1920, 960}}},
      {"spread over three pages",
       {ogg_page({.unfinished = PageBytes(tags.begin(), tags.begin() + 255), .sequence = 1}),
        ogg_page({.unfinished = PageBytes(tags.begin() + 255, tags.begin() + 510),
                  .header_type = 0x01,
                  .granule = ~uint64_t{0},
                  .sequence = 2}),
        ogg_page({.packets = {PageBytes(tags.begin() + 510, tags.end())},
                  .header_type = 0x01,
                  .sequence = 3}),
        ogg_page({.packets = {audio}, .granule = 960, .sequence = 4})},
       {{audio, 960, 960}}},
      {"sharing its page with audio",
       {ogg_page({.packets = {opus_tags(), audio, audio}, .granule = 1920, .sequence = 1}),
        ogg_page({.packets = {audio}, .granule = 2880, .sequence = 2})},
       {{audio, 960, 960}, {audio, 1920, 960}, {audio, 2880, 960}}},
      // The stream is cut short on its only audio page: counted on from the
      // comment header's page at 0.
      {"before an end-trimmed last page",
       {ogg_page({.packets = {opus_tags()}, .sequence = 1}),
        ogg_page({.packets = {audio, audio, audio},
                  .header_type = 0x04,
                  .granule = 2000,
                  .sequence = 2})},
       {{audio, 960, 960}, {audio, 1920, 960}, {audio, 2000, 960}}},
      {"missing",
       {ogg_page({.packets = {audio}, .granule = 960, .sequence = 1}),
        ogg_page({.packets = {second_tags}, .granule = 960 + 48 * 960, .sequence = 2})},
       {{audio, 960, 960}, {second_tags, 960 + 48 * 960, 48 * 960}}},
      {"followed by another",
       {ogg_page({.packets = {opus_tags(), second_tags}, .granule = 48 * 960, .sequence = 1})},
       {{second_tags, 48 * 960, 48 * 960}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageBytes input = ogg_page({.packets = {opus_head()}, .header_type = 0x02});
    for (const auto& page : c.pages) input.insert(input.end(), page.begin(), page.end());
    for (std::size_t chunk : {std::size_t{1}, input.size()}) {
      OggDemuxer demuxer;
      std::vector<Out> out;
      for (std::size_t at = 0; at < input.size(); at += chunk) {
        demuxer.push_bytes(std::span(input).subspan(at, std::min(chunk, input.size() - at)));
        for (auto& o : drain(demuxer)) out.push_back(std::move(o));
      }
      ASSERT_EQ(out.size(), c.out.size()) << "pushed " << chunk << " at a time";
      for (std::size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i].payload, c.out[i].payload) << i;
        EXPECT_EQ(out[i].pts, c.out[i].pts) << i;
        EXPECT_EQ(out[i].duration, c.out[i].duration) << i;
      }
    }
  }
}

// A file may multiplex other logical streams (video, metadata) with the
// audio: their pages, before or after the identification header, give none
// of the audio stream's packets and do not disturb its timing.
TEST(OggDemuxer, PagesOfOtherLogicalStreamsAreLeftOut) {
  constexpr uint32_t kOther = 0x11111111;
  const PageBytes other_head = {0x80, 't', 'h', 'e', 'o', 'r', 'a'};
  OggDemuxer demuxer;
  demuxer.push_bytes(concat({
      ogg_page({.packets = {other_head}, .header_type = 0x02, .serial = kOther}),
      ogg_page({.packets = {opus_head(1)}, .header_type = 0x02}),
      ogg_page({.packets = {{1, 2, 3}}, .granule = 7, .serial = kOther, .sequence = 1}),
      ogg_page({.packets = {opus_packet(), opus_packet()}, .granule = 1920, .sequence = 1}),
      ogg_page({.packets = {{4, 5}, {6}}, .granule = 9, .serial = kOther, .sequence = 2}),
      ogg_page({.packets = {opus_packet()}, .granule = 2880, .sequence = 2}),
  }));
  const auto out = drain(demuxer);
  ASSERT_EQ(demuxer.streams().size(), 1u);
  EXPECT_EQ(demuxer.streams()[0].codec, Codec::Opus);
  ASSERT_EQ(out.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(out[i].payload, opus_packet());
    EXPECT_EQ(out[i].pts, 960 * (i + 1));
  }
}

TEST(OggDemuxer, PacketsSharingThePageOfTheHeaderWaitForTheNextPage) {
  OggDemuxer demuxer;
  demuxer.push_bytes(concat({
      ogg_page({.unfinished = byte_sequence(255)}),  // nothing identifies in a dropped packet
      ogg_page({.packets = {byte_sequence(10), opus_head(1), opus_packet(), opus_packet()},
                .header_type = 0x01,
                .granule = 1920}),
  }));
  EXPECT_TRUE(drain(demuxer).empty());
  ASSERT_EQ(demuxer.streams().size(), 1u);
  EXPECT_EQ(demuxer.streams()[0].channels, 1);

  demuxer.push_bytes(ogg_page({.packets = {opus_packet()}, .granule = 2880}));
  const auto out = drain(demuxer);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].pts, 960);
  EXPECT_EQ(out[1].pts, 1920);
  EXPECT_EQ(out[2].pts, 2880);
}

TEST(OggDemuxer, OpusPacketsOfAnUnfinishedPageAreHeldBack) {
  // A page whose packets are fed while later bytes are still missing: its
  // packets come out together once the page's last packet is read.
  OggDemuxer demuxer;
  const auto stream =
      concat({ogg_page({.packets = {opus_head()}}),
              ogg_page({.packets = {opus_packet(), opus_packet()}, .granule = 1920})});
  demuxer.push_bytes(std::span(stream).first(stream.size() - 1));
  EXPECT_TRUE(drain(demuxer).empty());
  demuxer.push_bytes(std::span(stream).last(1));
  EXPECT_EQ(drain(demuxer).size(), 2u);
}

TEST(OggDemuxer, IdentifiesVorbisAndTimesPacketsByTheirPage) {
  const PageBytes id = vorbis_id(44100, 2);
  OggDemuxer demuxer;
  demuxer.push_bytes(concat({
      ogg_page({.packets = {id}, .header_type = 0x02}),
      ogg_page({.packets = {byte_sequence(40, 3), byte_sequence(300, 5)}}),
      ogg_page({.packets = {{0x00, 1}, {0x00, 2}}, .granule = 2048}),
      ogg_page({.packets = {{0x00, 3}}, .header_type = 0x04, .granule = ~uint64_t{0}}),
  }));
  const auto out = drain(demuxer);
  ASSERT_EQ(demuxer.streams().size(), 1u);
  const StreamInfo& s = demuxer.streams()[0];
  EXPECT_EQ(s.codec, Codec::Vorbis);
  EXPECT_EQ(s.sample_rate, 44100u);
  EXPECT_EQ(s.channels, 2);
  EXPECT_EQ(s.time_base, (TimeBase{1, 44100}));
  EXPECT_EQ(s.codec_private.size(), id.size());
  ASSERT_EQ(out.size(), 5u);
  // Comment and setup headers, at their page's granule position 0.
  EXPECT_EQ(out[0].payload, byte_sequence(40, 3));
  EXPECT_EQ(out[1].payload, byte_sequence(300, 5));
  for (const auto& o : out) EXPECT_EQ(o.duration, 0);
  EXPECT_EQ(out[0].pts, 0);
  EXPECT_EQ(out[2].pts, 2048);
  EXPECT_EQ(out[3].pts, 2048);
  EXPECT_EQ(out[4].pts, -1);  // the 64 bits read as a signed position
}

TEST(OggDemuxer, RefusesWhatDoesNotIdentifyAStream) {
  PageBytes short_head = opus_head();
  short_head.resize(18);
  PageBytes zero_rate = vorbis_id(0, 2);
  PageBytes short_vorbis = vorbis_id(48000, 2);
  short_vorbis.resize(29);
  OggDemuxer demuxer;
  demuxer.push_bytes(concat({
      ogg_page({.packets = {short_head, zero_rate, short_vorbis, opus_packet()}}),
      ogg_page({.packets = {vorbis_id(8000, 1)}}),
      // After identification, every packet of its logical stream belongs to
      // it, whatever its content.
      ogg_page({.packets = {opus_head()}, .granule = 64}),
  }));
  const auto out = drain(demuxer);
  ASSERT_EQ(demuxer.streams().size(), 1u);
  EXPECT_EQ(demuxer.streams()[0].sample_rate, 8000u);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].payload, opus_head());
  EXPECT_EQ(out[0].pts, 64);
}

TEST(OggDemuxer, AnEndTrimmedLastPageCountsOnFromThePageBefore) {
  struct Case {
    const char* name;
    uint8_t last_header_type;
    uint64_t last_granule;
    std::vector<int64_t> last_pts;
  };
  const std::vector<Case> cases = {
      // Three 960-sample packets after position 1920 that the stream cuts
      // short at 3920: they end at 2880, 3840 and (trimmed) 3920.
      {"trimmed", 0x04, 3920, {2880, 3840, 3920}},
      {"trimmed past two packets", 0x04, 2420, {2420, 2420, 2420}},
      // A last page that is not short, and a short page that is not the
      // last, count back from their granule position.
      {"not short", 0x04, 4900, {2980, 3940, 4900}},
      {"not the last page", 0x00, 3920, {2000, 2960, 3920}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OggDemuxer demuxer;
    demuxer.push_bytes(concat({
        ogg_page({.packets = {opus_head()}, .header_type = 0x02}),
        ogg_page({.packets = {opus_packet(), opus_packet()}, .granule = 1920}),
        ogg_page({.packets = {opus_packet(), opus_packet(), opus_packet()},
                  .header_type = c.last_header_type,
                  .granule = c.last_granule}),
    }));
    const auto out = drain(demuxer);
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(out[1].pts, 1920);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(out[2 + i].pts, c.last_pts[i]) << i;
      EXPECT_EQ(out[2 + i].duration, 960);
    }
  }
}

TEST(OggDemuxer, GranulesAtTheEndsOfTheRangeDoNotWrap) {
  struct Case {
    uint64_t granule;
    int64_t first_pts;
    int64_t last_pts;
  };
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  const std::vector<Case> cases = {
      {uint64_t{1} << 63, kMin, kMin},                // the lowest signed position
      {(uint64_t{1} << 63) + 500, kMin, kMin + 500},  // 960 back would pass it
      {uint64_t(kMax), kMax - 960, kMax},
      {~uint64_t{0}, -961, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.granule);
    OggDemuxer demuxer;
    demuxer.push_bytes(
        concat({ogg_page({.packets = {opus_head()}}),
                ogg_page({.packets = {opus_packet(), opus_packet()}, .granule = c.granule})}));
    const auto out = drain(demuxer);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].pts, c.first_pts);
    EXPECT_EQ(out[1].pts, c.last_pts);
  }
}

TEST(OggDemuxer, AMalformedPageStopsPacketsButKeepsWhatWasQueued) {
  OggDemuxer demuxer;
  demuxer.push_bytes(concat({
      ogg_page({.packets = {opus_head()}}),
      ogg_page({.packets = {opus_packet(), opus_packet()}, .granule = 1920}),
      ogg_page({.packets = {opus_packet()}, .granule = 2880, .crc_xor = 1}),
  }));
  ASSERT_TRUE(demuxer.poll_packet());
  demuxer.push_bytes(ogg_page({.packets = {opus_packet()}, .granule = 3840}));
  EXPECT_EQ(drain(demuxer).size(), 1u);
  EXPECT_FALSE(demuxer.poll_packet());
  EXPECT_EQ(demuxer.streams().size(), 1u);
  EXPECT_EQ(demuxer.reader().held_bytes(), 0u);
}

}  // namespace
}  // namespace vantorel
