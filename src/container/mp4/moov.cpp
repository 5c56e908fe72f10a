/*
 * Reads a moov payload into tracks and fragment defaults. parse_moov walks the children: mvhd sets
 * the movie timescale, each trak goes through read_trak → read_mdia → read_stbl into a
 * TrackBuilder, and mvex yields trex defaults. One SampleBudget is shared by every track, so
 * sample tables read earlier leave less for later tracks. A trak read before the mvhd uses the
 * default movie timescale of 1000.
 */
#include "container/mp4/moov.h"

#include <utility>

#include "common/byte_reader.h"
#include "container/mp4/box.h"
#include "container/mp4/edit_list.h"
#include "container/mp4/sample_budget.h"
#include "container/mp4/sample_entry.h"

namespace vantorel {
namespace {

constexpr uint32_t kDefaultTimescale = 1000;

// The u32 at `v0_offset` (or `v1_offset` for a version 1 full box), when the
// payload is long enough for it.
std::optional<uint32_t> versioned_u32(std::span<const uint8_t> payload, std::size_t v0_offset,
                                      std::size_t v1_offset) {
  if (payload.empty()) return std::nullopt;
  // The field sits after the version and flags and two times. These times are 32-bit in version 0
  // and 64-bit in version 1, which is why callers pass 12 and 20 for the timescale of mdhd and
  // mvhd and the track_ID of tkhd.
  const std::size_t at = payload[0] == 1 ? v1_offset : v0_offset;
  if (payload.size() < at + 4) return std::nullopt;
  return load_be32(payload.data() + at);
}

// A track while its boxes are read.
struct TrackBuilder {
  ParsedTrack track;
  // Stays "vide" when no hdlr is read, so such a track is never switched to AAC.
  FourCC handler = fourcc("vide");
  SampleTable table;
  std::optional<EditList> edits;  // read in place from the moov's bytes
  std::optional<std::span<const uint8_t>> senc;

  // Only the fields the entry states are copied. A later stsd overrides just those fields.
  void apply(const SampleEntry& entry) {
    if (entry.codec) track.codec = *entry.codec;
    if (entry.width) track.width = *entry.width;
    if (entry.height) track.height = *entry.height;
    if (entry.config) track.codec_config = *entry.config;
    if (entry.encryption) track.encryption = entry.encryption;
    if (entry.sample_rate) track.sample_rate = *entry.sample_rate;
    if (entry.channels) track.channels = *entry.channels;
  }
};

void read_stbl(std::span<const uint8_t> payload, TrackBuilder& b, SampleBudget& budget) {
  if (payload.size() >= 8) {
    BoxWalker walker(payload, BoxWalker::Mode::Strict);
    while (auto box = walker.next()) {
      if (box->type == fourcc("stsd") && box->payload.size() >= 16) {
        if (auto entry = parse_first_sample_entry(box->payload)) b.apply(*entry);
      } else if (box->type == fourcc("senc")) {
        // A later senc in the same stbl replaces an earlier one.
        b.senc = box->payload;
      }
    }
  }
  // Read from the whole stbl payload, even when it is too short for the child walk above.
  b.table = SampleTable::read(payload, budget);
}

void read_mdia(std::span<const uint8_t> payload, TrackBuilder& b, SampleBudget& budget) {
  BoxWalker walker(payload, BoxWalker::Mode::Strict);
  while (auto box = walker.next()) {
    const auto p = box->payload;
    if (box->type == fourcc("hdlr") && p.size() >= 12) {
      // handler_type follows the version and flags and the 4-byte pre_defined field.
      b.handler = load_be32(p.data() + 8);
    } else if (box->type == fourcc("mdhd")) {
      if (auto timescale = versioned_u32(p, 12, 20)) b.track.timescale = *timescale;
    } else if (box->type == fourcc("minf") && p.size() >= 8) {
      BoxWalker minf(p);
      while (auto child = minf.next()) {
        if (child->type != fourcc("stbl")) continue;
        require_well_formed(*child);
        read_stbl(child->payload, b, budget);
      }
    }
  }
}

// Reads one track; nothing when its child walk met a zero-size header.
std::optional<ParsedTrack> read_trak(std::span<const uint8_t> payload, uint32_t movie_timescale,
                                     SampleBudget& budget) {
  TrackBuilder b;
  if (payload.size() >= 8) {
    BoxWalker walker(payload, BoxWalker::Mode::Strict);
    while (auto box = walker.next()) {
      const auto p = box->payload;
      if (box->type == fourcc("tkhd")) {
        if (auto id = versioned_u32(p, 12, 20)) {
          b.track.track_ID = *id;
          b.track.track_id = *id == 0 ? 0 : *id - 1;
        }
      } else if (box->type == fourcc("edts")) {
        // An edts without an elst still leaves an edit list in place, built by default.
        b.edits.emplace();
        BoxWalker edts(p);
        while (auto child = edts.next()) {
          if (child->type != fourcc("elst")) continue;
          require_well_formed(*child);
          b.edits = EditList::of_box(child->payload);
          break;
        }
      } else if (box->type == fourcc("mdia") && p.size() >= 8) {
        read_mdia(p, b, budget);
      }
    }
    // A walk that ended on a zero size or a cut-short 64-bit size drops the whole track.
    if (walker.end() == BoxWalker::End::ZeroSize ||
        walker.end() == BoxWalker::End::ShortLargesize) {
      return std::nullopt;
    }
  }

  ParsedTrack& t = b.track;
  // A sound track whose entry named another codec, or none, is read as AAC.
  if (b.handler == fourcc("soun") && t.codec != Mp4CodecKind::Aac &&
      t.codec != Mp4CodecKind::Opus) {
    t.codec = Mp4CodecKind::Aac;
  }
  if (b.senc && t.encryption) {
    // Record parsing is bounded by the sample table's size and only runs when the sample entry
    // declared protection.
    t.sample_encryption = parse_senc(*b.senc, t.encryption->per_sample_iv_size, b.table.size());
  }
  if (b.edits) {
    t.samples = EditedTrack(std::move(b.table), *b.edits, t.timescale, movie_timescale, budget);
  } else {
    t.samples = EditedTrack(std::move(b.table));
  }
  // A timescale of 0 would make a time base of 1/0; the track is timed in
  // the default unit instead.
  if (t.timescale == 0) t.timescale = kDefaultTimescale;
  return std::move(b.track);
}

void read_mvex(std::span<const uint8_t> payload, std::vector<TrackFragmentDefaults>& out) {
  BoxWalker walker(payload);
  while (auto box = walker.next()) {
    if (box->type != fourcc("trex")) continue;
    require_well_formed(*box);
    if (auto defaults = parse_trex(box->payload)) out.push_back(*defaults);
  }
}

}  // namespace

Mp4TrackInfo ParsedTrack::info() const {
  return Mp4TrackInfo{
      .codec_config = codec_config,
      .time_base_num = 1,
      .time_base_den = timescale,
      .track_id = track_id,
      .width = width,
      .height = height,
      .codec = codec,
      .sample_rate = sample_rate,
      .channels = channels,
  };
}

ParsedMovie parse_moov(std::span<const uint8_t> payload) {
  ParsedMovie movie;
  if (payload.size() < 8) return movie;
  uint32_t movie_timescale = kDefaultTimescale;
  SampleBudget budget(SampleBudget::kPerMovie);
  BoxWalker walker(payload, BoxWalker::Mode::Strict);
  while (auto box = walker.next()) {
    if (box->type == fourcc("mvhd")) {
      if (auto timescale = versioned_u32(box->payload, 12, 20)) movie_timescale = *timescale;
    } else if (box->type == fourcc("trak") && movie.tracks.size() < kMaxMovieTracks) {
      if (auto track = read_trak(box->payload, movie_timescale, budget)) {
        movie.tracks.push_back(std::move(*track));
      }
    } else if (box->type == fourcc("mvex")) {
      // Each mvex appends to the same list, so trex defaults from several mvex boxes accumulate in
      // order.
      read_mvex(box->payload, movie.fragment_defaults);
    }
  }
  return movie;
}

}  // namespace vantorel
