// WebmMuxer: writes a WebM file for live delivery. The header (EBML header,
// a Segment of unknown size, Info, Tracks) is written once; then Clusters
// follow one after another, each holding up to 32 blocks and written with
// its exact size when it closes. There are no Cues, no SeekHead and no
// Duration, so the output can be streamed as it is produced and is never
// revisited. Only whole elements are handed out: the bytes of a Cluster
// appear once it is closed.
//
// Timestamps reach the muxer in TimecodeScale units (milliseconds);
// webm_timecode converts from a stream's own time base.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "common/malloc_buffer.h"
#include "common/time_base.h"
#include "container/webm/ebml_writer.h"
#include "container/webm/webm_track.h"

namespace vantorel {

// Nanoseconds per timestamp unit: every timestamp written is in
// milliseconds.
inline constexpr uint64_t kWebmTimecodeScale = 1000000;

// `ticks` of `time_base` in milliseconds, rounded to the nearest
// millisecond (a half away from zero, as ffmpeg rounds), held at the int64
// bounds when it does not fit. The conversion is exact before rounding and never decreases, so
// timestamps that rise keep rising (or stay equal when closer than a
// millisecond). The time base must have a nonzero numerator and
// denominator.
int64_t webm_timecode(int64_t ticks, TimeBase time_base);

// TrackType values of WebmTrack::type.
inline constexpr uint8_t kWebmVideoTrack = 1;
inline constexpr uint8_t kWebmAudioTrack = 2;

enum class WebmMuxErrorKind : uint8_t {
  InvalidTrackNumber = 0,  // 0, or too large for a block header (over 2^56 - 2)
  DuplicateTrack = 1,      // a track with this number exists already
  UnknownTrack = 2,        // no track has the packet's number
  BlockTooLarge = 3,       // the payload does not fit an element's size
};

struct WebmMuxError {
  WebmMuxErrorKind kind;
  uint64_t track_number = 0;

  friend bool operator==(const WebmMuxError&, const WebmMuxError&) = default;
};

// Bounds a muxer works within; tests shrink them.
struct WebmMuxerLimits {
  // The largest Cluster body; a block that cannot fit an empty Cluster is
  // refused, and one that does not fit the open Cluster starts a new one.
  uint64_t cluster_body = kEbmlMaxSize;
};

class WebmMuxer {
 public:
  static constexpr std::size_t kBlocksPerCluster = 32;
  // Block timestamps below this are written as it: the earliest time a
  // block can take relative to a Cluster at 0 (Cluster timestamps are
  // unsigned).
  static constexpr int64_t kEarliestTimestamp = INT16_MIN;

  WebmMuxer() : WebmMuxer(WebmMuxerLimits{}) {}
  explicit WebmMuxer(WebmMuxerLimits limits) : limits_(limits) {}

  // Tracks are added before the header is written, and written in the
  // order added.
  std::expected<void, WebmMuxError> add_track(WebmTrack track);

  // Appends the header to the output; the muxer then takes packets.
  void write_header();
  bool header_written() const { return header_written_; }

  // Adds the payload as a block of the track, at `timestamp` milliseconds.
  //
  // Blocks are SimpleBlocks, except that a video frame with a `duration`
  // (milliseconds, 0 for none) is written as a BlockGroup with a
  // BlockDuration, and, unless it is a keyframe, a ReferenceBlock naming the
  // track's previous block. Video bitstreams do not state how long a frame
  // lasts and the header names no default duration, so without it a reader
  // could not tell, least of all for a stream's last frame; audio frames
  // state their own sample counts, so audio stays in the smaller
  // SimpleBlocks.
  //
  // A new Cluster starts when none is open, the open one
  // holds 32 blocks, the block's time lies outside the 16-bit range around
  // the Cluster's, or the Cluster would outgrow its size limit; keyframes do
  // not start Clusters. A Cluster starting at a negative time is written at
  // 0 with its blocks placed relative to 0, so their times stay exact down
  // to kEarliestTimestamp; earlier times are written as kEarliestTimestamp.
  // The payload is copied before this returns.
  std::expected<void, WebmMuxError> push_packet(uint64_t track_number, int64_t timestamp,
                                                bool keyframe, std::span<const uint8_t> payload,
                                                uint64_t duration = 0);

  // Moves every output byte not yet handed out to `out`: an empty `out`
  // takes the muxer's buffer as it is, otherwise the bytes are appended.
  // Returns how many bytes `out` gained.
  std::size_t poll_bytes(MallocBuffer& out);

  // Writes the open Cluster to the output, if it holds a block, and leaves
  // no Cluster open. The Segment stays of unknown size: packets may follow.
  void close_cluster();
  void flush() { close_cluster(); }

  std::span<const WebmTrack> tracks() const { return tracks_; }

 private:
  struct OpenCluster {
    bool open = false;
    int64_t timecode = 0;  // never negative
    std::size_t blocks = 0;
    MallocBuffer block_bytes;  // the block elements, reused from Cluster to Cluster
  };

  // The index of the track with this number, if any.
  std::optional<std::size_t> find_track(uint64_t number) const;
  void write_tracks();
  void open_cluster(int64_t timestamp);
  // The block's time relative to the open Cluster, when the Cluster can take
  // a block of `block_length` bytes at that time.
  std::optional<int16_t> place_in_open_cluster(int64_t timestamp, uint64_t block_length) const;

  std::vector<WebmTrack> tracks_;
  std::vector<std::optional<int64_t>> last_block_times_;  // per track
  MallocBuffer output_;
  OpenCluster cluster_;
  WebmMuxerLimits limits_;
  bool header_written_ = false;
};

// The SimpleBlock element of one frame: track number, time relative to
// its Cluster, flags (0x80 for a keyframe; no lacing) and the payload.
void write_simple_block(MallocBuffer& out, uint64_t track_number, int16_t relative_timecode,
                        bool keyframe, std::span<const uint8_t> payload);

// A frame written as a BlockGroup: a Block laid out like a SimpleBlock but
// without the keyframe flag, the BlockDuration, and a ReferenceBlock (the
// referenced block's time relative to this one) for a frame that is not a
// keyframe.
struct GroupedBlock {
  uint64_t duration = 0;
  std::optional<int64_t> reference;
};
void write_block_group(MallocBuffer& out, uint64_t track_number, int16_t relative_timecode,
                       const GroupedBlock& group, std::span<const uint8_t> payload);

// The whole element's length for a payload of `payload_size` bytes, as a
// SimpleBlock or as a BlockGroup, or nothing when a body would pass
// kEbmlMaxSize.
std::optional<uint64_t> simple_block_length(uint64_t track_number, uint64_t payload_size);
std::optional<uint64_t> block_group_length(uint64_t track_number, uint64_t payload_size,
                                           const GroupedBlock& group);

}  // namespace vantorel
