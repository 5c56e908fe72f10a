// The Opus encoder of the pipeline group: one frame of interleaved 32-bit
// float PCM per push, one Opus packet per frame, over libopus.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include "common/fifo.h"
#include "encode/audio_encoder.h"
#include "opus/audio_codec_error.h"
#include "opus/opus_frame.h"

struct OpusEncoder;  // libopus's encoder state

namespace vantorel {

struct OpusEncoderConfig {
  std::optional<uint32_t> bitrate;  // bits per second; nothing keeps libopus's default
  uint64_t frame_duration_num = 0;  // frame duration = num / den seconds
  uint32_t frame_duration_den = 0;
  uint32_t sample_rate = 0;
  uint16_t channels = 0;
  bool fec = false;                 // in-band forward error correction
  uint8_t application_index = 1;    // 0 VoIP, 1 general audio, 2 restricted low delay
  uint8_t packet_loss_percent = 0;  // expected loss, sent with FEC on
};

// How an encoder error reads at the AudioEncoder interface.
EncoderError encoder_error_of(AudioCodecError error);

class OpusEncoder final : public AudioEncoder {
 public:
  // The most one Opus packet takes.
  static constexpr std::size_t kMaxPacketBytes = 4000;

  // InvalidFrameDuration unless the frame is one of the durations Opus codes
  // at the configured rate (2.5 to 120 ms); OpusLibrary when libopus refuses
  // the rate, the channel count or a setting.
  static std::expected<std::unique_ptr<OpusEncoder>, AudioCodecError> open(
      const OpusEncoderConfig& config);

  ~OpusEncoder() override;

  const StreamInfo& stream_info() const override { return frame_.stream; }
  std::expected<void, EncoderError> push_pcm(const AudioFrame& frame) override;
  std::optional<Packet> poll_packet() override { return packets_.pop(); }
  std::expected<void, EncoderError> flush() override;
  void release() override;

  // The push with the codec's own error kinds.
  std::expected<void, AudioCodecError> encode(const AudioFrame& frame);

  // Destroys the libopus state; later pushes fail as library errors.
  void release_codec();

  uint64_t frame_samples() const { return frame_.frame_samples; }

 private:
  struct StateDeleter {
    void operator()(::OpusEncoder* state) const;
  };

  OpusEncoder() = default;

  std::array<uint8_t, kMaxPacketBytes> out_{};
  Fifo<Packet> packets_;
  std::unique_ptr<::OpusEncoder, StateDeleter> state_;
  OpusFrameBuffer frame_;
};

}  // namespace vantorel
