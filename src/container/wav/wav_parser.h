// The WAV parser: a whole RIFF/WAVE file in one span becomes its sample
// layout and its sample bytes. Only integer PCM (tag 1) and IEEE float
// (tag 3) are read; WAVE_FORMAT_EXTENSIBLE and compressed tags are refused.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "common/packet.h"
#include "common/shared_bytes.h"
#include "common/stream_info.h"
#include "container/wav/wav_error.h"
#include "container/wav/wav_format.h"

namespace vantorel {

struct WavFile {
  WavFormat format;
  SharedBytes data;  // empty when the file has no "data" chunk
};

// Walks the chunks after the 12-byte RIFF header. A chunk whose size runs
// past the input is cut at its end; a later "fmt " or "data" chunk replaces
// an earlier one. The first "fmt " chunk that cannot be read (too short, an
// unknown tag, sample rate 0) ends the walk with its error.
std::expected<WavFile, WavError> parse_wav(std::span<const uint8_t> bytes);

// The file as one PCM stream (track 0, time base 1 / sample rate) and one
// packet that holds all sample bytes, pts 0, duration in sample frames.
struct WavStream {
  StreamInfo info;
  Packet packet;
};

std::expected<WavStream, WavError> parse_wav_stream(std::span<const uint8_t> bytes);

}  // namespace vantorel
