// The picture size a video track's decoder configuration record states:
// the first sequence parameter set of an "avcC" or "hvcC" payload, read with
// the decoders' SPS parsers for any profile, cropping or conformance window
// applied. The MP4 muxer takes it for tracks whose caller gave no size.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "container/mp4/mp4_track_info.h"

namespace vantorel {

struct PictureSize {
  uint32_t width = 0;
  uint32_t height = 0;

  bool operator==(const PictureSize&) const = default;
};

// The size the record of a track of `kind` states: H.264 reads the first
// SPS of an "avcC", HEVC the first unit of the first SPS array of an "hvcC".
// Nothing for other kinds, a record cut short or without an SPS, or an SPS
// that does not parse or whose cropping leaves no picture.
std::optional<PictureSize> record_picture_size(Mp4CodecKind kind, std::span<const uint8_t> record);

}  // namespace vantorel
