// Mp4Muxer: writes a fragmented MP4 file incrementally. Tracks are added
// first; packets then arrive in any interleaving and collect per track in a
// pending fragment. A fragment ends when it holds the fragment batch, before
// a video keyframe (audio is cut by the batch alone), or before its sizes
// would no longer fit the boxes; it is written as a moof+mdat pair when the
// next packet of its track arrives, whose decode time ends its last sample,
// or at flush.
//
// The file header (ftyp+moov) is written once every track's codec
// configuration is settled: given when the track was added, or taken from
// the track's first packet. Fragments finished before that are held back
// (up to a bound, after which the header goes out with what is known). An
// H.264 or HEVC track added without a picture size gets the one the SPS of
// its configuration states.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "common/malloc_buffer.h"
#include "common/packet.h"
#include "common/shared_bytes.h"
#include "container/mp4/fragment_writer.h"
#include "container/mp4/mp4_timescale.h"
#include "container/mp4/mp4_track_info.h"

namespace vantorel {

enum class Mp4MuxError : uint8_t {
  DuplicateTrack = 0,    // a track with this id exists already
  UnknownTrack = 1,      // no track has the packet's id
  SampleTooLarge = 2,    // one sample larger than a fragment can describe
  UnsupportedCodec = 3,  // a codec this writer has no sample entry for
  InvalidTrack = 4,      // id 0xFFFFFFFF, a zero time base, an oversized configuration
};

// Bounds a muxer works within; tests shrink them.
struct Mp4MuxerLimits {
  uint64_t fragment_samples = kFragmentSampleLimit;
  uint64_t fragment_payload = kFragmentPayloadLimit;
  // Fragments held back while a track's configuration is still unknown.
  std::size_t held_output = std::size_t{32} << 20;
};

class Mp4Muxer {
 public:
  static constexpr uint64_t kDefaultFragmentBatch = 30;

  Mp4Muxer() : Mp4Muxer(kDefaultFragmentBatch) {}
  // A batch of 0 is taken as 1.
  explicit Mp4Muxer(uint64_t fragment_batch, Mp4MuxerLimits limits = {});
  static Mp4Muxer with_fragment_batch(uint64_t n) { return Mp4Muxer(n); }

  // The track id, or DuplicateTrack, UnsupportedCodec (kinds 6 and 7) or
  // InvalidTrack. Every track is added before the first packet.
  std::expected<uint32_t, Mp4MuxError> add_track(Mp4TrackInfo info);

  // Offers a codec configuration for a track that has none yet; taken only
  // before the header is written, released otherwise.
  void set_track_config(uint32_t track_id, SharedBytes config);

  // The payload's bytes (or their converted form) are copied into the
  // track's fragment before this returns; no reference to the packet's
  // payload is kept, so it may be a view that ends with the call.
  std::expected<void, Mp4MuxError> push_packet(const Packet& packet);

  // Moves every output byte not yet handed out to `out`: an empty `out`
  // takes the muxer's buffer as it is, otherwise the bytes are appended.
  // Returns how many bytes `out` gained.
  std::size_t poll_bytes(MallocBuffer& out);

  // Writes every pending fragment, in ascending track order; the header
  // goes out first if it was still held. A muxer that never took a packet
  // writes nothing.
  void flush();

  std::size_t track_count() const { return infos_.size(); }

 private:
  struct PendingFragment {
    std::vector<int64_t> decode_times;
    std::vector<uint32_t> durations;
    std::vector<uint32_t> sizes;
    std::vector<uint32_t> flags;
    std::vector<int32_t> composition_offsets;
    MallocBuffer payload;

    std::size_t count() const { return sizes.size(); }
    void clear();
  };

  struct TrackState {
    Mp4Timescale scale;
    bool settled = false;          // the configuration written in the header is final
    bool length_prefixed = false;  // configured with a record: samples come length-prefixed
    bool started = false;          // a packet has arrived
    int64_t dts_offset = 0;        // lifts a negative first decode time to 0
    uint32_t last_duration = 0;    // of the last sample written
    PendingFragment pending;
  };

  std::size_t find_track(uint32_t track_id) const;
  void take_config(std::size_t index, SharedBytes config, bool given);
  SharedBytes convert(std::size_t index, const SharedBytes& payload);
  void append_sample(std::size_t index, const Packet& packet, const SharedBytes& sample);
  // Writes the track's pending fragment. `next_decode_time` is that of the
  // packet that starts the track's next fragment; empty at an explicit flush.
  void flush_track(std::size_t index, std::optional<int64_t> next_decode_time);
  void settle(std::size_t index);
  void write_header_if_settled();
  void write_header();

  std::vector<Mp4TrackInfo> infos_;
  std::vector<TrackState> states_;
  MallocBuffer output_;
  MallocBuffer held_;  // fragments finished before the header
  uint64_t fragment_batch_;
  Mp4MuxerLimits limits_;
  uint32_t sequence_number_ = 0;
  std::size_t unsettled_ = 0;
  bool header_written_ = false;
  bool any_packet_ = false;
};

}  // namespace vantorel
