// Frame durations of the Opus sessions. A session is configured with a
// duration in seconds (numerator / denominator) and works in whole samples
// per channel at its sample rate.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "common/stream_info.h"

namespace vantorel {

// Samples per channel in num / den seconds at `sample_rate`: nothing unless
// den is not 0 and the duration is a whole number of samples from 1 to
// 2^31 - 1. The product sample_rate x num is exact (it does not wrap), so a
// huge numerator cannot pass for a short frame.
std::optional<uint64_t> samples_per_frame(uint32_t sample_rate, uint64_t num, uint32_t den);

// Whether `samples` per channel at `sample_rate` is one of the frame
// durations Opus encodes: 2.5, 5, 10, 20, 40, 60, 80, 100 or 120 ms.
bool is_opus_frame_duration(uint64_t samples, uint32_t sample_rate);

// Whether `samples` per channel at `sample_rate` lasts at most 120 ms, the
// longest an Opus packet decodes to.
bool within_longest_opus_packet(uint64_t samples, uint32_t sample_rate);

// What the encoder and the decoder keep alike: the frame layout, a PCM
// buffer of one frame (allocated once, reused by every push), the stream
// description and the flushed mark.
struct OpusFrameBuffer {
  // Zeroed samples for one frame; the description says Opus, track 0, the
  // rate and channel count, and the frame duration as its time base.
  OpusFrameBuffer(uint64_t frame_samples, uint32_t sample_rate, uint16_t channels,
                  TimeBase frame_duration);
  OpusFrameBuffer() = default;

  // Gives the buffer's memory back.
  void release() { std::vector<float>().swap(pcm); }

  std::vector<float> pcm;  // frame_samples x channels interleaved floats
  StreamInfo stream;
  uint64_t frame_samples = 0;
  uint32_t sample_rate = 0;
  uint16_t channels = 0;
  bool flushed = false;
};

}  // namespace vantorel
