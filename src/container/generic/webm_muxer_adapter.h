// The WebM variant of the generic muxer: shared stream descriptions become
// WebM tracks, shared packets SimpleBlocks. Tracks are added during setup;
// begin writes the file header, after which packets, polls and flushes
// apply. Packet times are converted from each stream's time base to the
// file's milliseconds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "common/malloc_buffer.h"
#include "common/packet.h"
#include "common/stream_info.h"
#include "container/webm/webm_muxer.h"

namespace vantorel {

// The largest CodecPrivate a WebM track takes: far above any real decoder
// configuration, low enough that the header stays an ordinary allocation.
inline constexpr std::size_t kMaxWebmCodecPrivate = std::size_t{16} << 20;

// The CodecID a codec is written with, or nothing for a codec WebM does not
// carry here (only AV1, VP9, VP8, AAC, Opus and Vorbis are taken).
std::optional<std::string_view> webm_codec_id(Codec codec);

// Why the adapter refused a track or a packet.
struct WebmUnsupportedCodec {
  Codec codec;
};
// A packet of a track id no track has, or a call that comes before begin.
struct WebmUnknownTrack {
  uint32_t track_id;
};
// A zero time base numerator or denominator, or a CodecPrivate over
// kMaxWebmCodecPrivate.
struct WebmInvalidTrack {
  uint32_t track_id;
};
using WebmAdapterError =
    std::variant<WebmMuxError, WebmUnsupportedCodec, WebmUnknownTrack, WebmInvalidTrack>;

class WebmMuxerAdapter {
 public:
  WebmMuxerAdapter() = default;
  explicit WebmMuxerAdapter(WebmMuxer muxer) : muxer_(std::move(muxer)) {}

  bool begun() const { return muxer_.header_written(); }

  // The track id, or why the track was refused (also after begin). An Opus
  // configuration given as an MP4 "dOps" payload is written as the OpusHead
  // WebM expects; an audio stream without a sample rate or channel count
  // takes them from its Opus or AAC configuration when it has one.
  std::expected<uint32_t, WebmAdapterError> add_track(StreamInfo info);
  // Writes the file header; a second call does nothing.
  void begin();
  // The first stream with the packet's track id decides the time base; the
  // pts is written, rounded to the millisecond, and the duration, when
  // there is one, as the distance from the rounded pts to the rounded end
  // (see WebmMuxer::push_packet for where it is kept). Dts and the discard
  // flag are not written.
  std::expected<void, WebmAdapterError> push_packet(const Packet& packet);
  // The bytes `out` gained; 0 before begin. See WebmMuxer::poll_bytes.
  std::size_t poll_bytes(MallocBuffer& out);
  // Closes the open Cluster; nothing before begin.
  void flush();

  std::span<const StreamInfo> streams() const { return streams_; }

 private:
  WebmMuxer muxer_;
  std::vector<StreamInfo> streams_;
};

}  // namespace vantorel
