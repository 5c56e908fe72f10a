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

// Gives the samples one value per sample from a table of runs {count,
// value}, in order. The runs must cover every sample (checked beforehand).
template <class Store>
void expand_runs(const EntryTable& runs, std::span<Mp4Sample> samples, Store store) {
  std::size_t k = 0;
  for (std::size_t i = 0; i < runs.count && k < samples.size(); ++i) {
    const uint32_t value = runs.u32(i, 4);
    for (uint32_t left = runs.u32(i, 0); left > 0 && k < samples.size(); --left) {
      store(samples[k++], value);
    }
  }
  ensure(k == samples.size(), "sample runs cover fewer samples than counted");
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

// Gives each sample its file offset: the samples of a chunk lie one after
// another from the chunk's offset. The sizes must be set, and the layout
// must place every sample (checked beforehand).
void place_in_chunks(const Tables& tables, std::span<Mp4Sample> samples) {
  const EntryTable& offsets = tables.chunk_offsets;
  std::size_t k = 0;
  for (std::size_t i = 0; i < tables.chunk_layout.count && k < samples.size(); ++i) {
    const ChunkRun run = chunk_run(tables, i);
    for (uint64_t chunk = run.first; chunk < run.end && k < samples.size(); ++chunk) {
      uint64_t offset = offsets.stride == 8 ? offsets.u64(chunk, 0) : offsets.u32(chunk, 0);
      for (uint32_t j = 0; j < run.per_chunk && k < samples.size(); ++j, ++k) {
        samples[k].offset = offset;
        offset = saturating_add<uint64_t>(offset, samples[k].size);
      }
    }
  }
  ensure(k == samples.size(), "chunk layout placed fewer samples than counted");
}

void mark_sync(const Tables& tables, std::span<Mp4Sample> samples) {
  if (!tables.sync_seen) {
    for (Mp4Sample& s : samples) s.sync = true;
    return;
  }
  // Both the samples and the numbers are in ascending order: one pass.
  const std::vector<uint32_t>& numbers = tables.sync_numbers;
  std::size_t next = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const uint32_t number = saturate_cast<uint32_t>(uint64_t(i) + 1);
    while (next < numbers.size() && numbers[next] < number) ++next;
    samples[i].sync = next < numbers.size() && numbers[next] == number;
  }
}

int32_t composition_offset(uint32_t stored, bool is_signed) {
  if (is_signed) return int32_t(stored);
  return int32_t(std::min<uint32_t>(stored, 0x7FFFFFFF));
}

}  // namespace

std::vector<Mp4Sample> parse_stbl(std::span<const uint8_t> payload, SampleBudget& budget) {
  const Tables tables = read_tables(payload);
  if (!tables.sizes) return {};
  const uint64_t n = tables.sizes->count;
  if (n == 0 || tables.chunk_offsets.empty() || tables.chunk_layout.empty() ||
      tables.durations.empty()) {
    return {};
  }
  // Every table must describe all n samples before anything per sample is
  // allocated, and the movie's budget must allow them.
  if (run_total(tables.durations) < n) return {};
  if (!tables.composition.empty() && run_total(tables.composition) < n) return {};
  if (!layout_places(tables, n)) return {};
  if (!budget.take(n)) return {};

  std::vector<Mp4Sample> samples(n);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i].index = uint32_t(i);  // n came from a 32-bit count
    samples[i].size = tables.sizes->size_of(i);
  }
  expand_runs(tables.durations, samples, [](Mp4Sample& s, uint32_t v) { s.duration = v; });
  if (!tables.composition.empty()) {
    const bool is_signed = tables.composition_signed;
    expand_runs(tables.composition, samples, [is_signed](Mp4Sample& s, uint32_t v) {
      s.composition_offset = composition_offset(v, is_signed);
    });
  }
  place_in_chunks(tables, samples);
  mark_sync(tables, samples);
  uint64_t decode_time = 0;
  for (Mp4Sample& s : samples) {
    s.dts = saturate_cast<int64_t>(decode_time);
    decode_time = saturating_add<uint64_t>(decode_time, s.duration);
  }
  return samples;
}

}  // namespace vantorel
