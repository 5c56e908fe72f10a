// Movie fragments: the samples a 'moof' box describes, one track fragment
// ('traf') after another. Each track fragment stands on its own: its header
// ('tfhd') names the track and overrides the track's defaults, its 'tfdt'
// gives its base decode time, its runs ('trun') list the samples and its
// 'senc' carries their encryption records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "container/mp4/cenc.h"
#include "container/mp4/track_defaults.h"

namespace vantorel {

// What the demuxer knows about each track when a fragment arrives;
// defaults.track_ID identifies the track.
struct FragmentTrackSetup {
  TrackFragmentDefaults defaults;
  uint8_t per_sample_iv_size = 0;
};

struct FragmentSample {
  // The track fragment's base decode time plus the durations of its earlier
  // samples (saturating).
  uint64_t dts = 0;
  uint32_t duration = 0;
  uint32_t size = 0;
  int32_t composition_offset = 0;
  bool keyframe = false;
  // The track fragment header's track_ID minus 1 (0 stays 0).
  uint32_t track_id = 0;
  // The record of the same index in this track fragment's own 'senc'.
  std::optional<SampleEncryptionInfo> encryption;
};

struct ParsedFragment {
  std::vector<FragmentSample> samples;  // in traf order, then trun order
};

// At most this many samples are taken from one moof; the rest are dropped.
inline constexpr std::size_t kMaxFragmentSamples = 1u << 18;

// Reads a moof payload (the bytes after its box header), taking at most
// `max_samples` samples (and never more than kMaxFragmentSamples). A child
// box smaller than its own header (of the moof, or a tfhd/tfdt/trun/senc of
// a traf) is a fault.
ParsedFragment parse_moof(std::span<const uint8_t> payload,
                          std::span<const FragmentTrackSetup> tracks,
                          std::size_t max_samples = kMaxFragmentSamples);

}  // namespace vantorel
