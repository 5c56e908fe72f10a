#include "container/wav/wav_muxer.h"

namespace vantorel {
namespace {

constexpr uint8_t kSampleFormatInteger = 0;
constexpr uint8_t kSampleFormatFloat = 1;

}  // namespace

std::optional<WavMuxer> WavMuxer::create(uint8_t sample_format, uint16_t channels,
                                         uint32_t sample_rate, uint16_t bits_per_sample) {
  if (sample_format != kSampleFormatInteger && sample_format != kSampleFormatFloat) {
    return std::nullopt;
  }
  return WavMuxer(WavFormat{.sample_rate = sample_rate,
                            .channels = channels,
                            .bits_per_sample = bits_per_sample,
                            .is_float = sample_format == kSampleFormatFloat});
}

std::expected<void, WavMuxError> WavMuxer::push_payload(std::span<const uint8_t> payload) {
  if (finished_) return std::unexpected(WavMuxError::Finished);
  writer_.push_samples(payload);
  return {};
}

std::expected<MallocBuffer, WavMuxError> WavMuxer::finish() {
  if (finished_) return std::unexpected(WavMuxError::Finished);
  // Finished before the file is built: a fault while building loses the
  // samples, and the muxer does not try again.
  finished_ = true;
  return writer_.finish();
}

}  // namespace vantorel
