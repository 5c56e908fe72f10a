// Edit lists: the elst box, and laying a track's samples out on the movie
// timeline through it.
//
// An edit list may present the same samples many times over, so the
// presented samples are not stored: EditedTrack keeps, per edit, which run of
// the sample table it presents and how it re-times it, and a Reader makes
// the samples one at a time as they are handed out.
#pragma once

#include <cstdint>
#include <memory>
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

// The samples of one track as its edit list presents them, in presentation
// order. Each edit presents the samples it needs from the sync sample the
// decoder has to start at; samples presented only so that others decode (or
// that fall after the edit) are marked outside_edit. The first edit that
// presents samples starts from sample 0, so that samples before its media
// time (encoder priming) reach the caller marked instead of being lost.
// Decode times move onto the movie timeline. Every presented sample is taken
// from the budget when the track is made; once it runs out nothing more is
// presented. Without timescales, edits or any edit that presents samples,
// the samples are presented as they are.
class EditedTrack {
 public:
  EditedTrack();  // no samples
  // The samples of `table` as they are.
  explicit EditedTrack(SampleTable table);
  EditedTrack(SampleTable table, std::span<const EditListEntry> edits, uint32_t media_timescale,
              uint32_t movie_timescale, SampleBudget& budget);

  // How many samples are presented.
  uint64_t size() const { return state_->size; }
  bool empty() const { return state_->size == 0; }
  const SampleTable& table() const { return state_->table; }
  // Every presented sample, in order.
  std::vector<Mp4Sample> expand() const;

  class Reader;

 private:
  struct Segment {
    uint32_t from = 0;   // first sample of the table presented
    uint32_t count = 0;  // samples presented from there on
    bool retimed = false;
    int64_t media_time = 0;
    int64_t end = 0;    // media time where the edit ends
    int64_t start = 0;  // where the edit lies on the movie timeline, media units
  };
  // A cursor saved every kCheckpointSpacing samples, with the latest
  // presentation time of the samples before it.
  struct Checkpoint {
    SampleCursor cursor;
    int64_t latest_before;
  };
  struct State {
    SampleTable table;
    std::vector<Segment> segments;
    std::vector<Checkpoint> checkpoints;  // made only when an edit must find its start
    uint64_t size = 0;
    bool ascending = true;  // file offsets never decrease in presentation order
    uint64_t lowest_offset = UINT64_MAX;
    uint64_t last_offset = 0;  // of the last sample counted

    // Moves `cursor` to sample `index`.
    void seek(SampleCursor& cursor, uint32_t index) const;
    void make_checkpoints();
    // The first sample in decode order presented at `time` or later; 0 when
    // none is.
    uint32_t first_presented_from(int64_t time) const;
    // Counts the samples one edit presents from `segment.from`, at most
    // `most`, and notes their offsets.
    uint32_t count_presented(const Segment& segment, uint64_t most);
  };
  static constexpr uint32_t kCheckpointSpacing = 256;

  std::shared_ptr<const State> state_;
};

// Makes the presented samples one at a time. It shares the track's state,
// so it stays valid when the EditedTrack moves or goes.
class EditedTrack::Reader {
 public:
  explicit Reader(const EditedTrack& track);

  bool done() const { return segment_ >= state_->segments.size(); }
  // The sample now presented; only while !done().
  const Mp4Sample& sample() const { return sample_; }
  void next();
  // No sample still to be presented (this one included) lies before this
  // file offset.
  uint64_t lowest_offset_ahead() const;

 private:
  void enter_segment();
  void present();

  std::shared_ptr<const State> state_;
  std::size_t segment_ = 0;
  uint32_t left_ = 0;  // samples of the segment still to present, this one included
  SampleCursor cursor_;
  Mp4Sample sample_;
};

// Every sample as the edit list presents it (an EditedTrack of the listed
// samples, expanded).
std::vector<Mp4Sample> apply_edit_list(std::span<const Mp4Sample> samples,
                                       std::span<const EditListEntry> edits,
                                       uint32_t media_timescale, uint32_t movie_timescale,
                                       SampleBudget& budget);

}  // namespace vantorel
