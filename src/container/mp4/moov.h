// The movie box: one ParsedTrack per 'trak' (its samples laid out from the
// sample table and mapped through the edit list, its codec and protection),
// and the per-track fragment defaults of 'mvex'.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/shared_bytes.h"
#include "container/mp4/cenc.h"
#include "container/mp4/edit_list.h"
#include "container/mp4/mp4_track_info.h"
#include "container/mp4/track_defaults.h"

namespace vantorel {

struct ParsedTrack {
  EditedTrack samples;  // as the edit list presents them
  std::optional<TrackEncryption> encryption;
  // Per-sample protection records of a non-fragmented protected track
  // ('senc' inside 'stbl'), by sample table index.
  std::vector<SampleEncryptionInfo> sample_encryption;
  SharedBytes codec_config;
  uint32_t timescale = 1000;  // never 0
  uint32_t track_ID = 0;      // as stored in 'tkhd'
  uint32_t track_id = 0;      // track_ID minus 1 (0 stays 0)
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t sample_rate = 0;  // audio, as the sample entry states it; 0 when unknown
  uint16_t channels = 0;     // likewise
  Mp4CodecKind codec = Mp4CodecKind::H264;

  Mp4TrackInfo info() const;
};

// The most tracks a movie yields. A movie box may be hundreds of megabytes
// of a few hundred bytes per track; the 'trak' boxes after these many
// tracks are passed over, and their samples are never delivered.
inline constexpr std::size_t kMaxMovieTracks = 1024;

struct ParsedMovie {
  std::vector<ParsedTrack> tracks;                       // in 'trak' order, kMaxMovieTracks at most
  std::vector<TrackFragmentDefaults> fragment_defaults;  // from 'mvex'/'trex'
};

// `payload` is the moov payload. Missing or inconsistent boxes leave
// defaults; a child smaller than its header in the moov, trak, mdia or stbl
// walks is a fault.
ParsedMovie parse_moov(std::span<const uint8_t> payload);

}  // namespace vantorel
