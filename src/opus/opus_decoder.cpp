/*
 * Opens a libopus decoder for a fixed longest frame and turns each pushed packet into one queued
 * block of interleaved float PCM. open checks that the frame duration is a whole sample count
 * within the longest Opus packet. It then creates the library state and builds the frame buffer
 * whose pcm array every decode writes into. push_packet decodes into that shared array, copies the
 * result into a new AudioFrame and queues it for poll_frame. After flush, pushes answer Flushed;
 * after release_codec, they fail as library errors.
 */
#include "opus/opus_decoder.h"

#include <opus/opus.h>

#include <limits>
#include <span>
#include <utility>

#include "opus/opus_frame.h"

namespace vantorel {

void OpusDecoder::StateDeleter::operator()(::OpusDecoder* state) const {
  opus_decoder_destroy(state);
}

std::expected<OpusDecoder, AudioCodecError> OpusDecoder::open(const OpusDecoderConfig& config) {
  const auto samples =
      samples_per_frame(config.sample_rate, config.frame_duration_num, config.frame_duration_den);
  if (!samples || !within_longest_opus_packet(*samples, config.sample_rate)) {
    return std::unexpected(AudioCodecError::InvalidFrameDuration);
  }
  OpusDecoder decoder;
  int error = OPUS_OK;
  decoder.state_.reset(
      opus_decoder_create(static_cast<opus_int32>(config.sample_rate), config.channels, &error));
  // A nonzero error code or a null state both fail the open.
  if (error != OPUS_OK || !decoder.state_) return std::unexpected(AudioCodecError::OpusLibrary);

  decoder.frame_ = OpusFrameBuffer(*samples, config.sample_rate, config.channels,
                                   TimeBase{config.frame_duration_num, config.frame_duration_den});
  return decoder;
}

OpusDecoder::~OpusDecoder() = default;

std::expected<void, AudioCodecError> OpusDecoder::push_packet(const Packet& packet) {
  if (frame_.flushed) return std::unexpected(AudioCodecError::Flushed);
  // libopus takes the length as a 32-bit count: a longer payload would be
  // decoded truncated.
  if (packet.payload.size() > static_cast<std::size_t>(std::numeric_limits<opus_int32>::max())) {
    return std::unexpected(AudioCodecError::WrongBlockLength);
  }
  if (!state_) return std::unexpected(AudioCodecError::OpusLibrary);

  // No data at all for an empty payload: libopus conceals a lost packet.
  const unsigned char* data = packet.payload.empty() ? nullptr : packet.payload.data();
  // The frame size passed is the per-channel capacity of pcm, so a packet longer than the
  // configured frame is refused instead of overrunning the array.
  const int decoded = opus_decode_float(state_.get(), data,
                                        static_cast<opus_int32>(packet.payload.size()),
                                        frame_.pcm.data(), static_cast<int>(frame_.frame_samples), 0);
  if (decoded < 0) return std::unexpected(AudioCodecError::OpusLibrary);

  // decoded counts samples per channel: 960 decoded stereo samples give 1920 floats, 7680 bytes.
  // They are copied out because the next push overwrites pcm.
  const std::size_t floats = static_cast<std::size_t>(decoded) * frame_.channels;
  AudioFrame frame;
  frame.samples = SharedBytes::copy_of(std::span<const uint8_t>(
      reinterpret_cast<const uint8_t*>(frame_.pcm.data()), floats * sizeof(float)));
  frame.pts = packet.pts;
  frame.duration = packet.duration;
  frame.sample_rate = frame_.sample_rate;
  frame.channels = frame_.channels;
  frame.sample_format = kSampleFormatF32;
  frames_.push(std::move(frame));
  return {};
}

void OpusDecoder::release_codec() { state_.reset(); }

void OpusDecoder::release() {
  release_codec();
  frames_.release();
  frame_.release();
}

}  // namespace vantorel
