/*
 * Reads a whole RIFF/WAVE file held in memory. parse_wav checks the 12-byte header, walks the
 * chunks that follow, decodes each "fmt " chunk through read_fmt and keeps the last "data" chunk,
 * copying its bytes only once the walk is done. parse_wav_stream runs parse_wav and presents the
 * result as one audio stream whose single packet takes over those copied bytes.
 */
#include "container/wav/wav_parser.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "common/byte_reader.h"
#include "common/checked_math.h"
#include "common/codec.h"

namespace vantorel {
namespace {

// "RIFF", the 4-byte RIFF size, then "WAVE"; the RIFF size field is never read, and the chunk walk
// is bounded by the span alone.
constexpr std::size_t kRiffHeaderSize = 12;
constexpr std::size_t kChunkHeaderSize = 8;
constexpr std::size_t kFmtMinSize = 16;

// Precondition: at + 4 <= bytes.size(); parse_wav checks the length before every call (the header
// size test, then range_fits in the loop).
bool has_id(std::span<const uint8_t> bytes, std::size_t at, const char (&id)[5]) {
  return std::memcmp(bytes.data() + at, id, 4) == 0;
}

std::expected<WavFormat, WavError> read_fmt(std::span<const uint8_t> body) {
  if (body.size() < kFmtMinSize) return std::unexpected(WavError{WavErrorKind::ShortFormat});
  const uint16_t tag = load_le16(body.data());
  if (tag != kWavTagPcm && tag != kWavTagFloat) {
    return std::unexpected(WavError{WavErrorKind::UnsupportedFormatTag, tag});
  }
  // Channels sit at offset 2, the sample rate at 4 and bits per sample at 14; the byte rate and
  // block align at 8 to 13 are skipped, since block align is recomputed from channels and bits.
  WavFormat format{.sample_rate = load_le32(body.data() + 4),
                   .channels = load_le16(body.data() + 2),
                   .bits_per_sample = load_le16(body.data() + 14),
                   .is_float = tag == kWavTagFloat};
  if (format.sample_rate == 0) return std::unexpected(WavError{WavErrorKind::ZeroSampleRate});
  return format;
}

}  // namespace

std::expected<WavFile, WavError> parse_wav(std::span<const uint8_t> bytes) {
  if (bytes.size() < kRiffHeaderSize || !has_id(bytes, 0, "RIFF") || !has_id(bytes, 8, "WAVE")) {
    return std::unexpected(WavError{WavErrorKind::NotWave});
  }
  std::optional<WavFormat> format;
  std::span<const uint8_t> data;  // the last "data" chunk, copied once at the end
  // Each step moves at least one chunk header forward, so the walk ends.
  for (std::size_t at = kRiffHeaderSize; range_fits(at, kChunkHeaderSize, bytes.size());) {
    const uint32_t declared = load_le32(bytes.data() + at + 4);
    const std::size_t start = at + kChunkHeaderSize;
    // A chunk is cut at the input's end, e.g. a chunk at 12 declaring 100 bytes in a 60-byte
    // input: start 20, end min(120, 60) = 60, body 40 bytes.
    const std::size_t end = std::min(saturating_add<std::size_t>(start, declared), bytes.size());
    const auto body = bytes.subspan(start, end - start);
    if (has_id(bytes, at, "fmt ")) {
      auto read = read_fmt(body);
      if (!read) return std::unexpected(read.error());
      format = *read;
    } else if (has_id(bytes, at, "data")) {
      data = body;
    }
    // The pad byte follows the declared size, not the cut one: declared 5 at 12 gives end 25 and
    // next at 26. The saturating add may put `at` past the end, which range_fits then rejects.
    at = saturating_add<std::size_t>(end, declared & 1);
  }
  if (!format) return std::unexpected(WavError{WavErrorKind::NoFormat});
  return WavFile{.format = *format, .data = SharedBytes::copy_of(data)};
}

std::expected<WavStream, WavError> parse_wav_stream(std::span<const uint8_t> bytes) {
  auto file = parse_wav(bytes);
  if (!file) return std::unexpected(file.error());
  const WavFormat& format = file->format;
  WavStream out;
  // The sample rate is both the rate and the time-base denominator, so one tick is one sample
  // frame; read_fmt has already refused rate 0.
  out.info = StreamInfo::audio(Codec::Pcm, 0, TimeBase{1, format.sample_rate}, format.sample_rate,
                               format.channels);
  const uint32_t frame_bytes =
      std::max<uint32_t>(wav_block_align(format.channels, format.bits_per_sample), 1);
  out.packet.duration = static_cast<int64_t>(file->data.size() / frame_bytes);
  out.packet.payload = std::move(file->data);
  out.packet.keyframe = true;
  return out;
}

}  // namespace vantorel
