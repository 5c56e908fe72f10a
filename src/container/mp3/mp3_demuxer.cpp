#include "container/mp3/mp3_demuxer.h"

#include <cstdint>
#include <utility>

#include "common/checked_math.h"

namespace vantorel {
namespace {

constexpr uint8_t kSingleChannelMode = 3;

StreamInfo describe_stream(const Mp3FrameInfo& header) {
  const uint16_t channels = header.channel_mode == kSingleChannelMode ? 1 : 2;
  return StreamInfo::audio(Codec::Mp3, 0, TimeBase{1, header.sample_rate}, header.sample_rate,
                           channels);
}

}  // namespace

std::optional<Packet> Mp3Demuxer::poll_packet() {
  auto frame = reader_.read_frame();
  if (!frame || !*frame) return std::nullopt;

  const Mp3FrameInfo& header = *reader_.last_header();
  if (!stream_) stream_ = describe_stream(header);

  const uint64_t duration = mp3_samples_per_frame(header.version);
  Packet packet;
  packet.payload = std::move(**frame);
  packet.pts = packet.dts = saturate_cast<int64_t>(samples_);
  packet.duration = static_cast<int64_t>(duration);
  packet.track_id = 0;
  packet.keyframe = true;
  samples_ = saturating_add(samples_, duration);
  return packet;
}

std::span<const StreamInfo> Mp3Demuxer::streams() const {
  if (!stream_) return {};
  return {&*stream_, 1};
}

}  // namespace vantorel
