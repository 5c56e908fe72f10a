/*
 * Wraps libopus encoding behind the AudioEncoder interface, so that each pushed frame of
 * interleaved float PCM becomes one queued packet. open validates the frame duration and
 * application index, creates the state, applies the bitrate and FEC settings, and only then builds
 * the frame buffer. encode checks the flushed flag, sample format, rate, channel count and exact
 * block length. It then copies the samples into that buffer's pcm, encodes into the fixed out_
 * array and queues a copy. push_pcm runs encode and translates its error kinds through
 * encoder_error_of.
 */
#include "opus/opus_encoder.h"

#include <opus/opus.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "common/fault.h"
#include "opus/opus_frame.h"

namespace vantorel {

namespace {

// libopus's application numbers, by application index.
constexpr std::array<int, 3> kApplications = {OPUS_APPLICATION_VOIP, OPUS_APPLICATION_AUDIO,
                                              OPUS_APPLICATION_RESTRICTED_LOWDELAY};

}  // namespace

// Every enumerator returns from the switch, so only a value outside the enum's range reaches
// raise_fault.
EncoderError encoder_error_of(AudioCodecError error) {
  switch (error) {
    case AudioCodecError::OpusLibrary:
      return EncoderError::BackendFailure;
    case AudioCodecError::Flushed:
      return EncoderError::Closed;
    case AudioCodecError::UnsupportedSampleFormat:
    case AudioCodecError::FormatMismatch:
    case AudioCodecError::WrongBlockLength:
    case AudioCodecError::InvalidFrameDuration:
      return EncoderError::InvalidInput;
  }
  raise_fault("audio codec error kind outside its range");
}

void OpusEncoder::StateDeleter::operator()(::OpusEncoder* state) const {
  opus_encoder_destroy(state);
}

std::expected<std::unique_ptr<OpusEncoder>, AudioCodecError> OpusEncoder::open(
    const OpusEncoderConfig& config) {
  const auto samples =
      samples_per_frame(config.sample_rate, config.frame_duration_num, config.frame_duration_den);
  // Stricter than the decoder's check: the sample count must match one of the durations Opus can
  // code at this rate, not merely fit under the longest packet.
  if (!samples || !is_opus_frame_duration(*samples, config.sample_rate)) {
    return std::unexpected(AudioCodecError::InvalidFrameDuration);
  }
  // Checked before kApplications is indexed below.
  ensure(config.application_index < kApplications.size(), "Opus application index out of range");

  std::unique_ptr<OpusEncoder> encoder(new OpusEncoder());
  int error = OPUS_OK;
  encoder->state_.reset(opus_encoder_create(static_cast<opus_int32>(config.sample_rate),
                                            config.channels,
                                            kApplications[config.application_index], &error));
  if (error != OPUS_OK || !encoder->state_) return std::unexpected(AudioCodecError::OpusLibrary);

  auto* state = encoder->state_.get();
  if (config.bitrate) {
    // The configured rate is a uint32 and can exceed opus_int32, so it is clamped: 3,000,000,000
    // becomes 2,147,483,647.
    const auto bitrate = static_cast<opus_int32>(
        std::min<uint32_t>(*config.bitrate, std::numeric_limits<opus_int32>::max()));
    if (opus_encoder_ctl(state, OPUS_SET_BITRATE(bitrate)) < 0) {
      return std::unexpected(AudioCodecError::OpusLibrary);
    }
  }
  if (config.fec) {
    // The expected loss percentage is sent only when FEC is on.
    if (opus_encoder_ctl(state, OPUS_SET_INBAND_FEC(1)) < 0 ||
        opus_encoder_ctl(state, OPUS_SET_PACKET_LOSS_PERC(config.packet_loss_percent)) < 0) {
      return std::unexpected(AudioCodecError::OpusLibrary);
    }
  }

  // Any failed setting returns before this line, and the unique_ptr then destroys the
  // half-configured encoder together with its libopus state.
  encoder->frame_ = OpusFrameBuffer(*samples, config.sample_rate, config.channels,
                                    TimeBase{config.frame_duration_num, config.frame_duration_den});
  return encoder;
}

OpusEncoder::~OpusEncoder() = default;

std::expected<void, AudioCodecError> OpusEncoder::encode(const AudioFrame& frame) {
  if (frame_.flushed) return std::unexpected(AudioCodecError::Flushed);
  if (frame.sample_format != kSampleFormatF32) {
    return std::unexpected(AudioCodecError::UnsupportedSampleFormat);
  }
  if (frame.sample_rate != frame_.sample_rate || frame.channels != frame_.channels) {
    return std::unexpected(AudioCodecError::FormatMismatch);
  }
  // The block must be exactly one frame of pcm. With 960 stereo samples per frame, pcm holds 1920
  // floats, so only a 7680-byte block passes.
  if (frame.samples.size() != frame_.pcm.size() * sizeof(float)) {
    return std::unexpected(AudioCodecError::WrongBlockLength);
  }
  if (!state_) return std::unexpected(AudioCodecError::OpusLibrary);

  std::memcpy(frame_.pcm.data(), frame.samples.data(), frame.samples.size());
  // libopus writes at most out_.size() bytes and returns the byte count, or a negative error code.
  const opus_int32 length =
      opus_encode_float(state_.get(), frame_.pcm.data(), static_cast<int>(frame_.frame_samples), out_.data(),
                        static_cast<opus_int32>(out_.size()));
  if (length < 0) return std::unexpected(AudioCodecError::OpusLibrary);

  Packet packet;
  // Copied because out_ is reused by the next encode.
  packet.payload = SharedBytes::copy_of(std::span<const uint8_t>(out_.data(), length));
  packet.pts = frame.pts;
  packet.dts = frame.pts;
  packet.duration = frame.duration;
  packet.track_id = frame_.stream.track_id;
  packet.keyframe = true;
  packet.discard = false;
  packets_.push(std::move(packet));
  return {};
}

std::expected<void, EncoderError> OpusEncoder::push_pcm(const AudioFrame& frame) {
  auto encoded = encode(frame);
  if (!encoded) return std::unexpected(encoder_error_of(encoded.error()));
  return {};
}

std::expected<void, EncoderError> OpusEncoder::flush() {
  // No samples are held between pushes, so flushing produces no packets; it only refuses later
  // input.
  frame_.flushed = true;
  return {};
}

void OpusEncoder::release_codec() { state_.reset(); }

void OpusEncoder::release() {
  release_codec();
  packets_.release();
  frame_.release();
}

}  // namespace vantorel
