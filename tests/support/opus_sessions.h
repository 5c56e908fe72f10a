// Driving the Opus encode and decode sessions through their C functions from
// tests: owning handle pointers, test signals, whole-signal encode and
// decode loops, Ogg Opus files written with our muxer, and the
// signal-to-noise ratio of a decoded signal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "support/c_handle.h"
#include "vantorel/pipeline.h"

namespace vantorel::test {

using AudioEncoderPtr =
    CHandlePtr<vantorel_audio_encode_session, vantorel_audio_encode_session_close>;
using AudioDecoderPtr =
    CHandlePtr<vantorel_audio_decode_session, vantorel_audio_decode_session_close>;

// Encoder delay of libopus for its general audio application: 6.5 ms, which
// an Ogg or WebM stream states as a pre-skip of 312 samples at 48 kHz.
inline constexpr uint16_t kOpusPreSkip = 312;

// Interleaved floats: a 440 Hz sine (a 660 Hz one in the second channel)
// at half scale, with a burst of white noise in the middle fifth.
std::vector<float> sine_and_noise(uint32_t sample_rate, uint16_t channels, std::size_t frames);

// A PCM record viewing `samples` (one block of `frames` sample frames).
vantorel_audio_frame pcm_record(std::span<const float> samples, uint32_t sample_rate,
                                uint16_t channels, int64_t pts, int64_t duration);

struct EncodedPacket {
  int64_t pts = 0;
  int64_t dts = 0;
  int64_t duration = 0;
  uint8_t keyframe = 0;
  uint8_t discard = 0;
  std::vector<uint8_t> data;
};

// Copies the polled record and releases it.
EncodedPacket take_encoded(vantorel_pipeline_ffi_packet& record);

// Every packet of `signal` (whole frames only, 20 ms each) encoded by one
// session; pts counts sample frames from 0. Test failures are added on the
// way; `bitrate` 0 keeps the default.
std::vector<EncodedPacket> encode_signal(std::span<const float> signal, uint32_t sample_rate,
                                         uint16_t channels, uint32_t bitrate = 0);

// Decodes every payload with one session opened for `max_frame_ms` and
// returns the concatenated samples.
std::vector<float> decode_payloads(std::span<const std::vector<uint8_t>> payloads,
                                   uint32_t sample_rate, uint16_t channels,
                                   uint32_t max_frame_ms = 120);

// An Ogg Opus file of `packets` (20 ms each) made with our Ogg muxer: the
// OpusHead (pre-skip kOpusPreSkip), the OpusTags, then one packet per page
// with the granule position at its end, the last page ending the stream.
std::vector<uint8_t> ogg_opus_file(std::span<const EncodedPacket> packets, uint32_t input_rate,
                                   uint16_t channels);

// 10 log10(signal power / error power) over the samples both hold.
double snr_db(std::span<const float> reference, std::span<const float> decoded);

// Little-endian float32 bytes as floats.
std::vector<float> floats_of(std::span<const uint8_t> bytes);

}  // namespace vantorel::test
