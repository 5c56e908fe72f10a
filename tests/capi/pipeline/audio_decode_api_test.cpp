// The Opus decode session exports: open's answers, concealment of a lost
// packet, packets longer than the configured frame, corrupt packets, the
// frame record, flush, and the poisoned mark.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "capi/pipeline/audio_decode_handle.h"
#include "support/opus_sessions.h"
#include "vantorel/pipeline.h"

namespace vantorel::test {
namespace {

AudioDecoderPtr open_decoder(uint32_t rate, uint16_t channels, uint64_t num, uint32_t den) {
  const auto config = vantorel_audio_decode_config_opus(rate, channels, num, den);
  vantorel_audio_decode_session* raw = nullptr;
  EXPECT_EQ(vantorel_audio_decode_session_open(&config, &raw), VANTOREL_PIPELINE_OK);
  return AudioDecoderPtr(raw);
}

uint32_t push(vantorel_audio_decode_session* session, const std::vector<uint8_t>& payload,
              int64_t pts = 0, int64_t duration = 0, bool discard = false) {
  vantorel_packet packet{};
  packet.data = payload.empty() ? nullptr : const_cast<uint8_t*>(payload.data());
  packet.size = payload.size();
  packet.pts = pts;
  packet.dts = pts;
  packet.duration = duration;
  packet.discard = discard ? 1 : 0;
  return vantorel_audio_decode_session_push_packet(session, &packet);
}

struct PolledFrame {
  vantorel_decoded_audio_frame record{};
  std::vector<float> samples;
};

// Every queued frame, its data copied and the record freed.
std::vector<PolledFrame> drain(vantorel_audio_decode_session* session) {
  std::vector<PolledFrame> out;
  for (;;) {
    PolledFrame frame;
    std::memset(&frame.record, 0x77, sizeof frame.record);
    bool has_frame = false;
    EXPECT_EQ(vantorel_audio_decode_session_poll_frame(session, &frame.record, &has_frame),
              VANTOREL_PIPELINE_OK);
    if (!has_frame) return out;
    frame.samples = floats_of({frame.record.data, frame.record.size});
    vantorel_decoded_audio_frame_free(&frame.record);
    out.push_back(std::move(frame));
  }
}

// Opus packets of one 20 ms and one 40 ms frame of 48 kHz stereo.
std::vector<uint8_t> encoded_frame(uint32_t frame_ms) {
  auto config = vantorel_audio_encode_config_opus(48000, 2, frame_ms, 1000);
  vantorel_audio_encode_session* raw = nullptr;
  EXPECT_EQ(vantorel_audio_encoder_open(&config, &raw), VANTOREL_PIPELINE_OK);
  AudioEncoderPtr encoder(raw);
  if (!encoder) return {};
  const auto signal = sine_and_noise(48000, 2, 48 * frame_ms);
  auto record = pcm_record(signal, 48000, 2, 0, 48 * frame_ms);
  EXPECT_EQ(vantorel_audio_encode_session_push_pcm(encoder.get(), &record), VANTOREL_PIPELINE_OK);
  vantorel_pipeline_ffi_packet packet;
  bool has_packet = false;
  EXPECT_EQ(vantorel_audio_encode_session_poll_packet(encoder.get(), &packet, &has_packet),
            VANTOREL_PIPELINE_OK);
  return take_encoded(packet).data;
}

TEST(AudioDecodeConfig, ConstructorFillsTheRecord) {
  const auto config = vantorel_audio_decode_config_opus(24000, 1, 3, 50);
  EXPECT_EQ(config.codec, VANTOREL_CODEC_OPUS);
  EXPECT_EQ(config.sample_rate, 24000u);
  EXPECT_EQ(config.channels, 1u);
  EXPECT_EQ(config.frame_duration_num, 3u);
  EXPECT_EQ(config.frame_duration_den, 50u);
}

TEST(AudioDecodeOpen, Answers) {
  struct Case {
    std::string name;
    std::function<void(vantorel_audio_decode_config&)> change;
    uint32_t status;
  };
  const Case cases[] = {
      {"20 ms stereo", [](auto&) {}, VANTOREL_PIPELINE_OK},
      {"120 ms", [](auto& c) { c.frame_duration_num = 3, c.frame_duration_den = 25; },
       VANTOREL_PIPELINE_OK},
      // Any whole number of samples up to 120 ms.
      {"30 ms", [](auto& c) { c.frame_duration_num = 3, c.frame_duration_den = 100; },
       VANTOREL_PIPELINE_OK},
      {"one sample", [](auto& c) { c.frame_duration_den = 48000, c.frame_duration_num = 1; },
       VANTOREL_PIPELINE_OK},
      {"8 kHz mono", [](auto& c) { c.sample_rate = 8000, c.channels = 1; }, VANTOREL_PIPELINE_OK},
      {"codec AAC", [](auto& c) { c.codec = VANTOREL_CODEC_AAC; }, VANTOREL_PIPELINE_UNSUPPORTED},
      {"channels 0", [](auto& c) { c.channels = 0; }, VANTOREL_PIPELINE_INVALID_INPUT},
      {"rate 0", [](auto& c) { c.sample_rate = 0; }, VANTOREL_PIPELINE_INVALID_INPUT},
      {"1/7 s", [](auto& c) { c.frame_duration_den = 7; }, VANTOREL_PIPELINE_INVALID_INPUT},
      {"den 0", [](auto& c) { c.frame_duration_den = 0; }, VANTOREL_PIPELINE_INVALID_INPUT},
      // Longer than any Opus packet: refused rather than buffered.
      {"121 ms", [](auto& c) { c.frame_duration_num = 121, c.frame_duration_den = 1000; },
       VANTOREL_PIPELINE_INVALID_INPUT},
      {"1 s", [](auto& c) { c.frame_duration_den = 1; }, VANTOREL_PIPELINE_INVALID_INPUT},
      {"44.1 kHz", [](auto& c) { c.sample_rate = 44100; }, VANTOREL_PIPELINE_DECODER_FAILURE},
      {"3 channels", [](auto& c) { c.channels = 3; }, VANTOREL_PIPELINE_DECODER_FAILURE},
  };
  for (const auto& c : cases) {
    auto config = vantorel_audio_decode_config_opus(48000, 2, 1, 50);
    c.change(config);
    vantorel_audio_decode_session* raw =
        reinterpret_cast<vantorel_audio_decode_session*>(uintptr_t{0x10});
    EXPECT_EQ(vantorel_audio_decode_session_open(&config, &raw), c.status) << c.name;
    AudioDecoderPtr decoder(raw);
    EXPECT_EQ(raw != nullptr, c.status == VANTOREL_PIPELINE_OK) << c.name;
  }
  auto config = vantorel_audio_decode_config_opus(48000, 2, 1, 50);
  vantorel_audio_decode_session* raw = nullptr;
  EXPECT_EQ(vantorel_audio_decode_session_open(nullptr, &raw), VANTOREL_PIPELINE_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_audio_decode_session_open(&config, nullptr),
            VANTOREL_PIPELINE_INVALID_ARGUMENT);
}

// The frame carries the packet's pts and duration (not the decoded count),
// the configured rate and channels, format 2, and zeros after the channel
// count; the discard flag is not looked at.
TEST(AudioDecodePoll, FrameRecord) {
  auto decoder = open_decoder(48000, 2, 1, 50);
  ASSERT_TRUE(decoder);
  const auto payload = encoded_frame(20);
  ASSERT_EQ(push(decoder.get(), payload, 4242, 12345, true), VANTOREL_PIPELINE_OK);
  const auto frames = drain(decoder.get());
  ASSERT_EQ(frames.size(), 1u);
  const auto& record = frames[0].record;
  EXPECT_EQ(record.pts, 4242);
  EXPECT_EQ(record.duration, 12345);
  EXPECT_EQ(record.sample_rate, 48000u);
  EXPECT_EQ(record.channels, 2u);
  EXPECT_EQ(record.reserved0, 0u);
  EXPECT_EQ(record.sample_format, VANTOREL_SAMPLE_FORMAT_F32);
  EXPECT_EQ(frames[0].samples.size(), 960u * 2);

  // Nothing ready: the record is left as it was.
  vantorel_decoded_audio_frame untouched;
  std::memset(&untouched, 0x5C, sizeof untouched);
  bool has_frame = true;
  EXPECT_EQ(vantorel_audio_decode_session_poll_frame(decoder.get(), &untouched, &has_frame),
            VANTOREL_PIPELINE_OK);
  EXPECT_FALSE(has_frame);
  EXPECT_EQ(untouched.pts, 0x5C5C5C5C5C5C5C5C);

  EXPECT_EQ(vantorel_audio_decode_session_poll_frame(nullptr, &untouched, &has_frame),
            VANTOREL_PIPELINE_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_audio_decode_session_poll_frame(decoder.get(), nullptr, &has_frame),
            VANTOREL_PIPELINE_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_audio_decode_session_poll_frame(decoder.get(), &untouched, nullptr),
            VANTOREL_PIPELINE_INVALID_ARGUMENT);
}

// An empty packet is a lost one: one concealed frame of the configured
// length.
TEST(AudioDecodePush, EmptyPacketIsConcealed) {
  for (uint32_t ms : {20u, 60u}) {
    auto decoder = open_decoder(48000, 2, ms, 1000);
    ASSERT_TRUE(decoder);
    ASSERT_EQ(push(decoder.get(), encoded_frame(20)), VANTOREL_PIPELINE_OK);
    ASSERT_EQ(push(decoder.get(), {}, 960, 960), VANTOREL_PIPELINE_OK);
    const auto frames = drain(decoder.get());
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].samples.size(), 48u * ms * 2) << ms << " ms";
    EXPECT_EQ(frames[1].record.pts, 960);
  }
}

// A packet longer than the configured frame and a corrupt packet answer the
// library's failure, queue nothing and leave the decoder usable.
TEST(AudioDecodePush, RefusedPacketsLeaveTheDecoderUsable) {
  auto decoder = open_decoder(48000, 2, 1, 50);
  ASSERT_TRUE(decoder);
  const std::vector<std::vector<uint8_t>> refused = {
      encoded_frame(40),
      {0x03, 0x00},        // code 3 with no frames
      {0x02, 0x10, 0x00},  // code 2: the first frame longer than the packet
      {0x01, 0x00},        // code 1: two equal frames in an odd remainder
  };
  for (const auto& payload : refused) {
    EXPECT_EQ(push(decoder.get(), payload), VANTOREL_PIPELINE_DECODER_FAILURE)
        << payload.size() << " bytes";
  }
  EXPECT_TRUE(drain(decoder.get()).empty());
  EXPECT_EQ(push(decoder.get(), encoded_frame(20)), VANTOREL_PIPELINE_OK);
  EXPECT_EQ(drain(decoder.get()).size(), 1u);

  // The 40 ms packet fits a decoder opened for 40 ms or more.
  auto longer = open_decoder(48000, 2, 1, 25);
  ASSERT_TRUE(longer);
  EXPECT_EQ(push(longer.get(), encoded_frame(40)), VANTOREL_PIPELINE_OK);
  const auto frames = drain(longer.get());
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].samples.size(), 1920u * 2);
}

// libopus takes a 32-bit length: a longer payload is refused, never decoded
// truncated. Its bytes are not read.
TEST(AudioDecodePush, PayloadBeyondThirtyTwoBits) {
  auto decoder = open_decoder(48000, 2, 1, 50);
  ASSERT_TRUE(decoder);
  uint8_t byte = 0xFC;
  vantorel_packet packet{};
  packet.data = &byte;
  packet.size = size_t{1} << 31;
  EXPECT_EQ(vantorel_audio_decode_session_push_packet(decoder.get(), &packet),
            VANTOREL_PIPELINE_INVALID_INPUT);
  EXPECT_TRUE(drain(decoder.get()).empty());
}

TEST(AudioDecodePush, Arguments) {
  auto decoder = open_decoder(48000, 2, 1, 50);
  ASSERT_TRUE(decoder);
  vantorel_packet packet{};
  packet.size = 3;  // NULL data with a length
  EXPECT_EQ(vantorel_audio_decode_session_push_packet(decoder.get(), &packet),
            VANTOREL_PIPELINE_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_audio_decode_session_push_packet(decoder.get(), nullptr),
            VANTOREL_PIPELINE_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_audio_decode_session_push_packet(nullptr, &packet),
            VANTOREL_PIPELINE_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_audio_decode_session_flush(nullptr), VANTOREL_PIPELINE_INVALID_ARGUMENT);
  vantorel_audio_decode_session_close(nullptr);
}

TEST(AudioDecodeFlush, RefusesPushesAndKeepsFrames) {
  auto decoder = open_decoder(48000, 2, 1, 50);
  ASSERT_TRUE(decoder);
  const auto payload = encoded_frame(20);
  ASSERT_EQ(push(decoder.get(), payload, 0), VANTOREL_PIPELINE_OK);
  ASSERT_EQ(push(decoder.get(), payload, 960), VANTOREL_PIPELINE_OK);
  EXPECT_EQ(vantorel_audio_decode_session_flush(decoder.get()), VANTOREL_PIPELINE_OK);
  EXPECT_EQ(push(decoder.get(), payload), VANTOREL_PIPELINE_DECODER_CLOSED);
  EXPECT_EQ(push(decoder.get(), {}), VANTOREL_PIPELINE_DECODER_CLOSED);
  const auto frames = drain(decoder.get());
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].record.pts, 0);
  EXPECT_EQ(frames[1].record.pts, 960);
}

// A poisoned session answers 2 to everything but close, which releases it
// with its queued frames.
TEST(AudioDecodeSession, PoisonedHandle) {
  auto decoder = open_decoder(48000, 2, 1, 50);
  ASSERT_TRUE(decoder);
  ASSERT_EQ(push(decoder.get(), encoded_frame(20)), VANTOREL_PIPELINE_OK);
  decoder->poisoned = true;  // as a trapped fault leaves it
  EXPECT_EQ(push(decoder.get(), {}), VANTOREL_PIPELINE_POISONED);
  vantorel_decoded_audio_frame frame{};
  bool has_frame = false;
  EXPECT_EQ(vantorel_audio_decode_session_poll_frame(decoder.get(), &frame, &has_frame),
            VANTOREL_PIPELINE_POISONED);
  EXPECT_EQ(vantorel_audio_decode_session_flush(decoder.get()), VANTOREL_PIPELINE_POISONED);
  vantorel_packet packet{};
  packet.size = 1;  // NULL data: the mark is looked at first
  EXPECT_EQ(vantorel_audio_decode_session_push_packet(decoder.get(), &packet),
            VANTOREL_PIPELINE_POISONED);
}

}  // namespace
}  // namespace vantorel::test
