// The Opus decoder of the pipeline group: one Opus packet per push, one
// block of interleaved 32-bit float PCM per packet, over libopus. An empty
// packet stands for a lost one, which libopus conceals.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include "common/fifo.h"
#include "common/packet.h"
#include "common/stream_info.h"
#include "device/frame.h"
#include "opus/audio_codec_error.h"
#include "opus/opus_frame.h"

struct OpusDecoder;  // libopus's decoder state

namespace vantorel {

struct OpusDecoderConfig {
  uint64_t frame_duration_num = 0;  // the longest frame accepted = num / den seconds
  uint32_t frame_duration_den = 0;
  uint32_t sample_rate = 0;  // output rate
  uint16_t channels = 0;     // output channels
};

class OpusDecoder {
 public:
  // InvalidFrameDuration unless the frame is a whole number of samples
  // lasting at most 120 ms (the longest Opus packet); OpusLibrary when
  // libopus refuses the rate or channel count.
  static std::expected<OpusDecoder, AudioCodecError> open(const OpusDecoderConfig& config);

  OpusDecoder(OpusDecoder&&) noexcept = default;
  OpusDecoder& operator=(OpusDecoder&&) noexcept = default;
  ~OpusDecoder();

  // Decodes one packet (its discard flag is not looked at) and queues its
  // samples with the packet's pts and duration. Flushed after flush;
  // WrongBlockLength for a payload longer than libopus takes (2^31 - 1
  // bytes); OpusLibrary for a packet libopus refuses (corrupt, or longer
  // than the configured frame), which queues nothing.
  std::expected<void, AudioCodecError> push_packet(const Packet& packet);

  std::optional<AudioFrame> poll_frame() { return frames_.pop(); }

  // Ends the input: later pushes answer Flushed; queued frames stay.
  void flush() { frame_.flushed = true; }

  // Destroys the libopus state; later pushes fail as library errors.
  void release_codec();

  // Gives back everything the decoder holds (the handle's close).
  void release();

  const StreamInfo& stream_info() const { return frame_.stream; }
  uint64_t frame_samples() const { return frame_.frame_samples; }

 private:
  struct StateDeleter {
    void operator()(::OpusDecoder* state) const;
  };

  OpusDecoder() = default;

  Fifo<AudioFrame> frames_;
  std::unique_ptr<::OpusDecoder, StateDeleter> state_;
  OpusFrameBuffer frame_;
};

}  // namespace vantorel
