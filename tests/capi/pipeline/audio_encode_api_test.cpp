// The audio encoder exports: configuration records, open's answers, the
// block length rule, the poll record, the stream description, flush, and
// the shared encoder close.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/opus_sessions.h"
#include "vantorel/pipeline.h"

namespace vantorel::test {
namespace {

// Opens an encoder expecting OK and hands the session to AudioEncoderPtr. raw starts null, so a
// failed open gives an empty pointer that the callers' ASSERT_TRUE catches.
AudioEncoderPtr open_encoder(const vantorel_audio_encode_config& config) {
  vantorel_audio_encode_session* raw = nullptr;
  EXPECT_EQ(vantorel_audio_encoder_open(&config, &raw), VANTOREL_PIPELINE_OK);
  return AudioEncoderPtr(raw);
}

// 48 kHz stereo, 20 ms: 960 sample frames, 7680 bytes per block.
AudioEncoderPtr open_stereo_20ms() {
  return open_encoder(vantorel_audio_encode_config_opus(48000, 2, 1, 50));
}

// Builds a PCM record with the given rate, channels and pts and a duration of 960, then pushes it.
// The defaults match open_stereo_20ms, so most calls vary only the span.
uint32_t push(vantorel_audio_encode_session* session, std::span<const float> samples,
              uint32_t rate = 48000, uint16_t channels = 2, int64_t pts = 0) {
  auto record = pcm_record(samples, rate, channels, pts, 960);
  return vantorel_audio_encode_session_push_pcm(session, &record);
}

// Polls until has_packet comes back false and takes ownership of each packet's bytes through
// take_encoded. has_packet starts true, so only a poll that writes false ends the loop.
std::vector<EncodedPacket> drain(vantorel_audio_encode_session* session) {
  std::vector<EncodedPacket> out;
  for (;;) {
    vantorel_pipeline_ffi_packet record;
    bool has_packet = true;
    EXPECT_EQ(vantorel_audio_encode_session_poll_packet(session, &record, &has_packet),
              VANTOREL_PIPELINE_OK);
    if (!has_packet) return out;
    out.push_back(take_encoded(record));
  }
}

TEST(AudioEncodeConfig, ConstructorsFillTheRecord) {
  // The Opus constructor stores its arguments as given, with float samples and bitrate 0, which
  // means the codec's own default.
  const auto opus = vantorel_audio_encode_config_opus(16000, 1, 3, 100);
  EXPECT_EQ(opus.codec, VANTOREL_CODEC_OPUS);
  EXPECT_EQ(opus.sample_rate, 16000u);
  EXPECT_EQ(opus.channels, 1u);
  EXPECT_EQ(opus.sample_format, VANTOREL_SAMPLE_FORMAT_F32);
  EXPECT_EQ(opus.frame_duration_num, 3u);
  EXPECT_EQ(opus.frame_duration_den, 100u);
  EXPECT_EQ(opus.bitrate, 0u);

  // No channel count is passed to the AAC constructor, yet the record holds 2. Its second and
  // third arguments become the frame duration numerator and denominator.
  const auto aac = vantorel_audio_encode_config_aac(44100, 1024, 44100);
  EXPECT_EQ(aac.codec, VANTOREL_CODEC_AAC);
  EXPECT_EQ(aac.channels, 2u);
  EXPECT_EQ(aac.sample_format, VANTOREL_SAMPLE_FORMAT_F32);
  EXPECT_EQ(aac.frame_duration_num, 1024u);
  EXPECT_EQ(aac.bitrate, 0u);
}

TEST(AudioEncoderOpen, Answers) {
  struct Case {
    std::string name;
    std::function<void(vantorel_audio_encode_config&)> change;
    uint32_t status;
  };
  // Each case changes the 48 kHz stereo 20 ms base. Codec and sample format give unsupported;
  // zero, non-whole or non-Opus frame lengths give invalid input; AAC gives not available;
  // libopus's own refusals give encoder failure. "AAC, rate 0" answers invalid input, not
  // not-available, so the rate is checked before AAC is turned away.
  const Case cases[] = {
      {"20 ms stereo", [](auto&) {}, VANTOREL_PIPELINE_OK},
      {"2.5 ms", [](auto& c) { c.frame_duration_den = 400; }, VANTOREL_PIPELINE_OK},
      {"120 ms", [](auto& c) { c.frame_duration_num = 3, c.frame_duration_den = 25; },
       VANTOREL_PIPELINE_OK},
      {"16 kHz mono", [](auto& c) { c.sample_rate = 16000, c.channels = 1; },
       VANTOREL_PIPELINE_OK},
      {"bitrate 6000", [](auto& c) { c.bitrate = 6000; }, VANTOREL_PIPELINE_OK},
      // Sent as 2^31 - 1; as a negative 32-bit value libopus would refuse it.
      {"bitrate 3e9", [](auto& c) { c.bitrate = 3000000000u; }, VANTOREL_PIPELINE_OK},
      {"codec MP3", [](auto& c) { c.codec = VANTOREL_CODEC_MP3; }, VANTOREL_PIPELINE_UNSUPPORTED},
      {"sample format 1", [](auto& c) { c.sample_format = 1; }, VANTOREL_PIPELINE_UNSUPPORTED},
      {"sample format 0x102", [](auto& c) { c.sample_format = 0x102; },
       VANTOREL_PIPELINE_UNSUPPORTED},
      {"rate 0", [](auto& c) { c.sample_rate = 0; }, VANTOREL_PIPELINE_INVALID_INPUT},
      {"channels 0", [](auto& c) { c.channels = 0; }, VANTOREL_PIPELINE_INVALID_INPUT},
      {"AAC", [](auto& c) { c = vantorel_audio_encode_config_aac(48000, 1, 50); },
       VANTOREL_PIPELINE_NOT_AVAILABLE},
      {"AAC, rate 0", [](auto& c) { c = vantorel_audio_encode_config_aac(0, 1, 50); },
       VANTOREL_PIPELINE_INVALID_INPUT},
      {"1/7 s", [](auto& c) { c.frame_duration_den = 7; }, VANTOREL_PIPELINE_INVALID_INPUT},
      {"den 0", [](auto& c) { c.frame_duration_den = 0; }, VANTOREL_PIPELINE_INVALID_INPUT},
      {"zero samples", [](auto& c) { c.frame_duration_num = 0; }, VANTOREL_PIPELINE_INVALID_INPUT},
      // Whole numbers of samples, but no frame duration Opus codes: refused
      // at open rather than with a buffer of the frame's size.
      {"1 s", [](auto& c) { c.frame_duration_den = 1; }, VANTOREL_PIPELINE_INVALID_INPUT},
      {"30 ms", [](auto& c) { c.frame_duration_num = 3, c.frame_duration_den = 100; },
       VANTOREL_PIPELINE_INVALID_INPUT},
      {"44739 s", [](auto& c) { c.frame_duration_num = 44739, c.frame_duration_den = 1; },
       VANTOREL_PIPELINE_INVALID_INPUT},
      {"num 2^63", [](auto& c) { c.frame_duration_num = uint64_t{1} << 63; },
       VANTOREL_PIPELINE_INVALID_INPUT},
      // libopus refuses the rate or the channel count.
      {"44.1 kHz", [](auto& c) { c.sample_rate = 44100; }, VANTOREL_PIPELINE_ENCODER_FAILURE},
      {"3 channels", [](auto& c) { c.channels = 3; }, VANTOREL_PIPELINE_ENCODER_FAILURE},
  };
  // raw starts at a non-null sentinel, so the last check proves each failing open writes null into
  // it. On success, AudioEncoderPtr owns and closes the session.
  for (const auto& c : cases) {
    auto config = vantorel_audio_encode_config_opus(48000, 2, 1, 50);
    c.change(config);
    auto* const sentinel = reinterpret_cast<vantorel_audio_encode_session*>(uintptr_t{0x10});
    vantorel_audio_encode_session* raw = sentinel;
    EXPECT_EQ(vantorel_audio_encoder_open(&config, &raw), c.status) << c.name;
    AudioEncoderPtr encoder(raw);
    EXPECT_EQ(raw != nullptr, c.status == VANTOREL_PIPELINE_OK) << c.name;
  }

  auto config = vantorel_audio_encode_config_opus(48000, 2, 1, 50);
  auto* const sentinel = reinterpret_cast<vantorel_audio_encode_session*>(uintptr_t{0x10});
  vantorel_audio_encode_session* raw = sentinel;
  // With a null config the out-pointer is left as it was, unlike the failures in the table, which
  // write null.
  EXPECT_EQ(vantorel_audio_encoder_open(nullptr, &raw), VANTOREL_PIPELINE_INVALID_ARGUMENT);
  EXPECT_EQ(raw, sentinel);  // nothing written
  EXPECT_EQ(vantorel_audio_encoder_open(&config, nullptr), VANTOREL_PIPELINE_INVALID_ARGUMENT);
}

// A bitrate is passed on: a low one gives small packets, a huge one is
// clamped to libopus's largest and gives large ones.
TEST(AudioEncoderOpen, BitrateReachesTheCodec) {
  // One second of 48 kHz stereo signal, encoded once per bitrate. The mean packet size stands in
  // for the bitrate actually used.
  const auto signal = sine_and_noise(48000, 2, 48000);
  // Returns 0.0 when no packets come out, so the division never has a zero count.
  auto mean_size = [&](uint32_t bitrate) {
    const auto packets = encode_signal(signal, 48000, 2, bitrate);
    std::size_t bytes = 0;
    for (const auto& p : packets) bytes += p.data.size();
    return packets.empty() ? 0.0 : static_cast<double>(bytes) / packets.size();
  };
  const double low = mean_size(8000);
  const double standard = mean_size(0);
  // 3e9 is beyond the signed 32-bit range. Its packets must still average over twice the default
  // size.
  const double clamped = mean_size(3000000000u);
  EXPECT_LT(low, 30);  // 8 kbit/s is 20 bytes per 20 ms
  EXPECT_LT(low, standard);
  EXPECT_GT(clamped, 2 * standard);
}

TEST(AudioEncodePush, BlockLengthFormatAndArguments) {
  auto encoder = open_stereo_20ms();
  ASSERT_TRUE(encoder);
  // One float more than a block: exact is 960 frames of 2 channels, 1920 floats. block and exact's
  // first 1919 floats each miss the 7680-byte length by 4 bytes.
  const std::vector<float> block(960 * 2 + 1, 0.25f);
  const std::span<const float> exact(block.data(), 960 * 2);
  auto* session = encoder.get();

  EXPECT_EQ(push(session, exact.first(960 * 2 - 1)), VANTOREL_PIPELINE_INVALID_INPUT);  // 7676
  EXPECT_EQ(push(session, block), VANTOREL_PIPELINE_INVALID_INPUT);                     // 7684
  EXPECT_EQ(push(session, {}), VANTOREL_PIPELINE_INVALID_INPUT);  // NULL, 0: an empty block
  // Any rate other than the configured 48000 is refused.
  EXPECT_EQ(push(session, exact, 44100), VANTOREL_PIPELINE_INVALID_INPUT);
  // 960 floats pushed as mono, against the session's two channels, are refused.
  EXPECT_EQ(push(session, exact.first(960), 48000, 1), VANTOREL_PIPELINE_INVALID_INPUT);

  // A valid record changed step by step to show the order of checks: an unsupported format answers
  // before a null data pointer is noticed.
  auto record = pcm_record(exact, 48000, 2, 0, 960);
  record.sample_format = 1;
  EXPECT_EQ(vantorel_audio_encode_session_push_pcm(session, &record),
            VANTOREL_PIPELINE_UNSUPPORTED);
  record.data = nullptr;  // the format is looked at before the data
  EXPECT_EQ(vantorel_audio_encode_session_push_pcm(session, &record),
            VANTOREL_PIPELINE_UNSUPPORTED);
  record.sample_format = VANTOREL_SAMPLE_FORMAT_F32;
  // With the format restored and the length still set, the null data pointer is an argument error,
  // not an input error.
  EXPECT_EQ(vantorel_audio_encode_session_push_pcm(session, &record),
            VANTOREL_PIPELINE_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_audio_encode_session_push_pcm(session, nullptr),
            VANTOREL_PIPELINE_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_audio_encode_session_push_pcm(nullptr, &record),
            VANTOREL_PIPELINE_INVALID_ARGUMENT);
  EXPECT_TRUE(drain(session).empty());  // refused pushes queue nothing

  EXPECT_EQ(push(session, exact), VANTOREL_PIPELINE_OK);  // 7680
  EXPECT_EQ(drain(session).size(), 1u);
}

// Each packet carries its block's pts (as pts and dts) and duration as
// given, whatever the stream's time base; the record's reserved bytes are
// left as they were and every other byte is rewritten.
TEST(AudioEncodePoll, PacketRecord) {
  auto encoder = open_stereo_20ms();
  ASSERT_TRUE(encoder);
  const auto signal = sine_and_noise(48000, 2, 960);
  // The pts -123456789 and duration 77 have no relation to the 960 samples, so the packet is seen
  // to copy them rather than compute its own.
  auto record = pcm_record(signal, 48000, 2, -123456789, 77);
  ASSERT_EQ(vantorel_audio_encode_session_push_pcm(encoder.get(), &record), VANTOREL_PIPELINE_OK);

  vantorel_pipeline_ffi_packet packet;
  // Every byte set to 0xAB so the checks below can tell the rewritten fields from the untouched
  // reserved bytes.
  std::memset(&packet, 0xAB, sizeof packet);
  bool has_packet = false;
  ASSERT_EQ(vantorel_audio_encode_session_poll_packet(encoder.get(), &packet, &has_packet),
            VANTOREL_PIPELINE_OK);
  ASSERT_TRUE(has_packet);
  EXPECT_EQ(packet.pts, -123456789);
  EXPECT_EQ(packet.dts, -123456789);
  EXPECT_EQ(packet.duration, 77);
  // Each Opus packet comes out as a keyframe and not marked for discard.
  EXPECT_EQ(packet.keyframe, 1);
  EXPECT_EQ(packet.discard, 0);
  for (uint8_t b : packet.reserved0) EXPECT_EQ(b, 0xAB);
  ASSERT_NE(packet.data, nullptr);
  EXPECT_GT(packet.size, 0u);
  EXPECT_LE(packet.size, 4000u);
  // The record owns its data run, so it is released before the record is reused for the next poll.
  vantorel_pipeline_ffi_packet_free(&packet);

  // Nothing queued: the record is cleared all the same, the flag 0.
  std::memset(&packet, 0xCD, sizeof packet);
  // Set true so the poll must write false for the check to pass.
  has_packet = true;
  ASSERT_EQ(vantorel_audio_encode_session_poll_packet(encoder.get(), &packet, &has_packet),
            VANTOREL_PIPELINE_OK);
  EXPECT_FALSE(has_packet);
  EXPECT_EQ(packet.pts, 0);
  EXPECT_EQ(packet.duration, 0);
  EXPECT_EQ(packet.keyframe, 0);
  EXPECT_EQ(packet.data, nullptr);
  EXPECT_EQ(packet.size, 0u);
  for (uint8_t b : packet.reserved0) EXPECT_EQ(b, 0xCD);

  EXPECT_EQ(vantorel_audio_encode_session_poll_packet(nullptr, &packet, &has_packet),
            VANTOREL_PIPELINE_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_audio_encode_session_poll_packet(encoder.get(), nullptr, &has_packet),
            VANTOREL_PIPELINE_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_audio_encode_session_poll_packet(encoder.get(), &packet, nullptr),
            VANTOREL_PIPELINE_INVALID_ARGUMENT);
}

TEST(AudioEncodeStreamInfo, DescribesTheConfiguredStream) {
  struct Case {
    uint32_t rate;
    uint16_t channels;
    uint64_t num;
    uint32_t den;
  };
  // Rates, channel counts and durations all differ, including 3/25 s and 1/400 s. This shows the
  // time base is each configured frame duration, not a fixed value.
  for (const Case c : {Case{48000, 2, 1, 50}, Case{16000, 1, 3, 25}, Case{8000, 1, 1, 400}}) {
    auto encoder = open_encoder(vantorel_audio_encode_config_opus(c.rate, c.channels, c.num, c.den));
    ASSERT_TRUE(encoder);
    vantorel_pipeline_ffi_stream_info info;
    // Filled with 0xEE so reserved0 reading 0 shows stream_info writes it, unlike the packet
    // record's reserved bytes.
    std::memset(&info, 0xEE, sizeof info);
    ASSERT_EQ(vantorel_audio_encode_session_stream_info(encoder.get(), &info),
              VANTOREL_PIPELINE_OK);
    EXPECT_EQ(info.codec, VANTOREL_CODEC_OPUS);
    EXPECT_EQ(info.pcm_codec, VANTOREL_CODEC_PCM);
    EXPECT_EQ(info.time_base_num, c.num);
    EXPECT_EQ(info.time_base_den, c.den);
    EXPECT_EQ(info.reserved0, 0u);
    EXPECT_EQ(info.sample_rate, c.rate);
    EXPECT_EQ(info.channels, c.channels);
    // These Opus streams carry no codec-private bytes, yet the info is still released as any
    // caller would.
    EXPECT_EQ(info.codec_private, nullptr);
    EXPECT_EQ(info.codec_private_size, 0u);
    vantorel_pipeline_ffi_stream_info_free(&info);
  }
  vantorel_pipeline_ffi_stream_info info{};
  EXPECT_EQ(vantorel_audio_encode_session_stream_info(nullptr, &info),
            VANTOREL_PIPELINE_INVALID_ARGUMENT);
  // A real session, so the error can only come from the null info pointer.
  auto encoder = open_stereo_20ms();
  EXPECT_EQ(vantorel_audio_encode_session_stream_info(encoder.get(), nullptr),
            VANTOREL_PIPELINE_INVALID_ARGUMENT);
}

TEST(AudioEncodeFlush, RefusesPushesAndKeepsPackets) {
  auto encoder = open_stereo_20ms();
  ASSERT_TRUE(encoder);
  // Two blocks of 960 frames, pushed with pts 0 and 960.
  const auto signal = sine_and_noise(48000, 2, 960 * 2);
  const std::span<const float> all(signal);
  ASSERT_EQ(push(encoder.get(), all.first(1920), 48000, 2, 0), VANTOREL_PIPELINE_OK);
  ASSERT_EQ(push(encoder.get(), all.last(1920), 48000, 2, 960), VANTOREL_PIPELINE_OK);
  EXPECT_EQ(vantorel_audio_encode_session_flush(encoder.get()), VANTOREL_PIPELINE_OK);
  // After a flush, pushes answer encoder closed, while a second flush still answers OK.
  EXPECT_EQ(push(encoder.get(), all.first(1920)), VANTOREL_PIPELINE_ENCODER_CLOSED);
  EXPECT_EQ(vantorel_audio_encode_session_flush(encoder.get()), VANTOREL_PIPELINE_OK);
  // Blocks pushed before the flush stay queued as packets and come out in push order.
  const auto packets = drain(encoder.get());
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0].pts, 0);
  EXPECT_EQ(packets[1].pts, 960);
  EXPECT_EQ(vantorel_audio_encode_session_flush(nullptr), VANTOREL_PIPELINE_INVALID_ARGUMENT);
}

// One close under both names; either takes NULL.
TEST(AudioEncodeClose, OneFunctionForBothEncoderHandles) {
  // Both are cast to void(*)(void*) only so two differently typed pointers can be compared for one
  // address.
  EXPECT_EQ(reinterpret_cast<void (*)(void*)>(&vantorel_audio_encode_session_close),
            reinterpret_cast<void (*)(void*)>(&vantorel_auto_encoder_close));
  vantorel_audio_encode_session_close(nullptr);
  vantorel_auto_encoder_close(nullptr);

  // An audio encoder with queued packets released through the video name.
  auto encoder = open_stereo_20ms();
  ASSERT_TRUE(encoder);
  const std::vector<float> block(1920, 0.1f);
  ASSERT_EQ(push(encoder.get(), block), VANTOREL_PIPELINE_OK);
  // release hands the session to this close, so AudioEncoderPtr does not close it a second time.
  vantorel_auto_encoder_close(reinterpret_cast<vantorel_auto_encoder*>(encoder.release()));
}

}  // namespace
}  // namespace vantorel::test
