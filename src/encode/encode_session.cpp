/*
 * Ties one video encoder to a fragmented MP4 muxer. open adds the single track and begins the
 * file. write_frame pushes a picture and drains its packets into the track. finish flushes the
 * encoder and then the muxer, and releases both. release_encoder empties the pointer before
 * calling the encoder's release(), so later calls and the destructor find nothing left to release.
 */
#include "encode/encode_session.h"

#include <cstdlib>
#include <utility>

#include "common/fault.h"

namespace vantorel {

namespace {

// The stream description the track is added with: the encoder's, with its
// codec private bytes shared.
StreamInfo track_description(const StreamInfo& info) {
  // Only the fields that apply to the kind are copied: dimensions for video, and sample rate
  // otherwise.
  StreamInfo copy;
  copy.kind = info.kind;
  copy.codec = info.codec;
  copy.channels = info.channels;
  copy.track_id = info.track_id;
  copy.time_base = info.time_base;
  if (info.kind == StreamKind::Video) {
    copy.width = info.width;
    copy.height = info.height;
  } else {
    copy.sample_rate = info.sample_rate;
  }
  copy.codec_private = info.codec_private;
  return copy;
}

void release_encoder(std::unique_ptr<VideoEncoder>& encoder) {
  if (!encoder) return;
  // Moving out first leaves encoder empty even if release() throws, and the encoder object is
  // destroyed when owned leaves scope.
  std::unique_ptr<VideoEncoder> owned = std::move(encoder);
  owned->release();
}

}  // namespace

std::expected<EncodeSession, Mp4MuxError> EncodeSession::open(
    std::unique_ptr<VideoEncoder> encoder) {
  ensure(encoder != nullptr, "encode session without an encoder");
  Mp4MuxerAdapter muxer = Mp4MuxerAdapter::with_fragment_batch(kFragmentBatch);
  auto track = muxer.add_track(track_description(encoder->stream_info()));
  // The session that would own the encoder is never built, so the encoder is released here and
  // begin is never called.
  if (!track) {
    release_encoder(encoder);
    return std::unexpected(track.error());
  }
  muxer.begin();
  return EncodeSession(std::move(muxer), std::move(encoder), *track);
}

EncodeSession::~EncodeSession() {
  // A session dropped without release still gives the encoder's objects
  // back; release() has emptied the pointer otherwise.
  if (encoder_) trap_faults("encode session release", [&] { release_encoder(encoder_); });
}

std::expected<void, EncodeSessionError> EncodeSession::write_frame(const VideoFrame& frame) {
  // A refused picture returns before draining, so packets already queued wait for the next write
  // or for finish.
  if (auto pushed = encoder_->push_frame(frame); !pushed)
    return std::unexpected(EncodeSessionError::encoder(pushed.error()));
  return drain_encoder();
}

std::expected<void, EncodeSessionError> EncodeSession::drain_encoder() {
  while (auto packet = encoder_->poll_packet()) {
    const StreamInfo& info = encoder_->stream_info();
    // The track config is refreshed from the encoder before each packet is pushed, so the track
    // carries the encoder's latest codec private bytes when the packet goes in.
    if (info.kind == StreamKind::Video && !info.codec_private.empty())
      muxer_.set_track_config(track_id_, info.codec_private);
    packet->track_id = track_id_;
    if (auto pushed = muxer_.push_packet(*packet); !pushed)
      return std::unexpected(EncodeSessionError::muxer(pushed.error()));
  }
  return {};
}

std::expected<void, EncoderError> EncodeSession::set_bitrate(uint32_t bits_per_second) {
  return encoder_->set_bitrate(bits_per_second);
}

std::expected<OwnedRun, EncodeSessionError> EncodeSession::finish() {
  auto file = finish_file();
  try {
    release();
  } catch (...) {
    if (file) std::free(file->data);
    throw;
  }
  return file;
}

std::expected<OwnedRun, EncodeSessionError> EncodeSession::finish_file() {
  if (auto flushed = encoder_->flush(); !flushed)
    return std::unexpected(EncodeSessionError::encoder(flushed.error()));
  // The order matters: the encoder is flushed and drained before the muxer is flushed, so the last
  // packets reach the file.
  if (auto drained = drain_encoder(); !drained) return std::unexpected(drained.error());
  muxer_.flush();
  // The muxer's output moves into the empty buffer without a copy and is
  // handed out as it is, shrunk to its length.
  MallocBuffer file;
  muxer_.poll_bytes(file);
  return file.release();
}

void EncodeSession::release() {
  release_encoder(encoder_);
  muxer_ = Mp4MuxerAdapter();
}

}  // namespace vantorel
