/*
 * Reads a fragmented MP4 buffer into an Mp4Layout, then checks that layout against structural
 * rules. read_mp4_layout walks the top-level boxes. moov goes through read_moov, which collects
 * tracks through read_trak and per-track trex defaults into a map. Each moof goes through
 * read_moof, read_traf, read_tfhd and read_trun, which fill in samples from those defaults, so a
 * moof that comes before the moov sees only zero defaults. layout_problems runs check_header, then
 * check_fragment for each fragment, then optionally check_decode_times, and collects every message
 * instead of stopping at the first. samples_by_track and fragment_sizes derive per-track views
 * from the same layout.
 */
#include "support/mp4_layout.h"

#include <algorithm>
#include <bit>
#include <numeric>
#include <set>
#include <string_view>

#include "common/byte_reader.h"
#include "support/cenc_fragmenter.h"

namespace vantorel::test {
namespace {

using Span = std::span<const std::uint8_t>;

// A track's trex defaults; tfhd fields override them per fragment, and they stay zero when neither
// trex nor tfhd gives a value.
struct TrexDefaults {
  std::uint32_t duration = 0;
  std::uint32_t size = 0;
  std::uint32_t flags = 0;
};

// Used as the error whenever a field read runs past the end of its box.
std::string short_box(const BoxSpan& box) { return "box '" + box.type + "' too short"; }

// A reader over a full box's payload, past version and flags.
struct FullBox {
  std::uint8_t version = 0;
  std::uint32_t flags = 0;
  ByteReader body{Span{}};
};

// The first 32 bits hold the version in the top 8 bits and the flags in the low 24: a head of
// 0x01000005 gives version 1 and flags 5. The returned reader starts just after them.
std::expected<FullBox, std::string> open_full_box(Span bytes, const BoxSpan& box) {
  ByteReader reader(bytes.subspan(box.payload_offset(), box.payload_size()));
  auto head = reader.be32();
  if (!head) return std::unexpected(short_box(box));
  return FullBox{static_cast<std::uint8_t>(*head >> 24), *head & 0xFFFFFF, reader};
}

std::expected<std::vector<BoxSpan>, std::string> children(Span bytes, const BoxSpan& box) {
  return boxes_in(bytes, box.payload_offset(), box.end());
}

// Returns only the first match; later duplicates are ignored, and nullptr means none was found.
const BoxSpan* first_of(const std::vector<BoxSpan>& boxes, std::string_view type) {
  auto found = std::ranges::find_if(boxes, [&](const BoxSpan& b) { return b.type == type; });
  return found == boxes.end() ? nullptr : &*found;
}

// Skips the creation and modification times of a tkhd or mdhd.
bool skip_times(FullBox& box) { return box.body.skip(box.version == 1 ? 16 : 8); }

// The size and configuration a sample entry carries, where it carries them.
void read_entry_details(Span bytes, const BoxSpan& entry, LaidOutTrack& track) {
  // Stops at the first child it recognises. esds supplies only the configuration, never
  // entry_size, and an esds that fails to parse leaves config empty. Unlisted children leave the
  // track untouched.
  const auto kids = sample_entry_children(bytes, entry);
  if (!kids) return;
  for (const BoxSpan& kid : *kids) {
    if (kid.type == "esds") {
      if (auto config = esds_decoder_config(bytes, kid)) track.config = std::move(*config);
      return;
    }
    if (kid.type == "avcC" || kid.type == "hvcC" || kid.type == "av1C" || kid.type == "vpcC") {
      const auto payload = bytes.subspan(kid.payload_offset(), kid.payload_size());
      track.config.assign(payload.begin(), payload.end());
      // Visual entries: width and height after 24 bytes of fixed fields.
      if (entry.payload_size() >= 28) {
        // The width and height are big-endian 16-bit values at payload bytes 24 and 26; the
        // 28-byte check above keeps both loads inside the entry.
        const std::uint8_t* fixed = bytes.data() + entry.payload_offset();
        track.entry_size = PictureDimensions{load_be16(fixed + 24), load_be16(fixed + 26)};
      }
      return;
    }
  }
}

// The tkhd and mdhd versions choose between 32- and 64-bit time fields. A missing tkhd, mdia or
// mdhd, or a field that is too short, fails the whole trak.
std::expected<LaidOutTrack, std::string> read_trak(Span bytes, const BoxSpan& trak) {
  LaidOutTrack track;
  auto kids = children(bytes, trak);
  if (!kids) return std::unexpected(kids.error());
  const BoxSpan* tkhd = first_of(*kids, "tkhd");
  const BoxSpan* mdia = first_of(*kids, "mdia");
  if (tkhd == nullptr || mdia == nullptr) return std::unexpected("trak without tkhd or mdia");
  auto header = open_full_box(bytes, *tkhd);
  if (!header) return std::unexpected(header.error());
  auto id = skip_times(*header) ? header->body.be32() : std::nullopt;
  if (!id) return std::unexpected(short_box(*tkhd));
  track.track_ID = *id;
  // reserved, duration, reserved, layer to volume, matrix; then the size.
  const std::size_t before_size = 4 + (header->version == 1 ? 8 : 4) + 8 + 8 + 36;
  // A tkhd too short to hold the size leaves tkhd_size at 0x0 rather than failing.
  if (header->body.skip(before_size)) {
    const auto width = header->body.be32();
    const auto height = header->body.be32();
    // The values are 16.16 fixed point: 1280 pixels is stored as 0x05000000, and shifting right by
    // 16 gives 1280.
    if (width && height) track.tkhd_size = {*width >> 16, *height >> 16};
  }

  auto media = children(bytes, *mdia);
  if (!media) return std::unexpected(media.error());
  const BoxSpan* mdhd = first_of(*media, "mdhd");
  if (mdhd == nullptr) return std::unexpected("mdia without mdhd");
  auto media_header = open_full_box(bytes, *mdhd);
  if (!media_header) return std::unexpected(media_header.error());
  auto timescale = skip_times(*media_header) ? media_header->body.be32() : std::nullopt;
  if (!timescale) return std::unexpected(short_box(*mdhd));
  track.timescale = *timescale;

  auto entry = sample_entry_of(bytes, trak);
  if (!entry) return std::unexpected(entry.error());
  track.sample_entry = entry->type;
  read_entry_details(bytes, *entry, track);
  return track;
}

// Every child type is recorded in order, unknown ones included, for check_header. Duplicate traks
// are counted rather than rejected. A duplicate trex overwrites the map entry, but trex_track_ids
// keeps every id, so the duplicate can still be flagged.
std::expected<void, std::string> read_moov(Span bytes, const BoxSpan& moov, Mp4Layout& layout,
                                           std::map<std::uint32_t, TrexDefaults>& trex) {
  auto kids = children(bytes, moov);
  if (!kids) return std::unexpected(kids.error());
  for (const auto& kid : *kids) {
    layout.moov_children.push_back(kid.type);
    if (kid.type == "trak") {
      auto track = read_trak(bytes, kid);
      if (!track) return std::unexpected(track.error());
      ++layout.trak_count_by_id[track->track_ID];
      layout.tracks.push_back(*track);
    } else if (kid.type == "mvex") {
      auto extends = children(bytes, kid);
      if (!extends) return std::unexpected(extends.error());
      for (const auto& box : *extends) {
        if (box.type != "trex") continue;
        auto full = open_full_box(bytes, box);
        if (!full) return std::unexpected(full.error());
        auto id = full->body.be32();
        // The sample description index is read so that the fields after it line up; its value is
        // not used.
        auto description = full->body.be32();
        auto duration = full->body.be32();
        auto size = full->body.be32();
        auto flags = full->body.be32();
        if (!id || !description || !duration || !size || !flags) {
          return std::unexpected(short_box(box));
        }
        layout.trex_track_ids.push_back(*id);
        trex[*id] = TrexDefaults{*duration, *size, *flags};
      }
    }
  }
  return {};
}

struct TfhdFields {
  std::optional<std::uint64_t> base_data_offset;
  TrexDefaults defaults;
};

// Starts from the track's trex defaults, then reads the optional fields that are present in flag
// order: 0x1 base offset (8 bytes), 0x2 description index (4 bytes, skipped), 0x8 duration, 0x10
// size and 0x20 flags. The fields are packed in that order, so the order of the reads matters.
// This also sets fragment.track_ID, so with several trafs the last one wins.
std::expected<TfhdFields, std::string> read_tfhd(
    Span bytes, const BoxSpan& box, LaidOutFragment& fragment,
    const std::map<std::uint32_t, TrexDefaults>& trex) {
  auto full = open_full_box(bytes, box);
  if (!full) return std::unexpected(full.error());
  auto& r = full->body;
  auto id = r.be32();
  if (!id) return std::unexpected(short_box(box));
  fragment.track_ID = *id;
  TfhdFields fields;
  if (auto found = trex.find(*id); found != trex.end()) fields.defaults = found->second;
  const std::uint32_t flags = full->flags;
  if (flags & 0x1) {
    auto base = r.be64();
    if (!base) return std::unexpected(short_box(box));
    fields.base_data_offset = *base;
  }
  if ((flags & 0x2) && !r.skip(4)) return std::unexpected(short_box(box));
  // With flags 0x28, for example, the duration and then the flags are read, and the size keeps its
  // trex value.
  for (auto [bit, target] :
       {std::pair{0x8u, &fields.defaults.duration}, std::pair{0x10u, &fields.defaults.size},
        std::pair{0x20u, &fields.defaults.flags}}) {
    if ((flags & bit) == 0) continue;
    auto value = r.be32();
    if (!value) return std::unexpected(short_box(box));
    *target = *value;
  }
  return fields;
}

std::expected<void, std::string> read_trun(Span bytes, const BoxSpan& box, const TfhdFields& tfhd,
                                           LaidOutFragment& fragment) {
  auto full = open_full_box(bytes, box);
  if (!full) return std::unexpected(full.error());
  auto& r = full->body;
  const std::uint32_t flags = full->flags;
  auto count = r.be32();
  if (!count) return std::unexpected(short_box(box));
  if (flags & 0x1) {
    auto offset = r.be32();
    if (!offset) return std::unexpected(short_box(box));
    // Without a tfhd base offset, the offset counts from the start of the moof. The offset is a
    // signed 32-bit value: with the moof at 1000, 0x100 gives 1256 and 0xFFFFFFF0 gives 984.
    const std::int64_t base = tfhd.base_data_offset
                                  ? static_cast<std::int64_t>(*tfhd.base_data_offset)
                                  : static_cast<std::int64_t>(fragment.moof_offset);
    fragment.data_start = base + static_cast<std::int32_t>(*offset);
  }
  std::optional<std::uint32_t> first_flags;
  // The first-sample flags apply only to sample 0, and per-sample flags (0x400) override them when
  // present.
  if (flags & 0x4) {
    first_flags = r.be32();
    if (!first_flags) return std::unexpected(short_box(box));
  }
  // Checked once so that the per-sample reads below cannot come up short.
  const std::size_t per_sample = 4 * static_cast<std::size_t>(std::popcount(flags & 0xF00));
  if (per_sample != 0 && r.remaining() / per_sample < *count) {
    return std::unexpected("trun lists more samples than it holds");
  }
  for (std::uint32_t i = 0; i < *count; ++i) {
    LaidOutSample sample{tfhd.defaults.duration, tfhd.defaults.size, tfhd.defaults.flags, 0};
    if (i == 0 && first_flags) sample.flags = *first_flags;
    // These unchecked dereferences rely on the size check above.
    if (flags & 0x100) sample.duration = *r.be32();
    if (flags & 0x200) sample.size = *r.be32();
    if (flags & 0x400) sample.flags = *r.be32();
    if (flags & 0x800) {
      const std::uint32_t offset = *r.be32();
      // Version 0 offsets are unsigned and version 1 offsets are signed: 0xFFFFFFFF gives
      // 4294967295 or -1.
      sample.composition_offset = full->version == 0
                                      ? std::int64_t{offset}
                                      : std::int64_t{static_cast<std::int32_t>(offset)};
    }
    // Samples are appended, so several truns or trafs in one moof pile into the same list.
    fragment.samples.push_back(sample);
  }
  return {};
}

// A trun needs the defaults from its tfhd, so a trun that comes first is an error. A tfdt reads 64
// bits for version 1 and 32 bits otherwise. Other boxes are ignored, and a later tfhd replaces an
// earlier one.
std::expected<void, std::string> read_traf(Span bytes, const BoxSpan& traf,
                                           const std::map<std::uint32_t, TrexDefaults>& trex,
                                           LaidOutFragment& fragment) {
  auto parts = children(bytes, traf);
  if (!parts) return std::unexpected(parts.error());
  std::optional<TfhdFields> tfhd;
  for (const auto& part : *parts) {
    if (part.type == "tfhd") {
      auto fields = read_tfhd(bytes, part, fragment, trex);
      if (!fields) return std::unexpected(fields.error());
      tfhd = *fields;
    } else if (part.type == "tfdt") {
      auto full = open_full_box(bytes, part);
      if (!full) return std::unexpected(full.error());
      std::optional<std::uint64_t> time;
      if (full->version == 1) {
        time = full->body.be64();
      } else {
        time = full->body.be32();
      }
      if (!time) return std::unexpected(short_box(part));
      fragment.decode_time = *time;
    } else if (part.type == "trun") {
      if (!tfhd) return std::unexpected("trun before tfhd");
      ++fragment.trun_count;
      if (auto read = read_trun(bytes, part, *tfhd, fragment); !read) return read;
    }
  }
  if (!tfhd) return std::unexpected("traf without tfhd");
  return {};
}

// The box after the moof is recorded so that check_fragment can compare the data offset and sample
// sizes with that box's payload.
std::expected<LaidOutFragment, std::string> read_moof(
    Span bytes, const BoxSpan& moof, const BoxSpan* next,
    const std::map<std::uint32_t, TrexDefaults>& trex) {
  LaidOutFragment fragment;
  fragment.moof_offset = moof.offset;
  if (next != nullptr) {
    fragment.next_type = next->type;
    fragment.next_payload_offset = next->payload_offset();
    fragment.next_payload_size = next->payload_size();
  }
  auto kids = children(bytes, moof);
  if (!kids) return std::unexpected(kids.error());
  for (const auto& kid : *kids) {
    if (kid.type == "mfhd") {
      auto full = open_full_box(bytes, kid);
      if (!full) return std::unexpected(full.error());
      auto sequence = full->body.be32();
      if (!sequence) return std::unexpected(short_box(kid));
      fragment.sequence_number = *sequence;
    } else if (kid.type == "traf") {
      ++fragment.traf_count;
      if (auto read = read_traf(bytes, kid, trex, fragment); !read) {
        return std::unexpected(read.error());
      }
    }
  }
  return fragment;
}

// The prefix for every fragment message: "fragment 2 (moof at 1000, track_ID 1): ".
std::string at_fragment(std::size_t index, const LaidOutFragment& fragment) {
  return "fragment " + std::to_string(index) + " (moof at " + std::to_string(fragment.moof_offset) +
         ", track_ID " + std::to_string(fragment.track_ID) + "): ";
}

void check_header(const Mp4Layout& layout, std::vector<std::string>& problems) {
  if (layout.top_level.size() < 2 || layout.top_level[0] != "ftyp" ||
      layout.top_level[1] != "moov") {
    problems.push_back("the file does not start with ftyp, moov");
  }
  if (layout.moov_children.empty() || layout.moov_children.front() != "mvhd") {
    problems.push_back("moov does not start with mvhd");
  }
  // Counting lets both a missing mvex and a second mvex fail the check.
  if (std::ranges::count(layout.moov_children, "mvex") != 1) {
    problems.push_back("moov does not hold exactly one mvex");
  }
  if (layout.tracks.empty()) problems.push_back("moov has no trak");
  // Each trak id must occur once and have exactly one trex; the loop below checks the other
  // direction, a trex without a trak.
  for (const auto& [id, count] : layout.trak_count_by_id) {
    if (count != 1) problems.push_back("track_ID " + std::to_string(id) + " has several traks");
    if (std::ranges::count(layout.trex_track_ids, id) != 1) {
      problems.push_back("track_ID " + std::to_string(id) + " does not have exactly one trex");
    }
  }
  for (std::uint32_t id : layout.trex_track_ids) {
    if (!layout.trak_count_by_id.contains(id)) {
      problems.push_back("trex for track_ID " + std::to_string(id) + " without a trak");
    }
  }
  // Even indexes from 2 must be moof and odd ones mdat. Only the first mismatch is reported, so
  // ftyp, moov, moof, moof gives "top-level box 3 is 'moof', expected 'mdat'".
  for (std::size_t i = 2; i < layout.top_level.size(); ++i) {
    const char* wanted = i % 2 == 0 ? "moof" : "mdat";
    if (layout.top_level[i] != wanted) {
      problems.push_back("top-level box " + std::to_string(i) + " is '" + layout.top_level[i] +
                         "', expected '" + wanted + "'");
      break;
    }
  }
}

void check_fragment(std::size_t index, const LaidOutFragment& f, const Mp4Layout& layout,
                    std::vector<std::string>& problems) {
  const std::string where = at_fragment(index, f);
  // Sequence numbers count up from 1 across all fragments, so index 2 expects 3.
  if (f.sequence_number != index + 1) {
    problems.push_back(where + "sequence number " + std::to_string(f.sequence_number) +
                       ", expected " + std::to_string(index + 1));
  }
  if (f.traf_count != 1) problems.push_back(where + std::to_string(f.traf_count) + " trafs");
  if (f.trun_count != 1) problems.push_back(where + std::to_string(f.trun_count) + " truns");
  if (!layout.trak_count_by_id.contains(f.track_ID)) problems.push_back(where + "unknown track");
  if (!f.decode_time) problems.push_back(where + "no tfdt");
  if (f.samples.empty()) problems.push_back(where + "no samples");
  // The offset and size checks compare against this next box, so they are skipped when it is not
  // an mdat.
  if (f.next_type != "mdat") {
    problems.push_back(where + "followed by '" + f.next_type + "', not mdat");
    return;
  }
  // The sample data must start exactly at the mdat payload, and the sizes must add up to exactly
  // its length.
  if (!f.data_start) {
    problems.push_back(where + "trun has no data offset");
  } else if (*f.data_start != static_cast<std::int64_t>(f.next_payload_offset)) {
    problems.push_back(where + "data starts at " + std::to_string(*f.data_start) +
                       ", the mdat payload at " + std::to_string(f.next_payload_offset));
  }
  if (f.total_size() != f.next_payload_size) {
    problems.push_back(where + "samples hold " + std::to_string(f.total_size()) +
                       " bytes, the mdat payload " + std::to_string(f.next_payload_size));
  }
}

// For each track, the next expected tfdt is this tfdt plus this fragment's durations: a tfdt of 0
// with three 1024 durations requires 3072 next. A fragment without a tfdt neither counts nor
// resets that expectation.
void check_decode_times(const Mp4Layout& layout, std::vector<std::string>& problems) {
  std::map<std::uint32_t, std::pair<std::size_t, std::uint64_t>> expected;  // index, next tfdt
  for (std::size_t i = 0; i < layout.fragments.size(); ++i) {
    const auto& f = layout.fragments[i];
    if (!f.decode_time) continue;
    if (auto previous = expected.find(f.track_ID); previous != expected.end()) {
      if (previous->second.second != *f.decode_time) {
        problems.push_back(at_fragment(i, f) + "tfdt " + std::to_string(*f.decode_time) +
                           ", but fragment " + std::to_string(previous->second.first) +
                           " ends at " + std::to_string(previous->second.second));
      }
    }
    expected[f.track_ID] = {i, *f.decode_time + f.total_duration()};
  }
}

}  // namespace

// The sum is kept in 64 bits so that many 32-bit durations cannot wrap.
std::uint64_t LaidOutFragment::total_duration() const {
  return std::accumulate(
      samples.begin(), samples.end(), std::uint64_t{0},
      [](std::uint64_t sum, const LaidOutSample& s) { return sum + s.duration; });
}

std::uint64_t LaidOutFragment::total_size() const {
  return std::accumulate(samples.begin(), samples.end(), std::uint64_t{0},
                         [](std::uint64_t sum, const LaidOutSample& s) { return sum + s.size; });
}

// Stops at the first read error. The trex map is filled when moov is read and used by every moof
// that follows it.
std::expected<Mp4Layout, std::string> read_mp4_layout(std::span<const std::uint8_t> bytes) {
  auto top = boxes_in(bytes, 0, bytes.size());
  if (!top) return std::unexpected(top.error());
  Mp4Layout layout;
  std::map<std::uint32_t, TrexDefaults> trex;
  for (std::size_t i = 0; i < top->size(); ++i) {
    const BoxSpan& box = (*top)[i];
    layout.top_level.push_back(box.type);
    if (box.type == "moov") {
      if (auto read = read_moov(bytes, box, layout, trex); !read) {
        return std::unexpected(read.error());
      }
    } else if (box.type == "moof") {
      // The last box has no successor, which leaves next_type empty and makes check_fragment
      // report it.
      const BoxSpan* next = i + 1 < top->size() ? &(*top)[i + 1] : nullptr;
      auto fragment = read_moof(bytes, box, next, trex);
      if (!fragment) return std::unexpected(fragment.error());
      layout.fragments.push_back(std::move(*fragment));
    }
  }
  return layout;
}

std::vector<std::string> layout_problems(const Mp4Layout& layout, LayoutChecks checks) {
  std::vector<std::string> problems;
  check_header(layout, problems);
  for (std::size_t i = 0; i < layout.fragments.size(); ++i) {
    check_fragment(i, layout.fragments[i], layout, problems);
  }
  if (checks.continuous_decode_times) check_decode_times(layout, problems);
  return problems;
}

// Decode times run on from each fragment's tfdt by the sample durations, and file offsets run on
// from data_start by the sample sizes; a missing tfdt or data offset starts from 0. For example, a
// tfdt of 2048 with durations of 1024 gives 2048, then 3072.
std::map<std::uint32_t, std::vector<TrackSample>> samples_by_track(const Mp4Layout& layout) {
  std::map<std::uint32_t, std::vector<TrackSample>> tracks;
  for (std::size_t i = 0; i < layout.fragments.size(); ++i) {
    const auto& f = layout.fragments[i];
    std::uint64_t time = f.decode_time.value_or(0);
    std::size_t offset = static_cast<std::size_t>(f.data_start.value_or(0));
    for (const auto& sample : f.samples) {
      tracks[f.track_ID].push_back(TrackSample{sample, time, offset, i});
      time += sample.duration;
      offset += sample.size;
    }
  }
  return tracks;
}

// Counts samples only for fragments whose tfhd named this track_ID.
std::vector<std::size_t> fragment_sizes(const Mp4Layout& layout, std::uint32_t track_ID) {
  std::vector<std::size_t> sizes;
  for (const auto& f : layout.fragments) {
    if (f.track_ID == track_ID) sizes.push_back(f.samples.size());
  }
  return sizes;
}

// Read errors and rule violations both become the error string; problems are listed one per
// indented line.
std::expected<Mp4Layout, std::string> checked_layout(std::span<const std::uint8_t> bytes,
                                                     LayoutChecks checks) {
  auto layout = read_mp4_layout(bytes);
  if (!layout) return std::unexpected("unreadable layout: " + layout.error());
  const auto problems = layout_problems(*layout, checks);
  if (problems.empty()) return layout;
  std::string message = "layout problems:";
  for (const auto& problem : problems) message += "\n  " + problem;
  return std::unexpected(message);
}

}  // namespace vantorel::test
