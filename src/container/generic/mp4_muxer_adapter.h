// The MP4 variant of the generic muxer, also the muxer inside the encode
// session: shared stream descriptions become MP4 tracks, shared packets go
// to the fragmented MP4 writer. Tracks are added during setup; begin moves
// the adapter to writing, after which packets, polls and flushes apply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "common/malloc_buffer.h"
#include "common/packet.h"
#include "common/stream_info.h"
#include "container/mp4/mp4_muxer.h"

namespace vantorel {

// The MP4 track kind of a codec, or nothing for a codec MP4 does not carry
// here (MP3, Vorbis, raw video, PCM, VP8, the two unnamed MP4 audio codecs
// and values outside the numbering).
std::optional<Mp4CodecKind> mp4_kind_for_codec(Codec codec);

class Mp4MuxerAdapter {
 public:
  Mp4MuxerAdapter() = default;
  static Mp4MuxerAdapter with_fragment_batch(uint64_t n) { return Mp4MuxerAdapter(Mp4Muxer(n)); }
  explicit Mp4MuxerAdapter(Mp4Muxer muxer) : muxer_(std::move(muxer)) {}

  bool begun() const { return begun_; }

  // The track id, or an Mp4MuxError (DuplicateTrack also after begin).
  std::expected<uint32_t, Mp4MuxError> add_track(StreamInfo info);
  void begin() { begun_ = true; }
  // UnknownTrack before begin.
  std::expected<void, Mp4MuxError> push_packet(const Packet& packet);
  // Ignored before begin; see Mp4Muxer::set_track_config.
  void set_track_config(uint32_t track_id, SharedBytes config);
  // The bytes `out` gained; 0 before begin.
  std::size_t poll_bytes(MallocBuffer& out);
  void flush();

  std::span<const StreamInfo> streams() const { return streams_; }

 private:
  Mp4Muxer muxer_;
  bool begun_ = false;
  std::vector<StreamInfo> streams_;
};

}  // namespace vantorel
