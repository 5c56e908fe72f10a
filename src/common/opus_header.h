// The Opus identification header. Ogg and WebM carry it as an "OpusHead"
// packet (magic, version, little-endian fields); MP4 carries the same fields
// as a "dOps" box payload (version 0, big-endian fields, no magic).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "common/byte_writer.h"

namespace vantorel {

// Opus always decodes at 48 kHz, whatever rate its input had.
inline constexpr uint32_t kOpusDecodeRate = 48000;

struct OpusHeader {
  uint8_t channels = 0;
  uint16_t pre_skip = 0;    // samples at 48 kHz
  uint32_t input_rate = 0;  // the encoder's input rate, for information only
  uint16_t gain = 0;        // output gain in Q7.8 dB, as the bits are stored
  uint8_t family = 0;       // channel mapping family
  // Stream count, coupled count and one mapping byte per channel; empty for
  // family 0. It points into the bytes the header was parsed from.
  std::span<const uint8_t> mapping_table;
};

// An Ogg/WebM "OpusHead": the magic, a version of major version 0, the
// fields. Bytes after the mapping table are ignored. Nothing when the magic
// or version is wrong, the fields are cut short, there are no channels,
// family 0 claims more than two channels, or another family lacks its full
// mapping table.
std::optional<OpusHeader> parse_opus_head(std::span<const uint8_t> bytes);

// A "dOps" payload: version 0, the fields, and exactly as long as its family
// says. Nothing on the same faults as parse_opus_head, or on any other
// version or length.
std::optional<OpusHeader> parse_dops(std::span<const uint8_t> bytes);

// Writes `header` as a "dOps" payload (the box header is the caller's). The
// mapping table must be as its family requires.
void write_dops(ByteWriter& w, const OpusHeader& header);

// Writes `header` as an Ogg/WebM "OpusHead" packet (version 1). The mapping
// table must be as its family requires.
void write_opus_head(ByteWriter& w, const OpusHeader& header);

}  // namespace vantorel
