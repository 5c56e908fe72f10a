/*
 * Each frame the reader yields becomes a packet of track 0. The first frame's header fixes the
 * single stream, with a time base of 1/sample_rate seconds. A running sample count, advanced by
 * 1024 per frame, gives every packet's pts and dts.
 */
#include "container/adts/adts_demuxer.h"

#include <cstdint>
#include <limits>
#include <utility>

#include "common/checked_math.h"

namespace vantorel {
namespace {

// Every AAC frame an ADTS stream carries holds 1024 samples.
constexpr uint64_t kSamplesPerFrame = 1024;

}  // namespace

std::optional<Packet> AdtsDemuxer::poll_packet() {
  auto frame = reader_.read_frame();
  if (!frame || !*frame) return std::nullopt;

  if (!stream_) {
    // read_frame sets last_header before it returns a payload, so the header is present on the
    // first successful frame.
    const AdtsFrameInfo& header = *reader_.last_header();
    stream_ = StreamInfo::audio(Codec::Aac, 0, TimeBase{1, header.sample_rate}, header.sample_rate,
                                header.channel_config);
  }

  Packet packet;
  packet.payload = std::move(**frame);
  // Timestamps count samples, so the third frame gets pts 2048. The counter saturates rather than
  // wrapping, and the cast saturates at the int64 maximum.
  packet.pts = packet.dts = saturate_cast<int64_t>(samples_);
  packet.duration = kSamplesPerFrame;
  packet.track_id = 0;
  packet.keyframe = true;
  samples_ = saturating_add(samples_, kSamplesPerFrame);
  return packet;
}

std::span<const StreamInfo> AdtsDemuxer::streams() const {
  if (!stream_) return {};
  return {&*stream_, 1};
}

}  // namespace vantorel
