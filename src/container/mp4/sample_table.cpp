#include "container/mp4/sample_table.h"

#include <algorithm>
#include <cstddef>
#include <optional>

#include "common/byte_reader.h"
#include "common/checked_math.h"
#include "common/fault.h"
#include "container/mp4/box.h"

namespace vantorel {
namespace {

// Every table box starts with a version byte, three flag bytes and a 32-bit
// entry count; the entries follow.
constexpr std::size_t kEntriesStart = 8;

// The whole entries of a table box: at most as many as its count names, and
// only as many as its payload holds.
struct EntryTable {
  explicit EntryTable(std::size_t entry_size) : stride(entry_size) {}

  std::span<const uint8_t> bytes;
  uint32_t count = 0;
  std::size_t stride;

  bool empty() const { return count == 0; }
  uint32_t u32(std::size_t entry, std::size_t field) const {
    return load_be32(bytes.data() + entry * stride + field);
  }
  uint64_t u64(std::size_t entry, std::size_t field) const {
    return load_be64(bytes.data() + entry * stride + field);
  }
};

EntryTable read_entries(std::span<const uint8_t> payload, std::size_t stride) {
  EntryTable table(stride);
  if (payload.size() < kEntriesStart) return table;
  const std::size_t fit = (payload.size() - kEntriesStart) / stride;
  table.count = uint32_t(std::min<uint64_t>(load_be32(payload.data() + 4), fit));
  table.bytes = payload.subspan(kEntriesStart, table.count * stride);  // count <= fit
  return table;
}

// stsz: one size for every sample, or a list holding one size per sample.
struct SizeTable {
  uint32_t constant = 0;  // 0: the sizes are listed
  uint32_t count = 0;
  std::span<const uint8_t> listed;

  uint32_t size_of(std::size_t sample) const {
    return constant != 0 ? constant : load_be32(listed.data() + 4 * sample);
  }
};

// Nothing for a box too short for its header fields, or whose list does not
// hold every sample it counts.
std::optional<SizeTable> read_sizes(std::span<const uint8_t> payload) {
  constexpr std::size_t kListStart = 12;
  if (payload.size() < kListStart) return std::nullopt;
  SizeTable table;
  table.constant = load_be32(payload.data() + 4);
  table.count = load_be32(payload.data() + 8);
  if (table.constant == 0) {
    const uint64_t list_bytes = uint64_t(table.count) * 4;  // below 2^34: cannot wrap
    if (!range_fits<uint64_t>(kListStart, list_bytes, payload.size())) return std::nullopt;
    table.listed = payload.subspan(kListStart, std::size_t(list_bytes));
  }
  return table;
}

// stss: the 1-based numbers of the sync samples, sorted and without repeats.
std::vector<uint32_t> read_sync_numbers(std::span<const uint8_t> payload) {
  const EntryTable table = read_entries(payload, 4);
  std::vector<uint32_t> numbers;
  numbers.reserve(table.count);  // bounded by the payload
  for (std::size_t i = 0; i < table.count; ++i) numbers.push_back(table.u32(i, 0));
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  return numbers;
}

struct Tables {
  EntryTable durations{8};          // stts: {count, delta}
  EntryTable composition{8};        // ctts: {count, offset}
  bool composition_signed = false;  // ctts version 1
  EntryTable chunk_layout{12};      // stsc: {first chunk, samples per chunk, description}
  EntryTable chunk_offsets{4};      // stco (4-byte offsets) or co64 (8-byte)
  std::optional<SizeTable> sizes;   // stsz
  bool sync_seen = false;           // stss, even an empty one
  std::vector<uint32_t> sync_numbers;
};

// Reads the tables among the children of stbl; a later box of a kind
// replaces the earlier one.
Tables read_tables(std::span<const uint8_t> stbl) {
  Tables tables;
  BoxWalker walker(stbl, BoxWalker::Mode::Strict);
  while (const std::optional<Box> box = walker.next()) {
    require_well_formed(*box);
    const std::span<const uint8_t> p = box->payload;
    switch (box->type) {
      case fourcc("stts"):
        tables.durations = read_entries(p, 8);
        break;
      case fourcc("ctts"):
        tables.composition = read_entries(p, 8);
        tables.composition_signed = !p.empty() && p[0] == 1;
        break;
      case fourcc("stsc"):
        tables.chunk_layout = read_entries(p, 12);
        break;
      case fourcc("stco"):
        tables.chunk_offsets = read_entries(p, 4);
        break;
      case fourcc("co64"):
        tables.chunk_offsets = read_entries(p, 8);
        break;
      case fourcc("stss"):
        tables.sync_seen = true;
        tables.sync_numbers = read_sync_numbers(p);
        break;
      case fourcc("stsz"):
        if (std::optional<SizeTable> sizes = read_sizes(p)) tables.sizes = *sizes;
        break;
      default:
        break;
    }
  }
  return tables;
}

// Sum of the run lengths of an stts or ctts table, saturating.
uint64_t run_total(const EntryTable& runs) {
  uint64_t total = 0;
  for (std::size_t i = 0; i < runs.count; ++i)
    total = saturating_add<uint64_t>(total, runs.u32(i, 0));
  return total;
}

// The chunks one stsc entry describes: [first, end), clipped to the chunks
// there are, each holding `per_chunk` samples.
struct ChunkRun {
  uint64_t first = 0;
  uint64_t end = 0;
  uint32_t per_chunk = 0;

  uint64_t chunks() const { return first < end ? end - first : 0; }
};

ChunkRun chunk_run(const Tables& tables, std::size_t entry) {
  const EntryTable& layout = tables.chunk_layout;
  // Chunk numbers count from 1; a 0 is read as 1.
  const auto chunk_index = [](uint32_t number) { return uint64_t(std::max(number, 1u)) - 1; };
  ChunkRun run{.first = chunk_index(layout.u32(entry, 0)),
               .end = tables.chunk_offsets.count,
               .per_chunk = layout.u32(entry, 4)};
  if (entry + 1 < layout.count) {
    const uint32_t next_first = layout.u32(entry + 1, 0);
    if (next_first != 0xFFFFFFFF) run.end = std::min(run.end, chunk_index(next_first));
  }
  return run;
}

// Whether the chunk layout places `n` samples: entries are taken in order
// until n samples are placed, and an entry reached with no samples per chunk
// makes the layout unusable.
bool layout_places(const Tables& tables, uint64_t n) {
  uint64_t placed = 0;
  for (std::size_t i = 0; i < tables.chunk_layout.count && placed < n; ++i) {
    const ChunkRun run = chunk_run(tables, i);
    if (run.per_chunk == 0) return false;
    // Both factors are below 2^32, so the product fits.
    placed = saturating_add<uint64_t>(placed, run.chunks() * run.per_chunk);
  }
  return placed >= n;
}

int32_t composition_offset(uint32_t stored, bool is_signed) {
  if (is_signed) return int32_t(stored);
  return int32_t(std::min<uint32_t>(stored, 0x7FFFFFFF));
}

// The runs of an stts or ctts table that hold samples, up to the first `n`
// samples, each value passed through `convert`.
template <class Convert>
std::vector<SampleTable::Run> runs_for(const EntryTable& table, uint64_t n, Convert convert) {
  std::vector<SampleTable::Run> runs;
  uint64_t covered = 0;
  for (std::size_t i = 0; i < table.count && covered < n; ++i) {
    const uint32_t count = table.u32(i, 0);
    if (count == 0) continue;
    runs.push_back({count, convert(table.u32(i, 4))});
    covered += count;
  }
  return runs;
}

}  // namespace

int64_t presentation_time(const Mp4Sample& s) {
  return saturating_add<int64_t>(s.dts, s.composition_offset);
}

SampleTable SampleTable::read(std::span<const uint8_t> payload, SampleBudget& budget) {
  const Tables tables = read_tables(payload);
  if (!tables.sizes) return {};
  const uint64_t n = tables.sizes->count;
  if (n == 0 || tables.chunk_offsets.empty() || tables.chunk_layout.empty() ||
      tables.durations.empty()) {
    return {};
  }
  // Every table must describe all n samples, and the movie's budget must
  // allow them.
  if (run_total(tables.durations) < n) return {};
  if (!tables.composition.empty() && run_total(tables.composition) < n) return {};
  if (!layout_places(tables, n)) return {};
  if (!budget.take(n)) return {};

  SampleTable t;
  t.count_ = uint32_t(n);  // from a 32-bit count
  t.durations_ = runs_for(tables.durations, n, [](uint32_t v) { return v; });
  const bool is_signed = tables.composition_signed;
  t.composition_ = runs_for(tables.composition, n, [is_signed](uint32_t v) {
    return uint32_t(composition_offset(v, is_signed));
  });
  uint64_t placed = 0;
  for (std::size_t i = 0; i < tables.chunk_layout.count && placed < n; ++i) {
    const ChunkRun run = chunk_run(tables, i);
    if (run.chunks() == 0) continue;
    t.chunks_.push_back({run.first, run.end, run.per_chunk});
    placed = saturating_add<uint64_t>(placed, run.chunks() * run.per_chunk);
  }
  const EntryTable& offsets = tables.chunk_offsets;
  t.chunk_offsets_.reserve(offsets.count);  // bounded by the payload
  for (std::size_t i = 0; i < offsets.count; ++i) {
    t.chunk_offsets_.push_back(offsets.stride == 8 ? offsets.u64(i, 0) : offsets.u32(i, 0));
  }
  t.constant_size_ = tables.sizes->constant;
  if (t.constant_size_ == 0) {
    t.sizes_.reserve(t.count_);  // the list holds every sample: bounded by the payload
    for (std::size_t i = 0; i < t.count_; ++i) t.sizes_.push_back(tables.sizes->size_of(i));
  }
  t.sync_seen_ = tables.sync_seen;
  t.sync_numbers_ = tables.sync_numbers;
  return t;
}

SampleTable SampleTable::listed(std::vector<Mp4Sample> samples) {
  ensure(samples.size() <= 0xFFFFFFFFu, "more listed samples than a table counts");
  SampleTable t;
  t.count_ = uint32_t(samples.size());
  t.listed_ = std::move(samples);
  return t;
}

uint32_t SampleTable::sync_at_or_before(uint32_t k) const {
  ensure(k < count_ || k == 0, "sync lookup beyond the table");
  if (!listed_.empty()) {
    for (uint32_t i = k; i > 0; --i) {
      if (listed_[i].sync) return i;
    }
    return 0;
  }
  if (!sync_seen_) return k;
  // The largest sync number up to k + 1 names sample number - 1; sample 0
  // (number 1) is never the answer.
  const auto it = std::upper_bound(sync_numbers_.begin(), sync_numbers_.end(), uint64_t(k) + 1);
  if (it == sync_numbers_.begin() || *(it - 1) < 2) return 0;
  return *(it - 1) - 1;
}

std::vector<Mp4Sample> SampleTable::expand() const {
  std::vector<Mp4Sample> samples;
  samples.reserve(count_);
  for (SampleCursor c(*this); !c.done(); c.next()) samples.push_back(c.sample());
  return samples;
}

SampleCursor::SampleCursor(const SampleTable& table) : table_(&table) {
  if (done()) return;
  if (!table.listed_.empty()) {
    sample_ = table.listed_[0];
    return;
  }
  // Every table covers every sample (checked when read), so each run and
  // chunk looked up below exists while samples remain.
  duration_left_ = table.durations_[0].count;
  sample_.duration = table.durations_[0].value;
  if (!table.composition_.empty()) {
    composition_left_ = table.composition_[0].count;
    sample_.composition_offset = int32_t(table.composition_[0].value);
  }
  chunk_ = table.chunks_[0].first;
  load_chunk();
  sample_.size = table.constant_size_ != 0 ? table.constant_size_ : table.sizes_[0];
  if (!table.sync_seen_) {
    sample_.sync = true;
  } else {
    sample_.sync = !table.sync_numbers_.empty() && table.sync_numbers_[0] == 1;
  }
}

void SampleCursor::load_chunk() {
  chunk_left_ = table_->chunks_[chunk_run_].per_chunk;
  sample_.offset = table_->chunk_offsets_[chunk_];
}

void SampleCursor::next() {
  ++index_;
  if (done()) return;
  const SampleTable& t = *table_;
  if (!t.listed_.empty()) {
    sample_ = t.listed_[index_];
    return;
  }
  sample_.index = index_;
  decode_time_ = saturating_add<uint64_t>(decode_time_, sample_.duration);
  sample_.dts = saturate_cast<int64_t>(decode_time_);
  if (--duration_left_ == 0) {
    ++duration_run_;
    duration_left_ = t.durations_[duration_run_].count;
    sample_.duration = t.durations_[duration_run_].value;
  }
  if (!t.composition_.empty() && --composition_left_ == 0) {
    ++composition_run_;
    composition_left_ = t.composition_[composition_run_].count;
    sample_.composition_offset = int32_t(t.composition_[composition_run_].value);
  }
  if (--chunk_left_ == 0) {
    if (++chunk_ == t.chunks_[chunk_run_].end) {
      ++chunk_run_;
      chunk_ = t.chunks_[chunk_run_].first;
    }
    load_chunk();
  } else {
    sample_.offset = saturating_add<uint64_t>(sample_.offset, sample_.size);
  }
  sample_.size = t.constant_size_ != 0 ? t.constant_size_ : t.sizes_[index_];
  if (t.sync_seen_) {
    const uint32_t number = index_ + 1;  // index_ < count_ <= 2^32 - 1
    const std::vector<uint32_t>& numbers = t.sync_numbers_;
    while (sync_next_ < numbers.size() && numbers[sync_next_] < number) ++sync_next_;
    sample_.sync = sync_next_ < numbers.size() && numbers[sync_next_] == number;
  }
}

std::vector<Mp4Sample> parse_stbl(std::span<const uint8_t> payload, SampleBudget& budget) {
  return SampleTable::read(payload, budget).expand();
}

}  // namespace vantorel
