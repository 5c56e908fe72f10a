// FlvReader: the file header, tag framing and how the reader stops.
#include "container/flv/flv_reader.h"

#include <gtest/gtest.h>

#include "container/flv/flv_test_tags.h"

namespace vantorel {
namespace {

using test::flv_concat;
using test::flv_file_header;
using test::flv_tag;
using test::FlvBytes;

TEST(FlvReader, ReadsHeaderFlagsAndTagsWhateverTheChunking) {
  const auto input = flv_concat({flv_file_header(9, 0x04), flv_tag(8, 0x01020304, {0x2F, 1, 2}),
                                 flv_tag(18, 7, {}), flv_tag(9, 40, {0x17, 1, 0, 0, 0, 9})});
  // Chunks of 1 byte, 5 bytes and the whole input must all yield the same three tags. read_tag
  // returns an empty optional when it needs more bytes.
  for (std::size_t chunk : {std::size_t{1}, std::size_t{5}, input.size()}) {
    SCOPED_TRACE(chunk);
    FlvReader reader;
    std::vector<FlvTag> tags;
    for (std::size_t at = 0; at < input.size(); at += chunk) {
      reader.push_bytes(std::span(input).subspan(at, std::min(chunk, input.size() - at)));
      while (true) {
        auto tag = reader.read_tag();
        ASSERT_TRUE(tag.has_value());
        if (!*tag) break;
        tags.push_back(std::move(**tag));
      }
    }
    ASSERT_EQ(tags.size(), 3u);
    // Flags 0x04 set only the audio bit.
    EXPECT_TRUE(reader.has_audio());
    EXPECT_FALSE(reader.has_video());
    EXPECT_EQ(tags[0].kind, FlvTagKind::Audio);
    EXPECT_EQ(tags[0].timestamp, 0x01020304u);  // extension byte is bits 31..24
    EXPECT_EQ(tags[0].body, SharedBytes::copy_of(std::vector<uint8_t>{0x2F, 1, 2}));
    EXPECT_EQ(tags[1].kind, FlvTagKind::Script);
    EXPECT_TRUE(tags[1].body.empty());
    EXPECT_EQ(tags[2].kind, FlvTagKind::Video);
    EXPECT_EQ(tags[2].timestamp, 40u);
    EXPECT_EQ(tags[2].body.size(), 6u);
    // Every byte is consumed once the last tag is read, including the file header and the
    // PreviousTagSize trailers.
    EXPECT_EQ(reader.buffered(), 0u);
  }
}

TEST(FlvReader, WaitsForWholeTagIncludingTrailer) {
  const auto input = flv_concat({flv_file_header(), flv_tag(8, 0, {0x2F, 1})});
  FlvReader reader;
  // Being one byte short of the 4-byte PreviousTagSize trailer is enough to hold the tag back.
  reader.push_bytes(std::span(input).first(input.size() - 1));
  auto tag = reader.read_tag();
  ASSERT_TRUE(tag.has_value());
  EXPECT_FALSE(tag->has_value());
  reader.push_bytes(std::span(input).last(1));
  tag = reader.read_tag();
  ASSERT_TRUE(tag.has_value());
  EXPECT_TRUE(tag->has_value());
}

TEST(FlvReader, SkipsHeaderPaddingUpToDataOffset) {
  const auto input = flv_concat({flv_file_header(20), flv_tag(8, 3, {0x2F})});
  FlvReader reader;
  // DataOffset 20 means 20 header bytes followed by PreviousTagSize0. With only the first 20
  // present, the header does not yet count as read.
  reader.push_bytes(std::span(input).first(20));
  EXPECT_FALSE(reader.read_tag()->has_value());
  EXPECT_FALSE(reader.header_read());
  reader.push_bytes(std::span(input).subspan(20));
  auto tag = reader.read_tag();
  ASSERT_TRUE(tag && *tag);
  EXPECT_EQ((*tag)->timestamp, 3u);
}

struct StopCase {
  const char* name;
  FlvBytes input;
  FlvError error;
};

TEST(FlvReader, StopsForGoodAtBadInputAndStoresNothingMore) {
  // Each check fires as soon as the bytes it needs are present. The DataOffset inputs stop after
  // their header, so they are refused without waiting for any padding. UnknownTagType reports the
  // whole type byte.
  const StopCase cases[] = {
      {"signature", {'F', 'L', 'X', 1, 5, 0, 0, 0, 9, 0, 0, 0, 0}, {FlvErrorKind::BadSignature}},
      {"filter bit in tag type",
       flv_concat({flv_file_header(), flv_tag(0x28, 0, {0xAF, 1})}),
       {FlvErrorKind::UnknownTagType, 0x28}},
      {"tag type 0",
       flv_concat({flv_file_header(), flv_tag(0, 0, {})}),
       {FlvErrorKind::UnknownTagType, 0}},
      // A DataOffset near 2^32 must neither wrap when 4 is added nor make
      // the reader wait for gigabytes.
      {"huge DataOffset",
       {'F', 'L', 'V', 1, 5, 0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0, 0},
       {FlvErrorKind::DataOffsetTooLarge, 0xFFFFFFFE}},
      {"DataOffset just above the bound",
       {'F', 'L', 'V', 1, 5, 0x00, 0x10, 0x00, 0x01},
       {FlvErrorKind::DataOffsetTooLarge, 0x100001}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FlvReader reader;
    reader.push_bytes(c.input);
    auto tag = reader.read_tag();
    ASSERT_FALSE(tag.has_value());
    EXPECT_EQ(tag.error(), c.error);
    const auto good = flv_tag(8, 0, {0x2F, 1, 2, 3});
    reader.push_bytes(good);
    // After the error, pushed bytes are dropped at once, and read_tag repeats the original error.
    EXPECT_EQ(reader.buffered(), 0u);
    EXPECT_EQ(reader.held_bytes(), 0u);
    tag = reader.read_tag();
    ASSERT_FALSE(tag.has_value());
    EXPECT_EQ(tag.error(), c.error);
  }
}

TEST(FlvReader, AcceptsDataOffsetBelowNine) {
  // Taken as written: only DataOffset + 4 bytes are dropped, so the first
  // tag starts inside the nine header bytes.
  FlvBytes input{'F', 'L', 'V', 1, 5, 0, 0, 0, 5, 8, 0, 0, 1};
  // Dropping 5 + 4 = 9 bytes leaves the tag at index 9. It reads as type 8 and size 0x000001, then
  // zero timestamp, extension and stream id, body 0x2F and trailer 12.
  input.insert(input.end(), {0, 0, 0, 0, 0, 0, 0, 0x2F, 0, 0, 0, 12});
  FlvReader reader;
  reader.push_bytes(input);
  auto tag = reader.read_tag();
  ASSERT_TRUE(tag && *tag);
  EXPECT_EQ((*tag)->kind, FlvTagKind::Audio);
  EXPECT_EQ((*tag)->body.size(), 1u);
}

TEST(FlvReader, LargestDataSizeIsWaitedFor) {
  FlvBytes input = flv_file_header();
  // 0xFFFFFF is the largest data size the field holds. The reader keeps the 11-byte tag header and
  // waits for the body and trailer instead of failing.
  input.insert(input.end(), {9, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0});
  FlvReader reader;
  reader.push_bytes(input);
  auto tag = reader.read_tag();
  ASSERT_TRUE(tag.has_value());
  EXPECT_FALSE(tag->has_value());
  EXPECT_EQ(reader.buffered(), 11u);
}

}  // namespace
}  // namespace vantorel
