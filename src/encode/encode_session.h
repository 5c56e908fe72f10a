// EncodeSession: a video encoder feeding the one video track of a
// fragmented MP4 muxer. Every picture written is encoded at once and its
// packets moved into the track before the write returns; finish flushes
// both and hands out the whole file.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>

#include "common/malloc_buffer.h"
#include "container/generic/mp4_muxer_adapter.h"
#include "device/frame.h"
#include "encode/encode_session_error.h"
#include "encode/video_encoder.h"

namespace vantorel {

class EncodeSession {
 public:
  // Fragments of this many samples.
  static constexpr uint64_t kFragmentBatch = 30;

  // Builds the muxer around `encoder` with one track described by the
  // encoder's stream description and begins the file. On a muxer error the
  // encoder is released.
  static std::expected<EncodeSession, Mp4MuxError> open(std::unique_ptr<VideoEncoder> encoder);

  EncodeSession(EncodeSession&&) noexcept = default;
  EncodeSession& operator=(EncodeSession&&) noexcept = default;
  ~EncodeSession();

  // Pushes one picture into the encoder, then drains the encoder.
  std::expected<void, EncodeSessionError> write_frame(const VideoFrame& frame);
  // Moves every queued encoder packet into the track. A packet the muxer
  // refuses is dropped; the packets behind it stay queued.
  std::expected<void, EncodeSessionError> drain_encoder();

  std::expected<void, EncoderError> set_bitrate(uint32_t bits_per_second);

  // Flushes the encoder and the muxer and hands out every byte the muxer
  // wrote, without copying them; releases the encoder and the muxer
  // whatever the outcome.
  std::expected<OwnedRun, EncodeSessionError> finish();

  // Releases the encoder through its interface, then the muxer.
  void release();

  uint32_t track_id() const { return track_id_; }

 private:
  EncodeSession(Mp4MuxerAdapter muxer, std::unique_ptr<VideoEncoder> encoder, uint32_t track_id)
      : muxer_(std::move(muxer)), encoder_(std::move(encoder)), track_id_(track_id) {}

  std::expected<OwnedRun, EncodeSessionError> finish_file();

  Mp4MuxerAdapter muxer_;
  std::unique_ptr<VideoEncoder> encoder_;
  uint32_t track_id_ = 0;
};

}  // namespace vantorel
