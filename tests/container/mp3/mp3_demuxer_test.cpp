/*
 * Tests Mp3Demuxer, which takes bytes through push_bytes in pieces of any size and hands out one
 * packet per complete frame through poll_packet. Timestamps are counted in samples, and there is a
 * single audio stream whose details come from the first frame. Leading ID3v2 tags are skipped by
 * counting their bytes down rather than storing them. A header that fails the tag rules stops the
 * demuxer, and it produces nothing afterwards. Mp3DemuxerTestAccess reaches samples_ and reader_
 * directly, so saturation and the waiting-versus-stopped state can be checked without the public
 * interface.
 */
#include "container/mp3/mp3_demuxer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "container/mp3/mp3_test_frames.h"

namespace vantorel {

struct Mp3DemuxerTestAccess {
  // Overwrites the running sample count, from which each packet's pts is taken, so a test can
  // start near the int64_t limit without pushing that many frames.
  static void set_samples(Mp3Demuxer& d, uint64_t samples) { d.samples_ = samples; }
  // True while the reader waits for more bytes; false once it has stopped.
  static bool reader_waits(Mp3Demuxer& d) { return d.reader_.read_frame().has_value(); }
};

namespace {

using test::concat;
using test::id3v2_header;
using test::id3v2_tag;
using test::mp3_frame;
using test::Mp3FrameFields;

// Three frames arrive in one push: one of the case's version, the same one padded, and a protected
// MPEG-1 frame. The pts grows by each frame's own sample count, so the third pts is twice the
// case's duration, even though that packet's own duration is 1152.
TEST(Mp3Demuxer, CountsSamplesByVersion) {
  struct Case {
    const char* name;
    Mp3FrameFields fields;
    int64_t duration;
  };
  // The duration is the samples per frame: 1152 for MPEG-1 and 576 for both MPEG-2 and MPEG-2.5.
  const Case cases[] = {
      {"MPEG-1", {}, 1152},
      {"MPEG-2", {.version_bits = 0b10, .bitrate_index = 8}, 576},
      {"MPEG-2.5", {.version_bits = 0b00, .bitrate_index = 8}, 576},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mp3Demuxer demuxer;
    // No stream exists before a frame has been read.
    EXPECT_TRUE(demuxer.streams().empty());
    // This frame differs from the first only by its padding bit, which makes both the frame and
    // its payload one byte longer.
    Mp3FrameFields padded = c.fields;
    padded.padding = true;
    const auto first = mp3_frame(c.fields);
    demuxer.push_bytes(concat({first, mp3_frame(padded), mp3_frame({.with_crc = true})}));
    for (int64_t i = 0; i < 3; ++i) {
      auto p = demuxer.poll_packet();
      ASSERT_TRUE(p);
      // The third frame is always MPEG-1; the count goes on regardless.
      EXPECT_EQ(p->pts, c.duration * i);
      EXPECT_EQ(p->dts, p->pts);
      EXPECT_EQ(p->duration, i == 2 ? 1152 : c.duration);
      EXPECT_EQ(p->track_id, 0u);
      EXPECT_TRUE(p->keyframe);
      EXPECT_FALSE(p->discard);
      // Payloads leave out the four-byte header, and for the protected frame the two CRC bytes as
      // well. The MPEG-1 frame is 417 bytes, so 411 remain, and the padded payload is first.size()
      // - 4 + 1.
      const std::size_t expected = i == 0 ? first.size() - 4 : i == 1 ? first.size() - 3 : 417u - 6;
      EXPECT_EQ(p->payload.size(), expected);
    }
    // All three frames have been handed out and no bytes remain, so nothing more comes.
    EXPECT_FALSE(demuxer.poll_packet());
  }
}

// The first frame is MPEG-2 at 22050 Hz in mono. The second is MPEG-1 at 44100 Hz with two
// channels. The stream keeps the first frame's rate, channel count and 1/22050 time base, and no
// second stream appears.
TEST(Mp3Demuxer, FirstFrameDescribesTheStreamForGood) {
  Mp3Demuxer demuxer;
  demuxer.push_bytes(mp3_frame({.version_bits = 0b10, .bitrate_index = 8, .channel_mode = 3}));
  ASSERT_TRUE(demuxer.poll_packet());
  demuxer.push_bytes(mp3_frame({.channel_mode = 0}));
  ASSERT_TRUE(demuxer.poll_packet());
  ASSERT_EQ(demuxer.streams().size(), 1u);
  const StreamInfo& s = demuxer.streams()[0];
  EXPECT_EQ(s.kind, StreamKind::Audio);
  EXPECT_EQ(s.codec, Codec::Mp3);
  EXPECT_EQ(s.track_id, 0u);
  EXPECT_EQ(s.sample_rate, 22050u);
  EXPECT_EQ(s.channels, 1);
  EXPECT_EQ(s.time_base, (TimeBase{1, 22050}));
  EXPECT_TRUE(s.codec_private.empty());
}

TEST(Mp3Demuxer, ChannelsFollowTheChannelMode) {
  for (uint8_t mode : {0, 1, 2, 3}) {
    Mp3Demuxer demuxer;
    // Setting mode_extension to 3 shows that only the channel mode sets the count: mode 3 gives
    // one channel and modes 0 to 2 give two.
    demuxer.push_bytes(mp3_frame({.channel_mode = mode, .mode_extension = 3}));
    ASSERT_TRUE(demuxer.poll_packet());
    EXPECT_EQ(demuxer.streams()[0].channels, mode == 3 ? 1 : 2) << "mode " << int{mode};
  }
}

TEST(Mp3Demuxer, NoStreamUntilAFrameIsWholeNorWithinATag) {
  Mp3Demuxer demuxer;
  const auto frame = mp3_frame();
  // 416 of the frame's 417 bytes are not enough for a packet or a stream.
  demuxer.push_bytes(std::span(frame).first(416));
  EXPECT_FALSE(demuxer.poll_packet());
  EXPECT_TRUE(demuxer.streams().empty());

  // The frames are inside the tag's body.
  Mp3Demuxer tagged;
  // The header claims a body of 835 bytes, one more than the two 417-byte frames, so both frames
  // fall inside the tag. held_bytes of 0 shows the tag's bytes were counted, not kept.
  tagged.push_bytes(concat({id3v2_header(2 * 417 + 1), frame, frame}));
  EXPECT_FALSE(tagged.poll_packet());
  EXPECT_TRUE(tagged.streams().empty());
  EXPECT_EQ(tagged.reader().held_bytes(), 0u);
}

// Everything pushed in pieces of `chunk` bytes, every ready packet polled
// after each push. `check` runs after each push with the count pushed.
std::vector<Packet> demux_in_pieces(Mp3Demuxer& demuxer, std::span<const uint8_t> input,
                                    std::size_t chunk,
                                    const std::function<void(std::size_t)>& check = {}) {
  std::vector<Packet> packets;
  for (std::size_t pushed = 0; pushed < input.size();) {
    // The last piece is shorter when the size is not a multiple of chunk; for example, 10 bytes in
    // pieces of 3 go as 3, 3, 3 and 1.
    const std::size_t n = std::min(chunk, input.size() - pushed);
    demuxer.push_bytes(input.subspan(pushed, n));
    pushed += n;
    // check runs before polling, so it sees the state left by push_bytes alone.
    if (check) check(pushed);
    while (auto p = demuxer.poll_packet()) packets.push_back(std::move(*p));
  }
  return packets;
}

// Each tag run is followed by an MPEG-1 frame and a padded MPEG-2 frame. Their payloads must equal
// the input after each header, which shows that no tag byte leaks into a packet.
TEST(Mp3Demuxer, LeadingId3v2TagsAreSkippedWhateverThePushSizes) {
  struct Case {
    const char* name;
    std::vector<uint8_t> tags;
  };
  // The tags vary by version (2, 3 or 4), include an empty body and the footer flag 0x10, and use
  // a size with one set bit in each 7-bit group, so each of the four syncsafe size bytes is 1.
  const std::vector<Case> cases = {
      {"ID3v2.4", id3v2_tag(300)},
      {"ID3v2.3 without a body", id3v2_tag(0, 3)},
      {"ID3v2.2", id3v2_tag(37, 2)},
      {"ID3v2.4 with a footer", id3v2_tag(50, 4, 0x10)},
      {"a size in every byte", id3v2_tag(1 << 21 | 1 << 14 | 1 << 7 | 1)},
      {"two tags in a row", concat({id3v2_tag(20, 3), id3v2_tag(5, 4, 0x10)})},
  };
  const auto first = mp3_frame({.first_payload_byte = 1});
  const auto second = mp3_frame({.version_bits = 0b10, .bitrate_index = 8, .padding = true});
  for (const Case& c : cases) {
    const auto input = concat({c.tags, first, second});
    for (std::size_t chunk :
         {std::size_t{1}, std::size_t{3}, std::size_t{10}, std::size_t{11}, std::size_t{4099}}) {
      SCOPED_TRACE(std::string(c.name) + ", pushed " + std::to_string(chunk) + " at a time");
      Mp3Demuxer demuxer;
      const auto packets = demux_in_pieces(demuxer, input, chunk, [&](std::size_t pushed) {
        // Nothing of a tag is stored.
        if (pushed <= c.tags.size()) {
          // While only tag bytes have been pushed, the reader holds nothing.
          EXPECT_EQ(demuxer.reader().held_bytes(), 0u) << "after " << pushed;
        }
      });
      ASSERT_EQ(packets.size(), 2u);
      EXPECT_EQ(packets[0].payload.size(), first.size() - 4);
      EXPECT_TRUE(std::ranges::equal(packets[0].payload.span(), std::span(first).subspan(4)));
      EXPECT_TRUE(std::ranges::equal(packets[1].payload.span(), std::span(second).subspan(4)));
      EXPECT_EQ(packets[0].pts, 0);
      // The second pts is the first frame's 1152 MPEG-1 samples, while its own duration is
      // MPEG-2's 576.
      EXPECT_EQ(packets[1].pts, 1152);
      EXPECT_EQ(packets[1].duration, 576);
      ASSERT_EQ(demuxer.streams().size(), 1u);
      EXPECT_EQ(demuxer.streams()[0].sample_rate, 44100u);
    }
  }
}

// A tag may claim up to 256 MiB; its bytes are counted down as they come,
// and input that ends inside it is not an error: the frames after it come
// out once it is over.
TEST(Mp3Demuxer, TheLargestTagIsCountedDownWithoutStoringIt) {
  // 2^28 - 1 = 268435455 is the largest size the four syncsafe size bytes can hold.
  constexpr uint32_t kLargest = (1u << 28) - 1;
  const auto header = id3v2_header(kLargest, 4, 0x10);
  const uint64_t body = uint64_t{kLargest} + 10;  // and the footer
  // Every body byte is 0xFF. Read as frames, these bytes would be taken as a header and stop the
  // demuxer, so the packet after the tag shows they were only counted. Pieces of 1 MiB make about
  // 256 pushes.
  const std::vector<uint8_t> piece(std::size_t{1} << 20, 0xFF);
  Mp3Demuxer demuxer;
  demuxer.push_bytes(header);
  uint64_t pushed = 0;
  while (pushed < body) {
    const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(piece.size(), body - pushed));
    demuxer.push_bytes(std::span(piece).first(n));
    pushed += n;
    ASSERT_FALSE(demuxer.poll_packet()) << "after " << pushed;
    ASSERT_EQ(demuxer.reader().held_bytes(), 0u) << "after " << pushed;
  }
  EXPECT_TRUE(demuxer.streams().empty());
  demuxer.push_bytes(mp3_frame());
  const auto packet = demuxer.poll_packet();
  ASSERT_TRUE(packet);
  EXPECT_EQ(packet->pts, 0);
  // 413 is the 417-byte frame less its four-byte header.
  EXPECT_EQ(packet->payload.size(), 413u);
}

TEST(Mp3Demuxer, ATagCutShortIsNoErrorUntilItsEnd) {
  const auto tag = id3v2_tag(1000);
  const auto frame = mp3_frame();
  Mp3Demuxer demuxer;
  // Only 600 bytes of the tag arrive at first. The rest of it and a frame come in a second push,
  // and the frame then comes out.
  demuxer.push_bytes(std::span(tag).first(600));
  EXPECT_FALSE(demuxer.poll_packet());
  // The reader is waiting, not stopped.
  EXPECT_TRUE(Mp3DemuxerTestAccess::reader_waits(demuxer));
  demuxer.push_bytes(concat({std::vector<uint8_t>(tag.begin() + 600, tag.end()), frame}));
  EXPECT_TRUE(demuxer.poll_packet());
}

// A header that breaks the tag rules is no tag: its bytes are read as audio,
// which they are not, and the demuxer stops as at any malformed frame.
TEST(Mp3Demuxer, AMalformedTagHeaderStopsTheDemuxer) {
  struct Case {
    const char* name;
    std::vector<uint8_t> start;
  };
  // Changes one byte of a valid header with a 20-byte body. Byte 3 is the major version, byte 4
  // the revision, and bytes 6 to 9 the syncsafe size, whose top bits must stay clear.
  auto with_byte = [](std::size_t index, uint8_t value) {
    auto header = id3v2_header(20);
    header[index] = value;
    return header;
  };
  const std::vector<Case> cases = {
      {"major version 0xFF", with_byte(3, 0xFF)},
      {"revision 0xFF", with_byte(4, 0xFF)},
      {"size byte 0 of 8 bits", with_byte(6, 0x80)},
      {"size byte 3 of 8 bits", with_byte(9, 0xFF)},
      {"\"ID\" alone", {'I', 'D', 0xFF, 0xFB, 0x90, 0x44}},
      {"lower case", {'i', 'd', '3', 4, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    for (std::size_t chunk : {std::size_t{1}, std::size_t{4096}}) {
      SCOPED_TRACE(std::string(c.name) + ", pushed " + std::to_string(chunk) + " at a time");
      Mp3Demuxer demuxer;
      // Two good frames follow the bad start, yet none comes out, because the stop is final.
      const auto input = concat({c.start, std::vector<uint8_t>(20, 0), mp3_frame(), mp3_frame()});
      EXPECT_TRUE(demux_in_pieces(demuxer, input, chunk).empty());
      EXPECT_TRUE(demuxer.streams().empty());
      // A false result here tells a stopped reader from one waiting for bytes.
      EXPECT_FALSE(Mp3DemuxerTestAccess::reader_waits(demuxer));
      EXPECT_EQ(demuxer.reader().held_bytes(), 0u);
    }
  }
}

TEST(Mp3Demuxer, PayloadsAreSlicesOfTheInputNotCopies) {
  Mp3Demuxer demuxer;
  demuxer.push_bytes(concat({mp3_frame(), mp3_frame()}));
  auto a = demuxer.poll_packet();
  auto b = demuxer.poll_packet();
  ASSERT_TRUE(a && b);
  // Both payloads point into the one pushed buffer. b's starts 417 bytes after a's: past a's 413
  // payload bytes and b's own four-byte header.
  EXPECT_EQ(a->payload.data() + 413 + 4, b->payload.data());
}

TEST(Mp3Demuxer, TimestampsSaturate) {
  Mp3Demuxer demuxer;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // Starting at max - 1000, one 1152-sample frame passes the int64_t maximum, so the second pts is
  // clamped there.
  Mp3DemuxerTestAccess::set_samples(demuxer, uint64_t(kMax) - 1000);
  demuxer.push_bytes(concat({mp3_frame(), mp3_frame()}));
  EXPECT_EQ(demuxer.poll_packet()->pts, kMax - 1000);
  EXPECT_EQ(demuxer.poll_packet()->pts, kMax);
  // Near the uint64_t limit, adding 1152 would wrap, yet every pts still reads as the int64_t
  // maximum.
  Mp3DemuxerTestAccess::set_samples(demuxer, std::numeric_limits<uint64_t>::max() - 5);
  demuxer.push_bytes(concat({mp3_frame(), mp3_frame()}));
  EXPECT_EQ(demuxer.poll_packet()->pts, kMax);
  EXPECT_EQ(demuxer.poll_packet()->pts, kMax);
}

}  // namespace
}  // namespace vantorel
