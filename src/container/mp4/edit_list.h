// Edit lists: the elst box, and laying a track's samples out on the movie
// timeline through it.
//
// An edit list may present the same samples many times over, so the
// presented samples are not stored: EditedTrack keeps, per edit, which run of
// the sample table it presents and how it re-times it, and a Reader makes
// the samples one at a time as they are handed out. What a reader still has
// to present lies in the file from a known offset on (see
// Reader::lowest_offset_ahead), which moves forward as samples are handed
// out, so that a demuxer can let go of the input behind it.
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

// The entries of an edit list, read in place from an elst box's payload
// (what follows its header) or taken from a list. It refers to the bytes or
// the list, which must outlive it.
class EditList {
 public:
  EditList() = default;
  EditList(std::span<const EditListEntry> entries) : entries_(entries), count_(entries.size()) {}
  EditList(const std::vector<EditListEntry>& entries)
      : EditList(std::span<const EditListEntry>(entries)) {}
  // As many entries as the box's count names and its payload holds whole.
  static EditList of_box(std::span<const uint8_t> payload);

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  EditListEntry operator[](std::size_t i) const;

 private:
  std::span<const EditListEntry> entries_;
  std::span<const uint8_t> box_entries_;  // read when entries_ is empty
  std::size_t entry_size_ = 0;
  std::size_t count_ = 0;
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
  EditedTrack(SampleTable table, const EditList& edits, uint32_t media_timescale,
              uint32_t movie_timescale, SampleBudget& budget);

  // How many samples are presented.
  uint64_t size() const { return state_->size; }
  bool empty() const { return state_->size == 0; }
  const SampleTable& table() const { return state_->table; }
  // Every presented sample, in order.
  std::vector<Mp4Sample> expand() const;

  class Reader;

 private:
  // The run of table samples one edit presents, and how it re-times them.
  struct Segment {
    uint32_t from = 0;   // first sample of the table presented
    uint32_t count = 0;  // samples presented from there on (at least one)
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
  // Where the presented samples lie in the file. The presented samples are
  // cut into blocks of at most kBlockLength, none across two segments; per
  // block, the lowest file offset of the samples from that block on to the
  // end of the track, and whether the offsets within it never go back.
  struct Layout {
    std::vector<uint64_t> lowest_from;
    std::vector<bool> ascending;
    uint32_t in_block = 0;  // samples counted in the last block
    uint64_t last_offset = 0;

    // Notes the next presented sample; `starts_segment` when it is its
    // segment's first.
    void count(uint64_t offset, bool starts_segment);
    // Turns each block's lowest offset into the lowest from it on.
    void finish();
  };
  struct State {
    SampleTable table;
    std::vector<Segment> segments;
    std::vector<Checkpoint> checkpoints;  // made only when an edit must find its start
    Layout layout;
    uint64_t size = 0;
    bool retimed = false;  // laid out by an edit list

    // Moves `cursor` to sample `index`.
    void seek(SampleCursor& cursor, uint32_t index) const;
    void make_checkpoints();
    // The first sample in decode order presented at `time` or later; 0 when
    // none is.
    uint32_t first_presented_from(int64_t time) const;
    // Counts the samples one edit presents from `segment.from`, at most
    // `most`, and lays them out.
    uint32_t count_presented(const Segment& segment, uint64_t most);
  };
  static constexpr uint32_t kCheckpointSpacing = 256;
  static constexpr uint32_t kBlockLength = 256;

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
  // A reader of the same track at its first sample.
  Reader rewound() const;
  // The lowest file offset of the samples still to be presented, this one
  // included (UINT64_MAX when none is left).
  uint64_t lowest_offset_ahead() const;

 private:
  explicit Reader(std::shared_ptr<const State> state);
  void enter_segment();
  void present();
  // Samples of the segment presented before this one.
  uint32_t position() const { return state_->segments[segment_].count - left_; }
  // The lowest offset from this sample to the end of its block.
  uint64_t lowest_in_block() const;

  std::shared_ptr<const State> state_;
  std::size_t segment_ = 0;
  uint32_t left_ = 0;  // samples of the segment still to present, this one included
  std::size_t block_ = 0;
  uint32_t in_block_ = 0;  // samples of the block presented before this one
  SampleCursor cursor_;
  Mp4Sample sample_;
  // lowest_in_block() of a block whose offsets go back: the lowest offset
  // and the position of its sample, valid until the reader passes it.
  mutable bool scanned_ = false;
  mutable uint64_t scanned_lowest_ = 0;
  mutable uint32_t scanned_at_ = 0;
};

// Every sample as the edit list presents it (an EditedTrack of the listed
// samples, expanded).
std::vector<Mp4Sample> apply_edit_list(std::span<const Mp4Sample> samples, const EditList& edits,
                                       uint32_t media_timescale, uint32_t movie_timescale,
                                       SampleBudget& budget);

}  // namespace vantorel
