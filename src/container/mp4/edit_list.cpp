#include "container/mp4/edit_list.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <utility>

#include "common/byte_reader.h"
#include "common/checked_math.h"

namespace vantorel {
namespace {

// A segment duration in movie units converted to media units, truncated; the
// product is formed in 128 bits and the low 64 bits of the quotient are kept.
int64_t to_media_units(uint64_t duration, uint32_t media_timescale, uint32_t movie_timescale) {
  const unsigned __int128 scaled =
      static_cast<unsigned __int128>(duration) * media_timescale / movie_timescale;
  return static_cast<int64_t>(static_cast<uint64_t>(scaled));
}

}  // namespace

EditList EditList::of_box(std::span<const uint8_t> payload) {
  constexpr std::size_t kEntriesStart = 8;  // version, flags, entry count
  EditList list;
  if (payload.size() < kEntriesStart) return list;
  list.entry_size_ = payload[0] == 1 ? 20 : 12;
  list.count_ = std::size_t(std::min<uint64_t>(
      load_be32(payload.data() + 4), (payload.size() - kEntriesStart) / list.entry_size_));
  list.box_entries_ = payload.subspan(kEntriesStart, list.count_ * list.entry_size_);
  return list;
}

EditListEntry EditList::operator[](std::size_t i) const {
  if (!entries_.empty()) return entries_[i];
  const uint8_t* p = box_entries_.data() + i * entry_size_;
  if (entry_size_ == 20) return {load_be64(p), static_cast<int64_t>(load_be64(p + 8))};
  return {load_be32(p), static_cast<int32_t>(load_be32(p + 4))};
}

std::vector<EditListEntry> parse_elst(std::span<const uint8_t> payload) {
  const EditList list = EditList::of_box(payload);
  std::vector<EditListEntry> entries;
  entries.reserve(list.size());  // bounded by the payload
  for (std::size_t i = 0; i < list.size(); ++i) entries.push_back(list[i]);
  return entries;
}

void EditedTrack::Layout::count(uint64_t offset, bool starts_segment) {
  if (starts_segment || in_block == kBlockLength) {
    lowest_from.push_back(offset);
    ascending.push_back(true);
    in_block = 0;
  } else {
    lowest_from.back() = std::min(lowest_from.back(), offset);
    if (offset < last_offset) ascending.back() = false;
  }
  ++in_block;
  last_offset = offset;
}

void EditedTrack::Layout::finish() {
  for (std::size_t b = lowest_from.size(); b-- > 1;) {
    lowest_from[b - 1] = std::min(lowest_from[b - 1], lowest_from[b]);
  }
  if (lowest_from.capacity() > 2 * lowest_from.size() + 16) lowest_from.shrink_to_fit();
  ascending.shrink_to_fit();
}

void EditedTrack::State::seek(SampleCursor& cursor, uint32_t index) const {
  const bool near_ahead = index >= cursor.index() && index - cursor.index() < kCheckpointSpacing;
  if (!near_ahead) {
    cursor =
        checkpoints.empty() ? SampleCursor(table) : checkpoints[index / kCheckpointSpacing].cursor;
  }
  while (cursor.index() < index) cursor.next();
}

void EditedTrack::State::make_checkpoints() {
  checkpoints.reserve(table.size() / kCheckpointSpacing + 1);
  int64_t latest = std::numeric_limits<int64_t>::min();
  for (SampleCursor c(table); !c.done(); c.next()) {
    if (c.index() % kCheckpointSpacing == 0) checkpoints.push_back({c, latest});
    latest = std::max(latest, presentation_time(c.sample()));
  }
}

uint32_t EditedTrack::State::first_presented_from(int64_t time) const {
  // The latest presentation time so far only grows: the last checkpoint
  // before which nothing reached `time` starts the only stretch of samples
  // that can hold the answer, since the next checkpoint's samples before it
  // reached `time`.
  const auto after =
      std::partition_point(checkpoints.begin(), checkpoints.end(),
                           [time](const Checkpoint& c) { return c.latest_before < time; });
  if (after == checkpoints.begin()) return 0;
  for (SampleCursor c = (after - 1)->cursor; !c.done(); c.next()) {
    if (presentation_time(c.sample()) >= time) return c.index();
    if (after != checkpoints.end() && c.index() >= after->cursor.index()) break;
  }
  return 0;
}

uint32_t EditedTrack::State::count_presented(const Segment& segment, uint64_t most) {
  uint32_t count = 0;
  SampleCursor c(table);
  seek(c, segment.from);
  for (; !c.done() && count < most; c.next()) {
    const Mp4Sample& s = c.sample();
    layout.count(s.offset, count == 0);
    ++count;
    if (retimed && s.sync && presentation_time(s) > segment.end) break;
  }
  return count;
}

EditedTrack::EditedTrack() {
  static const auto empty = std::make_shared<const State>();
  state_ = empty;
}

EditedTrack::EditedTrack(SampleTable table) {
  auto state = std::make_shared<State>();
  state->table = std::move(table);
  if (!state->table.empty()) {
    const Segment all{.from = 0, .count = state->table.size()};
    state->size = state->count_presented(all, all.count);
    state->segments.push_back(all);
    state->layout.finish();
  }
  state_ = std::move(state);
}

EditedTrack::EditedTrack(SampleTable table, const EditList& edits, uint32_t media_timescale,
                         uint32_t movie_timescale, SampleBudget& budget) {
  if (table.empty() || media_timescale == 0 || movie_timescale == 0 || edits.empty()) {
    *this = EditedTrack(std::move(table));
    return;
  }
  auto state = std::make_shared<State>();
  state->table = std::move(table);
  state->retimed = true;
  const uint64_t room = budget.remaining();
  // Each edit that presents media presents at least one sample: room for
  // that many segments, each starting a block, is bounded by the edit list
  // and the budget alike.
  const auto most_segments = std::size_t(std::min<uint64_t>(edits.size(), room));
  state->segments.reserve(most_segments);
  state->layout.lowest_from.reserve(most_segments);
  state->layout.ascending.reserve(most_segments);
  uint64_t total = 0;
  int64_t laid_out = 0;  // movie timeline covered so far, media units
  for (std::size_t i = 0; i < edits.size(); ++i) {
    const EditListEntry edit = edits[i];
    const int64_t duration =
        to_media_units(edit.segment_duration, media_timescale, movie_timescale);
    if (edit.media_time >= 0) {
      if (total == room) break;  // the budget has run out
      Segment segment{.media_time = edit.media_time,
                      .end = saturating_add(edit.media_time, duration),
                      .start = laid_out};
      if (!state->segments.empty()) {
        if (state->checkpoints.empty()) state->make_checkpoints();
        segment.from = state->table.sync_at_or_before(state->first_presented_from(edit.media_time));
      }
      segment.count = state->count_presented(segment, room - total);
      total += segment.count;
      state->segments.push_back(segment);
    }
    laid_out = saturating_add(laid_out, duration);
  }
  if (total == 0) {  // no edit presented any media
    *this = EditedTrack(std::move(state->table));
    return;
  }
  budget.take(total);
  state->size = total;
  // Empty edits leave room unused: give it back when that is much.
  if (state->segments.capacity() > 2 * state->segments.size() + 16) {
    state->segments.shrink_to_fit();
  }
  state->layout.finish();
  state_ = std::move(state);
}

std::vector<Mp4Sample> EditedTrack::expand() const {
  std::vector<Mp4Sample> samples;
  samples.reserve(size());
  for (Reader r(*this); !r.done(); r.next()) samples.push_back(r.sample());
  return samples;
}

EditedTrack::Reader::Reader(const EditedTrack& track) : Reader(track.state_) {}

EditedTrack::Reader::Reader(std::shared_ptr<const State> state)
    : state_(std::move(state)), cursor_(state_->table) {
  if (!done()) enter_segment();
}

EditedTrack::Reader EditedTrack::Reader::rewound() const { return Reader(state_); }

void EditedTrack::Reader::enter_segment() {
  const Segment& segment = state_->segments[segment_];
  state_->seek(cursor_, segment.from);
  left_ = segment.count;
  present();
}

void EditedTrack::Reader::present() {
  const Segment& segment = state_->segments[segment_];
  sample_ = cursor_.sample();
  if (!state_->retimed) return;
  const int64_t pts = presentation_time(sample_);
  sample_.dts = saturating_add(saturating_sub(sample_.dts, segment.media_time), segment.start);
  // Only a sample that lies wholly before the edit is outside it: an audio
  // frame that the edit starts inside (Opus pre-skip) still carries sound.
  const int64_t sample_end = saturating_add<int64_t>(pts, sample_.duration);
  const bool before =
      sample_.duration == 0 ? pts < segment.media_time : sample_end <= segment.media_time;
  sample_.outside_edit = before || pts >= segment.end;
}

void EditedTrack::Reader::next() {
  if (--left_ > 0) {
    cursor_.next();
    if (++in_block_ == kBlockLength) {
      ++block_;
      in_block_ = 0;
      scanned_ = false;
    }
    present();
    return;
  }
  ++segment_;
  if (done()) return;
  ++block_;  // every segment starts a block
  in_block_ = 0;
  scanned_ = false;
  enter_segment();
}

uint64_t EditedTrack::Reader::lowest_in_block() const {
  if (state_->layout.ascending[block_]) return sample_.offset;
  const uint32_t at = position();
  if (!scanned_ || at > scanned_at_) {
    // The lowest offset from here to the block's end; it stays the answer
    // until the reader passes the sample it belongs to.
    const uint32_t block_end = std::min(left_, kBlockLength - in_block_) + at;
    scanned_lowest_ = UINT64_MAX;
    SampleCursor c = cursor_;
    for (uint32_t i = at; i < block_end; ++i, c.next()) {
      if (c.sample().offset < scanned_lowest_) {
        scanned_lowest_ = c.sample().offset;
        scanned_at_ = i;
      }
    }
    scanned_ = true;
  }
  return scanned_lowest_;
}

uint64_t EditedTrack::Reader::lowest_offset_ahead() const {
  if (done()) return UINT64_MAX;
  const std::vector<uint64_t>& lowest_from = state_->layout.lowest_from;
  const uint64_t after = block_ + 1 < lowest_from.size() ? lowest_from[block_ + 1] : UINT64_MAX;
  return std::min(lowest_in_block(), after);
}

std::vector<Mp4Sample> apply_edit_list(std::span<const Mp4Sample> samples, const EditList& edits,
                                       uint32_t media_timescale, uint32_t movie_timescale,
                                       SampleBudget& budget) {
  SampleTable table = SampleTable::listed({samples.begin(), samples.end()});
  return EditedTrack(std::move(table), edits, media_timescale, movie_timescale, budget).expand();
}

}  // namespace vantorel
