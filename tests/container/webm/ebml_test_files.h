// Hand-built EBML for the WebM reader's tests: elements with sizes of any
// length (also unknown, also lying about their body), and the Matroska
// pieces a stream is made of.
#pragma once

#include <bit>
#include <cstdint>
#include <string_view>
#include <vector>

#include "support/mp4_boxes.h"  // Bytes, cat
#include "container/webm/ebml_ids.h"

namespace vantorel::test {

inline Bytes ebml_id_bytes(uint32_t id) {
  Bytes out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if ((id >> shift) != 0 || shift == 0) out.push_back(uint8_t(id >> shift));
  }
  return out;
}

// A size as `length` bytes (0: the shortest that is not all ones).
inline Bytes ebml_size_bytes(uint64_t size, int length = 0) {
  if (length == 0) {
    length = 1;
    while (length < 8 && size >= (uint64_t{1} << (7 * length)) - 1) ++length;
  }
  Bytes out(static_cast<std::size_t>(length));
  for (int i = length - 1; i >= 0; --i, size >>= 8) out[std::size_t(i)] = uint8_t(size);
  out[0] |= uint8_t(0x80 >> (length - 1));
  return out;
}

// The unknown size: every value bit set.
inline Bytes ebml_unknown_size(int length = 1) {
  return ebml_size_bytes((uint64_t{1} << (7 * length)) - 1, length);
}

// An element declaring `declared` bytes of body, followed by `body` (which
// may be shorter: the rest is expected to follow).
inline Bytes element_declaring(uint32_t id, uint64_t declared, const Bytes& body = {},
                               int size_length = 0) {
  return cat({ebml_id_bytes(id), ebml_size_bytes(declared, size_length), body});
}

inline Bytes element(uint32_t id, const Bytes& body, int size_length = 0) {
  return element_declaring(id, body.size(), body, size_length);
}

inline Bytes unknown_size_element(uint32_t id, const Bytes& body) {
  return cat({ebml_id_bytes(id), ebml_unknown_size(), body});
}

// An unsigned leaf in `length` bytes (0: the fewest, at least one).
inline Bytes uint_element(uint32_t id, uint64_t value, int length = 0) {
  if (length == 0) {
    length = 1;
    while (length < 8 && (value >> (8 * length)) != 0) ++length;
  }
  Bytes body(static_cast<std::size_t>(length));
  for (int i = length - 1; i >= 0; --i, value >>= 8) body[std::size_t(i)] = uint8_t(value);
  return element(id, body);
}

inline Bytes float4_element(uint32_t id, float value) {
  const auto bits = std::bit_cast<uint32_t>(value);
  return element(id, {uint8_t(bits >> 24), uint8_t(bits >> 16), uint8_t(bits >> 8), uint8_t(bits)});
}

inline Bytes float8_element(uint32_t id, double value) {
  Bytes body;
  put64(body, std::bit_cast<uint64_t>(value));
  return element(id, body);
}

inline Bytes text_element(uint32_t id, std::string_view text) {
  return element(id, Bytes(text.begin(), text.end()));
}

inline Bytes ebml_header() {
  return element(ebml_id::kEbml, text_element(ebml_id::kDocType, "webm"));
}

// A block's data: the track number (one byte up to 126), the relative
// timecode, the flags, then `rest` (lacing header and frames).
inline Bytes block_data(uint64_t track, int16_t timecode, uint8_t flags, const Bytes& rest) {
  Bytes out = ebml_size_bytes(track);
  put16(out, uint16_t(timecode));
  out.push_back(flags);
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

inline Bytes simple_block(uint64_t track, int16_t timecode, bool key, const Bytes& payload) {
  return element(ebml_id::kSimpleBlock, block_data(track, timecode, key ? 0x80 : 0, payload));
}

inline Bytes cluster(uint64_t timecode, const Bytes& body) {
  return element(ebml_id::kCluster, cat({uint_element(ebml_id::kTimecode, timecode), body}));
}

// A TrackEntry with its number, CodecID and type (0: no TrackType element),
// then `more` children.
inline Bytes track_entry(uint64_t number, std::string_view codec, uint64_t type,
                         const Bytes& more = {}) {
  Bytes body =
      cat({uint_element(ebml_id::kTrackNumber, number), text_element(ebml_id::kCodecId, codec)});
  if (type != 0) body = cat({body, uint_element(ebml_id::kTrackType, type)});
  return element(ebml_id::kTrackEntry, cat({body, more}));
}

inline Bytes video_settings(uint32_t width, uint32_t height) {
  return element(ebml_id::kVideo, cat({uint_element(ebml_id::kPixelWidth, width),
                                       uint_element(ebml_id::kPixelHeight, height)}));
}

inline Bytes audio_settings(double frequency, uint32_t channels) {
  return element(ebml_id::kAudio, cat({float8_element(ebml_id::kSamplingFrequency, frequency),
                                       uint_element(ebml_id::kChannels, channels)}));
}

// A VP9 video track 1 and an Opus audio track 2 with a CodecPrivate.
inline Bytes two_tracks() {
  return element(ebml_id::kTracks,
                 cat({track_entry(1, "V_VP9", 1, video_settings(320, 240)),
                      track_entry(2, "A_OPUS", 2,
                                  cat({audio_settings(48000.0, 2),
                                       element(ebml_id::kCodecPrivate, {'O', 'p', 'u', 's'})}))}));
}

}  // namespace vantorel::test
