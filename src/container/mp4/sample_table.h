// The sample table of a non-fragmented MP4 track. The stbl box describes
// its samples in runs (durations, composition offsets, chunks of samples) and
// a few lists (chunk offsets, sizes, sync samples); SampleTable keeps those
// runs and lists as the file gives them, and SampleCursor expands them into
// one Mp4Sample at a time, in decode order. Nothing is held per sample that
// the file does not store per sample, so a few bytes claiming millions of
// samples cost a few bytes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "container/mp4/sample_budget.h"

namespace vantorel {

struct Mp4Sample {
  uint64_t offset = 0;  // absolute file position of the first byte
  int64_t dts = 0;      // decode time, media timescale units
  uint32_t size = 0;
  uint32_t duration = 0;
  int32_t composition_offset = 0;  // pts = dts + composition_offset (signed, saturating)
  uint32_t index = 0;  // position in the sample table (0-based), kept through the edit list;
                       // used to find the sample's encryption record
  bool sync = false;
  bool outside_edit = false;  // set only by the edit list

  bool operator==(const Mp4Sample&) const = default;
};

// The presentation time of a sample: decode time plus composition offset,
// saturating.
int64_t presentation_time(const Mp4Sample& s);

class SampleTable {
 public:
  SampleTable() = default;  // no samples

  // Reads the children of an stbl box (`payload` is what follows the stbl
  // header). A table that cannot describe every sample the size table counts
  // has no samples, and so does one the budget has no room for. A child box
  // smaller than its own header raises a fault.
  static SampleTable read(std::span<const uint8_t> payload, SampleBudget& budget);
  // A table of samples given one by one, in decode order.
  static SampleTable listed(std::vector<Mp4Sample> samples);

  uint32_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // The nearest sync sample among k, k - 1, ..., 1 (k < size()); 0 when none
  // of them is one.
  uint32_t sync_at_or_before(uint32_t k) const;
  // Every sample, in decode order.
  std::vector<Mp4Sample> expand() const;

  // A run of consecutive samples that share one value.
  struct Run {
    uint32_t count;
    uint32_t value;
  };

 private:
  friend class SampleCursor;

  // Chunks [first, end) of `per_chunk` samples each; only runs that hold at
  // least one chunk are kept.
  struct ChunkSpan {
    uint64_t first;
    uint64_t end;
    uint32_t per_chunk;
  };

  uint32_t count_ = 0;
  std::vector<Run> durations_;
  std::vector<Run> composition_;  // values already signed; empty: every offset is 0
  std::vector<ChunkSpan> chunks_;
  std::vector<uint64_t> chunk_offsets_;
  uint32_t constant_size_ = 0;
  std::vector<uint32_t> sizes_;         // one per sample when there is no constant size
  bool sync_seen_ = false;              // false: every sample is a sync sample
  std::vector<uint32_t> sync_numbers_;  // 1-based, ascending, without repeats
  std::vector<Mp4Sample> listed_;       // a listed table's samples
};

// Walks a SampleTable in decode order, one sample at a time. It refers to
// the table, which must outlive it.
class SampleCursor {
 public:
  explicit SampleCursor(const SampleTable& table);  // at the first sample

  bool done() const { return index_ >= table_->count_; }
  uint32_t index() const { return index_; }
  // The sample at index(); only while !done().
  const Mp4Sample& sample() const { return sample_; }
  void next();

 private:
  void load_chunk();

  const SampleTable* table_;
  Mp4Sample sample_;
  uint32_t index_ = 0;
  std::size_t duration_run_ = 0;
  uint32_t duration_left_ = 0;
  std::size_t composition_run_ = 0;
  uint32_t composition_left_ = 0;
  uint64_t decode_time_ = 0;
  std::size_t chunk_run_ = 0;
  uint64_t chunk_ = 0;
  uint32_t chunk_left_ = 0;
  std::size_t sync_next_ = 0;
};

// Every sample of an stbl box, in decode order (SampleTable::read, expanded).
std::vector<Mp4Sample> parse_stbl(std::span<const uint8_t> payload, SampleBudget& budget);

}  // namespace vantorel
