// Test-side reader of a fragmented MP4 file's box layout, and the rules
// every file our muxer writes must follow: ftyp first, then a moov with one
// trak and one trex per track, then moof+mdat pairs holding one track each,
// with sequence numbers counting up from 1, trun data offsets and sample
// sizes that land exactly on the mdat payload, and decode times that carry
// on from one fragment of a track to the next.
#ifndef VANTOREL_TESTS_SUPPORT_MP4_LAYOUT_H
#define VANTOREL_TESTS_SUPPORT_MP4_LAYOUT_H

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace vantorel::test {

// One trun entry with the tfhd and trex defaults filled in.
struct LaidOutSample {
  std::uint32_t duration = 0;
  std::uint32_t size = 0;
  std::uint32_t flags = 0;
  std::int64_t composition_offset = 0;

  bool sync() const { return (flags & 0x10000) == 0; }
};

// One moof with the box that follows it.
struct LaidOutFragment {
  std::size_t moof_offset = 0;
  std::size_t traf_count = 0;
  std::uint32_t sequence_number = 0;
  std::uint32_t track_ID = 0;
  std::optional<std::uint64_t> decode_time;  // tfdt
  std::size_t trun_count = 0;
  // Where the trun's data offset points (from the tfhd base or the moof);
  // empty when the trun has no data offset.
  std::optional<std::int64_t> data_start;
  std::vector<LaidOutSample> samples;
  // The box right after the moof ("" when the moof ends the file).
  std::string next_type;
  std::size_t next_payload_offset = 0;
  std::size_t next_payload_size = 0;

  std::uint64_t total_duration() const;
  std::uint64_t total_size() const;
};

struct PictureDimensions {
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool operator==(const PictureDimensions&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const PictureDimensions& d) {
  return os << d.width << "x" << d.height;
}

struct LaidOutTrack {
  std::uint32_t track_ID = 0;   // tkhd
  std::uint32_t timescale = 0;  // mdhd
  std::string sample_entry;     // the first stsd entry's type
  // tkhd's width and height, the integer parts of their 16.16 values.
  PictureDimensions tkhd_size;
  // A visual sample entry's width and height; absent for other entries.
  std::optional<PictureDimensions> entry_size;
  // What configuration the entry carries: the payload of its avcC, hvcC,
  // av1C or vpcC box, or the AudioSpecificConfig in its esds; empty when
  // it has none of them.
  std::vector<std::uint8_t> config;
};

struct Mp4Layout {
  std::vector<std::string> top_level;      // box types in file order
  std::vector<std::string> moov_children;  // box types in moov order
  std::vector<LaidOutTrack> tracks;        // one per trak
  std::vector<std::uint32_t> trex_track_ids;
  std::map<std::uint32_t, std::size_t> trak_count_by_id;
  std::vector<LaidOutFragment> fragments;  // in file order
};

// Reads every box the checks need. Fails only when boxes do not fit in the
// bytes or a box is too short for its fields.
std::expected<Mp4Layout, std::string> read_mp4_layout(std::span<const std::uint8_t> bytes);

struct LayoutChecks {
  // tfdt of a track's fragment k+1 == tfdt k + the durations of fragment k.
  // Holds for every file our muxer writes, except across a flush in the
  // middle of a stream whose packet durations differ from its decode time
  // steps.
  bool continuous_decode_times = true;
};

// Every broken rule, one line each; empty when the layout is sound.
std::vector<std::string> layout_problems(const Mp4Layout& layout, LayoutChecks checks = {});

// A track's samples in decode order across its fragments, with their
// decode times (from each fragment's tfdt) and where they lie in the file.
struct TrackSample {
  LaidOutSample sample;
  std::uint64_t decode_time = 0;
  std::size_t file_offset = 0;
  std::size_t fragment = 0;  // index into Mp4Layout::fragments
};
std::map<std::uint32_t, std::vector<TrackSample>> samples_by_track(const Mp4Layout& layout);

// The sample counts of each of a track's fragments, in file order.
std::vector<std::size_t> fragment_sizes(const Mp4Layout& layout, std::uint32_t track_ID);

// The layout of `bytes` when it is sound; otherwise a message listing every
// problem (for use as `ASSERT_TRUE(result) << result.error()`).
std::expected<Mp4Layout, std::string> checked_layout(std::span<const std::uint8_t> bytes,
                                                     LayoutChecks checks = {});

}  // namespace vantorel::test

#endif  // VANTOREL_TESTS_SUPPORT_MP4_LAYOUT_H
