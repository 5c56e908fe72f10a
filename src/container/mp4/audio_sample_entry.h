// The sample entry of an audio track in the movie header: "mp4a" with its
// "esds" for AAC, "Opus" with its "dOps" for Opus.
#pragma once

#include <cstdint>

#include "container/mp4/box_writer.h"
#include "container/mp4/mp4_track_info.h"

namespace vantorel {

// Writes the entry for `track`, which must be an AAC or Opus track with a
// configuration of at most kMaxMp4CodecConfig bytes. An AAC configuration
// is written as given, or built from the track's rate and channel count
// when there is none; the entry's own fields come from it where it states
// them, else from the track, with `timescale` (the track's media timescale)
// as the rate of last resort. An Opus configuration ("OpusHead" or "dOps")
// is written as a "dOps"; one that is missing or cannot be read is replaced
// by a plain mono or stereo header.
void write_audio_sample_entry(BoxWriter& bw, const Mp4TrackInfo& track, uint32_t timescale);

}  // namespace vantorel
