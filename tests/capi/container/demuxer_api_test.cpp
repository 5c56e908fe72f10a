// The generic demuxer through its exported functions: formats, key
// handling, the stream list and the poisoned state.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "container/mp4/mp4_test_files.h"
#include "support/container_handles.h"
#include "vantorel/container.h"

namespace vantorel {
namespace {

using test::Bytes;
using test::movie_file;
using test::TrackSpec;

using test::DemuxerPtr;

// The file holds a video track with two samples and an audio track with one, three packets in all.
// The audio track sets track_ID 2 and timescale 48000, but the test below expects it at stream
// index 1 reporting track_id 1.
Bytes two_track_file() {
  TrackSpec video;
  video.samples = {Bytes(5, 1), Bytes(6, 2)};
  TrackSpec audio;
  audio.track_ID = 2;
  audio.entry = "mp4a";
  audio.handler = "soun";
  audio.timescale = 48000;
  audio.samples = {Bytes(3, 3)};
  // esds: ES_Descriptor > DecoderConfigDescriptor > DecoderSpecificInfo 12 10
  audio.entry_children = test::full_box(
      "esds", 0, 0,
      Bytes{0x03, 0x19, 0x00, 0x02, 0x00, 0x04, 0x11, 0x40, 0x15, 0x00, 0x00, 0x00, 0x00,
            0x01, 0xF4, 0x00, 0x00, 0x01, 0xF4, 0x00, 0x05, 0x02, 0x12, 0x10, 0x06, 0x01, 0x02});
  return movie_file({video, audio});
}

TEST(DemuxerApi, FormatsAreChosenAtCreation) {
  // Each of these raw format values must yield a handle. Only the handle's creation is checked.
  for (uint32_t format : {0u, 2u, 7u}) {
    DemuxerPtr d(vantorel_demuxer_create_for_format(format));
    ASSERT_NE(d, nullptr) << format;
  }
  DemuxerPtr webm(vantorel_demuxer_create_for_format(VANTOREL_DEMUXER_FORMAT_WEBM));
  ASSERT_NE(webm, nullptr);
  // The WebM reader has no content keys.
  const uint8_t key[16] = {};
  // Well-formed arguments still get WRONG_STATE here, so the refusal comes from the reader kind
  // and not from the key.
  EXPECT_EQ(vantorel_demuxer_set_decryption_key(webm.get(), key, 16),
            VANTOREL_CONTAINER_WRONG_STATE);
  EXPECT_EQ(vantorel_demuxer_clear_decryption_key(webm.get()), VANTOREL_CONTAINER_WRONG_STATE);
}

TEST(DemuxerApi, StreamsAppearWithTheMovieBox) {
  DemuxerPtr d(vantorel_demuxer_create());
  const Bytes file = two_track_file();
  vantorel_packet packet{};
  // ready starts true so that the poll on the partial file proves the call clears it when no
  // packet is ready.
  bool ready = true;
  // An empty push with a null pointer is accepted as a no-op.
  ASSERT_EQ(vantorel_demuxer_push_bytes(d.get(), nullptr, 0), VANTOREL_CONTAINER_OK);
  // Forty bytes do not complete the movie box, so the stream list stays empty and no packet is
  // ready.
  ASSERT_EQ(vantorel_demuxer_push_bytes(d.get(), file.data(), 40), VANTOREL_CONTAINER_OK);
  EXPECT_EQ(vantorel_demuxer_stream_count(d.get()), 0u);
  ASSERT_EQ(vantorel_demuxer_poll_packet(d.get(), &packet, &ready), VANTOREL_CONTAINER_OK);
  EXPECT_FALSE(ready);

  // Once the rest arrives, both streams are known before any packet is polled.
  ASSERT_EQ(vantorel_demuxer_push_bytes(d.get(), file.data() + 40, file.size() - 40),
            VANTOREL_CONTAINER_OK);
  ASSERT_EQ(vantorel_demuxer_stream_count(d.get()), 2u);
  vantorel_stream_info info{};
  ASSERT_EQ(vantorel_demuxer_stream_at(d.get(), 0, &info), VANTOREL_CONTAINER_OK);
  EXPECT_EQ(info.codec, VANTOREL_CODEC_H264);
  EXPECT_EQ(info.is_video, 1);
  EXPECT_EQ(info.width, 160u);
  EXPECT_EQ(info.height, 120u);
  EXPECT_EQ(info.time_base_den, 1000u);
  vantorel_stream_info_free(&info);
  ASSERT_EQ(vantorel_demuxer_stream_at(d.get(), 1, &info), VANTOREL_CONTAINER_OK);
  EXPECT_EQ(info.codec, VANTOREL_CODEC_AAC);
  EXPECT_EQ(info.track_id, 1u);
  // The entry states neither: both come from the AudioSpecificConfig.
  EXPECT_EQ(info.sample_rate, 44100u);
  EXPECT_EQ(info.channels, 2u);
  // The time base comes from the track's timescale of 48000, while the sample rate of 44100 comes
  // from the AudioSpecificConfig, so the two can differ.
  EXPECT_EQ(info.time_base_den, 48000u);
  ASSERT_EQ(info.codec_private_size, 2u);
  EXPECT_EQ(info.codec_private[0], 0x12);
  EXPECT_EQ(info.codec_private[1], 0x10);
  vantorel_stream_info_free(&info);
  // Index 2 equals the stream count, so it is out of range.
  EXPECT_EQ(vantorel_demuxer_stream_at(d.get(), 2, &info), VANTOREL_CONTAINER_INVALID_ARGUMENT);

  int packets = 0;
  // The loop stops either on a failing status or when nothing more is ready.
  while (vantorel_demuxer_poll_packet(d.get(), &packet, &ready) == VANTOREL_CONTAINER_OK && ready) {
    ++packets;
    vantorel_packet_free(&packet);
  }
  EXPECT_EQ(packets, 3);
}

TEST(DemuxerApi, KeyChecks) {
  DemuxerPtr d(vantorel_demuxer_create());
  // The buffer is 17 bytes long, so lengths 15 and 17 can both be passed from it. Only 16 is
  // accepted.
  const std::vector<uint8_t> key(17, 7);
  EXPECT_EQ(vantorel_demuxer_set_decryption_key(d.get(), key.data(), 15),
            VANTOREL_CONTAINER_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_demuxer_set_decryption_key(d.get(), key.data(), 17),
            VANTOREL_CONTAINER_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_demuxer_set_decryption_key(d.get(), nullptr, 16),
            VANTOREL_CONTAINER_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_demuxer_set_decryption_key(nullptr, key.data(), 16),
            VANTOREL_CONTAINER_INVALID_ARGUMENT);
  // Clearing with no key set succeeds, and setting the same key twice succeeds, so both calls can
  // be repeated.
  EXPECT_EQ(vantorel_demuxer_clear_decryption_key(d.get()), VANTOREL_CONTAINER_OK);
  EXPECT_EQ(vantorel_demuxer_set_decryption_key(d.get(), key.data(), 16), VANTOREL_CONTAINER_OK);
  EXPECT_EQ(vantorel_demuxer_set_decryption_key(d.get(), key.data(), 16), VANTOREL_CONTAINER_OK);
  EXPECT_EQ(vantorel_demuxer_clear_decryption_key(d.get()), VANTOREL_CONTAINER_OK);
  EXPECT_EQ(vantorel_demuxer_clear_decryption_key(nullptr), VANTOREL_CONTAINER_INVALID_ARGUMENT);
}

TEST(DemuxerApi, MalformedBoxPoisonsTheHandle) {
  DemuxerPtr d(vantorel_demuxer_create());
  // The inner box declares a size of 4, which is smaller than the 8 bytes of its own size and type
  // fields. That produces the logged message and the FAULT status.
  const Bytes moov = test::box("moov", Bytes{0, 0, 0, 4, 't', 'r', 'a', 'k'});
  testing::internal::CaptureStderr();
  EXPECT_EQ(vantorel_demuxer_push_bytes(d.get(), moov.data(), moov.size()),
            VANTOREL_CONTAINER_FAULT);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("smaller than its header"),
            std::string::npos);
  const uint8_t key[16] = {};
  vantorel_packet packet{};
  bool ready = false;
  // After a fault, every call answers POISONED even with good arguments. A key length of 3 also
  // gets POISONED rather than INVALID_ARGUMENT, so the poison check runs before the length check.
  EXPECT_EQ(vantorel_demuxer_push_bytes(d.get(), moov.data(), moov.size()),
            VANTOREL_CONTAINER_POISONED);
  EXPECT_EQ(vantorel_demuxer_poll_packet(d.get(), &packet, &ready), VANTOREL_CONTAINER_POISONED);
  EXPECT_EQ(vantorel_demuxer_set_decryption_key(d.get(), key, 16), VANTOREL_CONTAINER_POISONED);
  EXPECT_EQ(vantorel_demuxer_set_decryption_key(d.get(), key, 3), VANTOREL_CONTAINER_POISONED);
  EXPECT_EQ(vantorel_demuxer_clear_decryption_key(d.get()), VANTOREL_CONTAINER_POISONED);
  // A poisoned handle reports no streams, whatever it had parsed before the fault.
  EXPECT_EQ(vantorel_demuxer_stream_count(d.get()), 0u);
}

}  // namespace
}  // namespace vantorel
