// Edit lists: the elst box, and laying a track's samples out on the movie
// timeline through it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "container/mp4/sample_budget.h"
#include "container/mp4/sample_table.h"

namespace vantorel {

struct EditListEntry {
  uint64_t segment_duration = 0;  // movie timescale units
  int64_t media_time = 0;         // negative: an empty edit (nothing presented)

  bool operator==(const EditListEntry&) const = default;
};

// The entries of an elst box (`payload` is what follows its header): as many
// as its count names and its payload holds whole.
std::vector<EditListEntry> parse_elst(std::span<const uint8_t> payload);

// The samples as the edit list presents them, decode times moved onto the
// movie timeline. Each edit delivers the samples it needs from the sync sample
// the decoder has to start at; samples delivered only so that others decode
// (or that fall after the edit) are marked outside_edit. The first edit that
// delivers samples starts from sample 0, so that samples before its media time
// (encoder priming) reach the caller marked instead of being lost. Every
// delivered sample is taken from `budget`; once it runs out nothing more is
// delivered. Without timescales, edits or any edit that delivers samples, the
// samples come back as they are.
std::vector<Mp4Sample> apply_edit_list(std::span<const Mp4Sample> samples,
                                       std::span<const EditListEntry> edits,
                                       uint32_t media_timescale, uint32_t movie_timescale,
                                       SampleBudget& budget);

}  // namespace vantorel
