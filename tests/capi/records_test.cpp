/*
 * Checks the conversions between the library's internal records and the C structs of its
 * interface. Copy-out writes every field and gives the caller its own payload buffer, which the
 * matching release function frees. Copy-in copies caller memory and refuses a null pointer paired
 * with a nonzero size. Most tests fill the output struct with 0xCC first, so any field a
 * conversion leaves unwritten shows as a mismatch.
 */
#include "capi/records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace vantorel::capi {
namespace {

TEST(PacketCopyOut, CopiesFieldsAndReleasesTheInternalHandle) {
  SharedBytes storage = SharedBytes::copy_of(std::vector<uint8_t>{1, 2, 3, 4});
  // The payload is a two-byte slice starting at offset 1 of four bytes, so the copy must hold 2
  // and 3. The moved-from packet must also drop its reference to the storage.
  Packet packet{.payload = storage.slice(1, 2),
                .pts = -5,
                .dts = -7,
                .duration = 9,
                .track_id = 3,
                .keyframe = true,
                .discard = true};
  vantorel_packet out;
  std::memset(&out, 0xCC, sizeof out);
  packet_copy_out(std::move(packet), out);
  EXPECT_TRUE(packet.payload.empty());
  EXPECT_EQ(storage.use_count(), 1);  // the shared storage is still valid for others
  ASSERT_EQ(out.size, 2u);
  EXPECT_NE(out.data, storage.data() + 1);
  EXPECT_EQ(out.data[0], 2);
  EXPECT_EQ(out.data[1], 3);
  EXPECT_EQ(out.track_id, 3u);
  EXPECT_EQ(out.pts, -5);
  EXPECT_EQ(out.dts, -7);
  EXPECT_EQ(out.duration, 9);
  EXPECT_EQ(out.keyframe, 1);
  EXPECT_EQ(out.discard, 1);
  vantorel_packet_free(&out);
}

TEST(PacketCopyOut, EmptyPayloadIsNull) {
  vantorel_packet out;
  std::memset(&out, 0xCC, sizeof out);
  // A default Packet has no payload, so the output data is null rather than a zero-length
  // allocation, overwriting the 0xCC fill.
  packet_copy_out(Packet{}, out);
  EXPECT_EQ(out.data, nullptr);
  EXPECT_EQ(out.size, 0u);
  vantorel_packet_free(&out);  // only clears the two fields
  EXPECT_EQ(out.data, nullptr);
}

TEST(PacketCopyIn, CopiesThePayloadAndRefusesNullData) {
  std::vector<uint8_t> bytes = {7, 8};
  vantorel_packet in{};
  in.data = bytes.data();
  in.size = 2;
  in.pts = 100;
  in.keyframe = 2;  // any nonzero byte is true
  // The later write to bytes[0] must not show in the payload, which proves the bytes were copied.
  auto packet = packet_copy_in(in);
  ASSERT_TRUE(packet);
  bytes[0] = 0;
  EXPECT_EQ(packet->payload[0], 7);  // nothing of the caller's memory is kept
  EXPECT_EQ(packet->pts, 100);
  EXPECT_TRUE(packet->keyframe);

  // Null data with size 2 is refused, while null data with size 0 is accepted as an empty payload.
  in.data = nullptr;
  EXPECT_FALSE(packet_copy_in(in));
  in.size = 0;
  auto empty = packet_copy_in(in);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->payload.empty());
}

TEST(StreamCopyOut, WritesOnlyTheFieldsOfItsKind) {
  struct Case {
    StreamInfo info;
    uint8_t is_video;
    uint32_t width, height, rate;
    uint16_t channels;
  };
  StreamInfo audio = StreamInfo::audio(Codec::Opus, 4, {1, 48000}, 48000, 2,
                                       SharedBytes::copy_of(std::vector<uint8_t>{1, 2, 3}));
  audio.width = 640;  // stray fields of the other kind never reach the caller
  StreamInfo video = StreamInfo::video(Codec::Vp9, 1, {1, 1000}, 1280, 720);
  video.sample_rate = 44100;
  video.channels = 2;
  // The audio case expects zero width despite its stray 640; the video case expects zero rate and
  // channels despite 44100 and 2.
  for (const Case& c : {Case{audio, 0, 0, 0, 48000, 2}, Case{video, 1, 1280, 720, 0, 0}}) {
    vantorel_stream_info out;
    std::memset(&out, 0xCC, sizeof out);
    stream_copy_out(c.info, out);
    EXPECT_EQ(out.is_video, c.is_video);
    EXPECT_EQ(out.width, c.width);
    EXPECT_EQ(out.height, c.height);
    EXPECT_EQ(out.sample_rate, c.rate);
    EXPECT_EQ(out.channels, c.channels);
    EXPECT_EQ(out.track_id, c.info.track_id);
    EXPECT_EQ(out.codec, codec_to_c(c.info.codec));
    EXPECT_EQ(out.time_base_num, c.info.time_base.num);
    EXPECT_EQ(out.time_base_den, c.info.time_base.den);
    // time_base_den is followed by four zero bytes
    uint64_t den_word;
    // On a little-endian host these eight bytes equal den only if den sits at offset 16 and the
    // four bytes after it were zeroed over the 0xCC fill.
    std::memcpy(&den_word, reinterpret_cast<const uint8_t*>(&out) + 16, 8);
    EXPECT_EQ(den_word, c.info.time_base.den);
    EXPECT_EQ(out.codec_private_size, c.info.codec_private.size());
    EXPECT_EQ(out.codec_private == nullptr, c.info.codec_private.empty());
    // The first call nulls codec_private, so the second has nothing left to release.
    vantorel_stream_info_free(&out);
    vantorel_stream_info_free(&out);
    EXPECT_EQ(out.codec_private, nullptr);
  }
}

TEST(TrackConfigCopyIn, ReadsBytes24To31ByKind) {
  const uint8_t config[] = {0x12, 0x10};
  vantorel_track_config in{};
  in.track_id = 2;
  in.codec = VANTOREL_CODEC_AAC;
  in.time_base_num = 1;
  in.time_base_den = 44100;
  in.format.audio.sample_rate = 44100;
  in.format.audio.channels = 2;
  in.format.audio.reserved[0] = 0xFF;  // ignored
  in.codec_config = config;
  in.codec_config_size = 2;
  // Audio takes sample_rate and channels from the format union. The codec config is copied into
  // storage separate from the caller's array.
  auto audio = track_config_copy_in(in, StreamKind::Audio);
  ASSERT_TRUE(audio);
  EXPECT_EQ(audio->sample_rate, 44100u);
  EXPECT_EQ(audio->channels, 2);
  EXPECT_EQ(audio->codec, Codec::Aac);
  EXPECT_EQ(audio->codec_private, SharedBytes::copy_of(config));
  EXPECT_NE(audio->codec_private.data(), config);

  in.format.video.width = 1920;
  in.format.video.height = 1080;
  auto video = track_config_copy_in(in, StreamKind::Video);
  ASSERT_TRUE(video);
  EXPECT_EQ(video->width, 1920u);
  EXPECT_EQ(video->height, 1080u);
  EXPECT_EQ(video->sample_rate, 0u);
}

TEST(TrackConfigCopyIn, UnknownCodecsAndNullConfig) {
  vantorel_track_config in{};
  in.codec = 256;  // must not alias H.264 (0)
  // An out-of-range codec number maps to Codec::Unknown instead of failing. A null config with
  // size 0 gives an empty codec_private.
  auto info = track_config_copy_in(in, StreamKind::Video);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->codec, Codec::Unknown);
  EXPECT_TRUE(info->codec_private.empty());

  // A null codec_config with a nonzero size makes the whole copy fail.
  in.codec_config_size = 1;
  EXPECT_FALSE(track_config_copy_in(in, StreamKind::Audio));
}

TEST(ReleaseFunctions, AcceptNullAndRepeatedCalls) {
  vantorel_packet_free(nullptr);
  vantorel_stream_info_free(nullptr);
  vantorel_buffer_free(nullptr, 0);
  vantorel_buffer_free(nullptr, 10);
  uint8_t on_stack = 0;
  vantorel_buffer_free(&on_stack, 0);  // size 0 releases nothing
  vantorel_packet packet{};
  packet.data = malloc_copy(std::vector<uint8_t>{1});
  packet.size = 1;
  packet.pts = 42;
  // The first call frees data and zeroes data and size; the second sees null data and changes
  // nothing.
  vantorel_packet_free(&packet);
  vantorel_packet_free(&packet);
  EXPECT_EQ(packet.data, nullptr);
  EXPECT_EQ(packet.size, 0u);
  EXPECT_EQ(packet.pts, 42);  // no other field changes
  EXPECT_EQ(vantorel_container_ffi_abi_version(), 7u);
}

}  // namespace
}  // namespace vantorel::capi
