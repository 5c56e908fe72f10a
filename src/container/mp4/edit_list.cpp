#include "container/mp4/edit_list.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <optional>

#include "common/byte_reader.h"
#include "common/checked_math.h"

namespace vantorel {
namespace {

int64_t saturating_sub(int64_t a, int64_t b) {
  int64_t out;
  if (!__builtin_sub_overflow(a, b, &out)) return out;
  return b > 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

int64_t presentation_time(const Mp4Sample& s) {
  return saturating_add<int64_t>(s.dts, s.composition_offset);
}

// A segment duration in movie units converted to media units, truncated; the
// product is formed in 128 bits and the low 64 bits of the quotient are kept.
int64_t to_media_units(uint64_t duration, uint32_t media_timescale, uint32_t movie_timescale) {
  const unsigned __int128 scaled =
      static_cast<unsigned __int128>(duration) * media_timescale / movie_timescale;
  return static_cast<int64_t>(static_cast<uint64_t>(scaled));
}

// What every edit looks up in the samples, prepared once so that each edit
// costs a binary search rather than a pass over the track.
class EditLookup {
 public:
  explicit EditLookup(std::span<const Mp4Sample> samples) {
    latest_pts_.reserve(samples.size());
    last_sync_.reserve(samples.size());
    int64_t latest = std::numeric_limits<int64_t>::min();
    std::size_t sync = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      latest = std::max(latest, presentation_time(samples[i]));
      latest_pts_.push_back(latest);
      if (samples[i].sync) sync = i;
      last_sync_.push_back(sync);
    }
  }

  // The first sample in decode order presented at `time` or later; 0 when
  // none is. The running maximum first reaches `time` exactly at that sample.
  std::size_t first_presented_from(int64_t time) const {
    const auto it = std::lower_bound(latest_pts_.begin(), latest_pts_.end(), time);
    return it == latest_pts_.end() ? 0 : std::size_t(it - latest_pts_.begin());
  }

  // The nearest sync sample among k, k-1, ..., 1; 0 when there is none.
  std::size_t sync_at_or_before(std::size_t k) const { return last_sync_[k]; }

 private:
  std::vector<int64_t> latest_pts_;     // running maximum of the presentation times
  std::vector<std::size_t> last_sync_;  // per sample: the last sync sample up to it, 0 if none
};

// Appends the samples one edit presents: media time [media_time, end), laid
// on the movie timeline at `start`. False once the budget has run out.
bool append_edit(std::span<const Mp4Sample> samples, const EditLookup& lookup, int64_t media_time,
                 int64_t duration, int64_t start, std::vector<Mp4Sample>& out,
                 SampleBudget& budget) {
  const int64_t end = saturating_add(media_time, duration);
  // The first edit that delivers anything starts at sample 0: samples before
  // its media time (encoder priming, say) reach the caller marked instead of
  // being lost. Later edits start at the sync sample decoding needs.
  const std::size_t from =
      out.empty() ? 0 : lookup.sync_at_or_before(lookup.first_presented_from(media_time));
  for (std::size_t i = from; i < samples.size(); ++i) {
    if (!budget.take(1)) return false;
    const int64_t pts = presentation_time(samples[i]);
    Mp4Sample& copy = out.emplace_back(samples[i]);
    copy.dts = saturating_add(saturating_sub(copy.dts, media_time), start);
    // Only a sample that lies wholly before the edit is outside it: an audio
    // frame that the edit starts inside (Opus pre-skip) still carries sound.
    const int64_t sample_end = saturating_add<int64_t>(pts, samples[i].duration);
    const bool before = samples[i].duration == 0 ? pts < media_time : sample_end <= media_time;
    copy.outside_edit = before || pts >= end;
    if (copy.sync && pts > end) break;  // decoding can restart here: the edit is over
  }
  return true;
}

}  // namespace

std::vector<EditListEntry> parse_elst(std::span<const uint8_t> payload) {
  constexpr std::size_t kEntriesStart = 8;  // version, flags, entry count
  if (payload.size() < kEntriesStart) return {};
  const bool wide = payload[0] == 1;
  const std::size_t entry_size = wide ? 20 : 12;
  const std::size_t count = std::size_t(std::min<uint64_t>(
      load_be32(payload.data() + 4), (payload.size() - kEntriesStart) / entry_size));
  std::vector<EditListEntry> entries;
  entries.reserve(count);  // bounded by the payload
  for (std::size_t i = 0; i < count; ++i) {
    const uint8_t* p = payload.data() + kEntriesStart + i * entry_size;
    if (wide) {
      entries.push_back({load_be64(p), static_cast<int64_t>(load_be64(p + 8))});
    } else {
      entries.push_back({load_be32(p), static_cast<int32_t>(load_be32(p + 4))});
    }
  }
  return entries;
}

std::vector<Mp4Sample> apply_edit_list(std::span<const Mp4Sample> samples,
                                       std::span<const EditListEntry> edits,
                                       uint32_t media_timescale, uint32_t movie_timescale,
                                       SampleBudget& budget) {
  const auto unchanged = [samples] {
    return std::vector<Mp4Sample>(samples.begin(), samples.end());
  };
  if (samples.empty() || media_timescale == 0 || movie_timescale == 0 || edits.empty()) {
    return unchanged();
  }
  std::optional<EditLookup> lookup;  // built when the first edit presents media
  std::vector<Mp4Sample> out;
  int64_t laid_out = 0;  // movie timeline covered so far, media units
  for (const EditListEntry& edit : edits) {
    const int64_t duration =
        to_media_units(edit.segment_duration, media_timescale, movie_timescale);
    if (edit.media_time >= 0) {
      if (!lookup) lookup.emplace(samples);
      if (!append_edit(samples, *lookup, edit.media_time, duration, laid_out, out, budget)) break;
    }
    laid_out = saturating_add(laid_out, duration);
  }
  if (out.empty()) return unchanged();  // no edit presented any media
  return out;
}

}  // namespace vantorel
