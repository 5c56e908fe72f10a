/*
 * Turns a moof payload into a flat list of samples. parse_moof walks the traf children, and
 * read_traf walks each traf twice. The first walk takes the first tfhd, tfdt and senc, in any
 * order. The second walk reads the truns in their order. apply_tfhd starts from the matching
 * FragmentTrackSetup defaults and lets the tfhd override them. read_trun then fills each sample
 * from those defaults, its own per-sample fields and a decode time that runs on across the traf's
 * runs. The sample limit counts every sample already in the output, so it applies to the whole
 * moof and not to each traf.
 */
#include "container/mp4/moof.h"

#include <algorithm>
#include <bit>
#include <limits>

#include "common/byte_reader.h"
#include "common/checked_math.h"
#include "container/mp4/box.h"

namespace vantorel {
namespace {

// tfhd flags
constexpr uint32_t kBaseDataOffsetPresent = 0x000001;
constexpr uint32_t kSampleDescriptionIndexPresent = 0x000002;
constexpr uint32_t kDefaultDurationPresent = 0x000008;
constexpr uint32_t kDefaultSizePresent = 0x000010;
constexpr uint32_t kDefaultFlagsPresent = 0x000020;

// trun flags
constexpr uint32_t kDataOffsetPresent = 0x000001;
constexpr uint32_t kFirstSampleFlagsPresent = 0x000004;
constexpr uint32_t kSampleDurationPresent = 0x000100;
constexpr uint32_t kSampleSizePresent = 0x000200;
constexpr uint32_t kSampleFlagsPresent = 0x000400;
constexpr uint32_t kSampleCompositionOffsetPresent = 0x000800;
// Each flag in this mask adds one 4-byte field to every sample record.
constexpr uint32_t kPerSampleFields = kSampleDurationPresent | kSampleSizePresent |
                                      kSampleFlagsPresent | kSampleCompositionOffsetPresent;

// sample flags
constexpr uint32_t kSampleIsNonSync = 0x00010000;

const FragmentTrackSetup* find_track(std::span<const FragmentTrackSetup> tracks,
                                     uint32_t track_ID) {
  for (const FragmentTrackSetup& track : tracks) {
    if (track.defaults.track_ID == track_ID) return &track;
  }
  return nullptr;
}

// What a track fragment's samples are read against.
struct TrafContext {
  // Used as is when a traf has no usable tfhd, so its samples get track_id 0 and all-zero
  // defaults.
  TrackFragmentDefaults defaults{.sample_description_index = 0};  // no tfhd: all 0
  const FragmentTrackSetup* track = nullptr;                      // from the tfhd's track_ID
  uint64_t base_decode_time = 0;
};

// Applies a tfhd payload of at least 8 bytes: the track's defaults (when
// the track is known), overridden by each optional field present. An
// optional field that does not fit ends the optional fields.
void apply_tfhd(std::span<const uint8_t> payload, std::span<const FragmentTrackSetup> tracks,
                TrafContext& traf) {
  // The caller guarantees at least 8 bytes, so the version skip, the flags and the track_ID can be
  // read unchecked.
  ByteReader r(payload);
  r.skip(1);
  const uint32_t flags = *r.be24();
  const uint32_t track_ID = *r.be32();
  traf.track = find_track(tracks, track_ID);
  // An unknown track_ID starts from all-zero defaults. The ID itself is always kept so that its
  // samples carry it.
  traf.defaults = traf.track ? traf.track->defaults : TrackFragmentDefaults{};
  traf.defaults.track_ID = track_ID;

  // A base data offset that is present but cut short ends the tfhd. The track's defaults are still
  // applied.
  if ((flags & kBaseDataOffsetPresent) && !r.be64()) return;
  const auto optional_u32 = [&](uint32_t flag, uint32_t& field) {
    if (!(flags & flag)) return true;
    const std::optional<uint32_t> value = r.be32();
    if (!value) return false;
    field = *value;
    return true;
  };
  // The && chain stops at the first optional field that does not fit, so later fields keep the
  // track's defaults.
  optional_u32(kSampleDescriptionIndexPresent, traf.defaults.sample_description_index) &&
      optional_u32(kDefaultDurationPresent, traf.defaults.duration) &&
      optional_u32(kDefaultSizePresent, traf.defaults.size) &&
      optional_u32(kDefaultFlagsPresent, traf.defaults.flags);
}

uint64_t read_tfdt(std::span<const uint8_t> payload) {
  if (payload.size() < 8) return 0;
  // Version 1 stores a 64-bit time after the version and flags. A version 1 payload shorter than
  // 12 bytes gives 0, as does any payload shorter than 8.
  if (payload[0] == 1) return payload.size() >= 12 ? load_be64(payload.data() + 4) : 0;
  return load_be32(payload.data() + 4);
}

// Appends the samples of one trun, at most `budget` of them. `decode_time`
// runs on over the track fragment's samples.
void read_trun(std::span<const uint8_t> payload, const TrafContext& traf, std::size_t budget,
               uint64_t& decode_time, std::vector<FragmentSample>& out) {
  if (payload.size() < 8) return;
  const uint32_t flags = load_be24(payload.data() + 1);
  const uint32_t sample_count = load_be32(payload.data() + 4);
  if (sample_count == 0) return;

  ByteReader r(payload);
  r.skip(8);
  if ((flags & kDataOffsetPresent) && !r.skip(4)) return;
  std::optional<uint32_t> first_sample_flags;
  if (flags & kFirstSampleFlagsPresent) {
    first_sample_flags = r.be32();
    if (!first_sample_flags) return;
  }

  // Never more samples than the bytes can hold, nor than the budget allows.
  const std::size_t record_size = 4 * std::size_t(std::popcount(flags & kPerSampleFields));
  std::size_t count = std::min<std::size_t>(sample_count, budget);
  if (record_size != 0) count = std::min(count, r.remaining() / record_size);
  // The reservation is made only when records bound the count, so a large sample_count with no
  // records is never reserved up front.
  if (record_size != 0) out.reserve(out.size() + count);

  // Matches mp4_track_key in reverse: track_ID 1 becomes track_id 0, and track_ID 0 also stays 0.
  const uint32_t track_id = traf.defaults.track_ID == 0 ? 0 : traf.defaults.track_ID - 1;
  for (std::size_t i = 0; i < count; ++i) {
    // The count above guarantees every field of these records is there.
    FragmentSample sample;
    sample.duration = traf.defaults.duration;
    sample.size = traf.defaults.size;
    sample.track_id = track_id;
    uint32_t sample_flags =
        (i == 0 && first_sample_flags) ? *first_sample_flags : traf.defaults.flags;
    if (flags & kSampleDurationPresent) sample.duration = *r.be32();
    if (flags & kSampleSizePresent) sample.size = *r.be32();
    if (flags & kSampleFlagsPresent) sample_flags = *r.be32();
    if (flags & kSampleCompositionOffsetPresent) {
      sample.composition_offset = static_cast<int32_t>(*r.be32());
    }
    sample.keyframe = (sample_flags & kSampleIsNonSync) == 0;
    sample.dts = decode_time;
    // Saturates, so a long run of large durations stops at the largest 64-bit time instead of
    // wrapping back to small times.
    decode_time = saturating_add<uint64_t>(decode_time, sample.duration);
    out.push_back(std::move(sample));
  }
}

// Reads one track fragment's children and appends its samples.
void read_traf(std::span<const uint8_t> payload, std::span<const FragmentTrackSetup> tracks,
               std::size_t max_samples, std::vector<FragmentSample>& out) {
  // First the boxes the runs are read against (in whatever order they come),
  // then the runs in their order.
  TrafContext traf;
  bool have_tfhd = false;
  bool have_tfdt = false;
  std::optional<std::span<const uint8_t>> senc;
  BoxWalker children(payload, BoxWalker::Mode::Lenient);
  while (std::optional<Box> box = children.next()) {
    if (box->type == fourcc("tfhd")) {
      require_well_formed(*box);
      // Only the first tfhd of at least 8 bytes is used. Later ones, or one that is too short, are
      // ignored.
      if (!have_tfhd && box->payload.size() >= 8) {
        apply_tfhd(box->payload, tracks, traf);
        have_tfhd = true;
      }
    } else if (box->type == fourcc("tfdt")) {
      require_well_formed(*box);
      if (!have_tfdt) traf.base_decode_time = read_tfdt(box->payload);
      // The flag is set even when the payload is too short, so a later tfdt never replaces the 0
      // that came from a short one.
      have_tfdt = true;
    } else if (box->type == fourcc("senc")) {
      require_well_formed(*box);
      if (!senc) senc = box->payload;
    } else if (box->type == fourcc("trun")) {
      // Truns are only checked in this walk, so a malformed run is found before any sample of this
      // traf is appended.
      require_well_formed(*box);
    }
  }

  const std::size_t first = out.size();
  uint64_t decode_time = traf.base_decode_time;
  BoxWalker runs(payload, BoxWalker::Mode::Lenient);
  while (std::optional<Box> box = runs.next()) {
    if (box->type != fourcc("trun")) continue;
    // out also holds earlier trafs' samples, so the limit is shared across the whole moof.
    if (out.size() >= max_samples) break;
    read_trun(box->payload, traf, max_samples - out.size(), decode_time, out);
  }

  const std::size_t traf_samples = out.size() - first;
  if (!senc || traf_samples == 0) return;
  // Without a known track the IV size is 0.
  const uint8_t iv_size = traf.track ? traf.track->per_sample_iv_size : 0;
  std::vector<SampleEncryptionInfo> records = parse_senc(*senc, iv_size, traf_samples);
  // senc records are matched to this traf's samples by index. Extra records are dropped, and
  // samples without a record keep no encryption.
  const std::size_t attached = std::min(records.size(), traf_samples);
  for (std::size_t i = 0; i < attached; ++i) {
    out[first + i].encryption = std::move(records[i]);
  }
}

}  // namespace

ParsedFragment parse_moof(std::span<const uint8_t> payload,
                          std::span<const FragmentTrackSetup> tracks, std::size_t max_samples) {
  // The caller's limit can only lower the cap.
  max_samples = std::min(max_samples, kMaxFragmentSamples);
  ParsedFragment fragment;
  BoxWalker children(payload, BoxWalker::Mode::Strict);
  while (std::optional<Box> box = children.next()) {
    // A traf payload shorter than 8 bytes is skipped without being read.
    if (box->type != fourcc("traf") || box->payload.size() < 8) continue;
    read_traf(box->payload, tracks, max_samples, fragment.samples);
  }
  return fragment;
}

}  // namespace vantorel
