// WavWriter: collects raw sample bytes and turns them into one RIFF/WAVE
// file, a 44-byte header (PCMWAVEFORMAT "fmt " chunk, then "data") followed
// by the samples and a pad byte when the data size is odd.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/malloc_buffer.h"
#include "container/wav/wav_format.h"

namespace vantorel {

inline constexpr std::size_t kWavHeaderSize = 44;

class WavWriter {
 public:
  explicit WavWriter(const WavFormat& format) : format_(format) {}

  // Appends sample bytes as they are; no alignment to whole frames.
  void push_samples(std::span<const uint8_t> bytes) { samples_.append(bytes); }

  // The whole file, built in one allocation sized for header, samples and
  // pad. The samples are taken and released; the writer is empty afterwards.
  MallocBuffer finish();

  const WavFormat& format() const { return format_; }
  std::size_t sample_bytes() const { return samples_.size(); }

 private:
  WavFormat format_;
  MallocBuffer samples_;
};

// The 44-byte header for `data_size` sample bytes, appended to `out`.
void write_wav_header(const WavFormat& format, uint64_t data_size, MallocBuffer& out);

}  // namespace vantorel
