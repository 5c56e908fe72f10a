#include "container/ogg/ogg_demuxer.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "common/byte_reader.h"
#include "common/checked_math.h"
#include "common/opus_header.h"
#include "container/ogg/opus_packet_duration.h"

namespace vantorel {
namespace {

constexpr char kOpusHeadMagic[] = "OpusHead";
constexpr char kOpusTagsMagic[] = "OpusTags";
constexpr std::size_t kOpusHeadMinSize = 19;
constexpr std::size_t kOpusChannelsOffset = 9;

constexpr uint8_t kVorbisIdentificationType = 0x01;
constexpr char kVorbisMagic[] = "vorbis";
constexpr std::size_t kVorbisIdentificationMinSize = 30;
constexpr std::size_t kVorbisChannelsOffset = 11;
constexpr std::size_t kVorbisRateOffset = 12;

bool starts_with(std::span<const uint8_t> bytes, std::size_t offset, const char* magic,
                 std::size_t length) {
  return bytes.size() >= offset + length && std::memcmp(bytes.data() + offset, magic, length) == 0;
}

// A granule position is stored as 64 bits that the stream reads as a signed
// sample position (-1 on pages where no packet ends).
int64_t granule_as_pts(uint64_t granule) { return static_cast<int64_t>(granule); }

}  // namespace

std::optional<Packet> OggDemuxer::poll_packet() {
  while (output_.empty()) {
    auto next = reader_.poll_packet();
    if (!next || !*next) return std::nullopt;
    OggPacket& packet = **next;
    if (!stream_) {
      // The identification header itself is not returned.
      if (identify(packet)) serial_ = packet.serial;
      continue;
    }
    // Pages of other logical streams multiplexed into the file (video,
    // metadata) are not this stream's packets.
    if (packet.serial != serial_) continue;
    if (stream_->codec == Codec::Vorbis) {
      const int64_t pts = granule_as_pts(packet.granule);
      return make_packet(std::move(packet.payload), pts, 0);
    }
    take_opus(std::move(packet));
  }
  Packet packet = std::move(output_.front());
  output_.pop_front();
  return packet;
}

std::span<const StreamInfo> OggDemuxer::streams() const {
  if (!stream_) return {};
  return {&*stream_, 1};
}

bool OggDemuxer::identify(const OggPacket& packet) {
  const std::span<const uint8_t> bytes = packet.payload.span();
  if (bytes.size() >= kOpusHeadMinSize &&
      starts_with(bytes, 0, kOpusHeadMagic, sizeof kOpusHeadMagic - 1)) {
    stream_ = StreamInfo::audio(Codec::Opus, 0, TimeBase{1, kOpusDecodeRate}, kOpusDecodeRate,
                                bytes[kOpusChannelsOffset], packet.payload);
    comment_header_due_ = true;
    return true;
  }
  if (bytes.size() >= kVorbisIdentificationMinSize && bytes[0] == kVorbisIdentificationType &&
      starts_with(bytes, 1, kVorbisMagic, sizeof kVorbisMagic - 1)) {
    const uint32_t rate = load_le32(bytes.data() + kVorbisRateOffset);
    if (rate == 0) return false;
    stream_ = StreamInfo::audio(Codec::Vorbis, 0, TimeBase{1, rate}, rate,
                                bytes[kVorbisChannelsOffset], packet.payload);
    return true;
  }
  return false;
}

void OggDemuxer::take_opus(OggPacket&& packet) {
  // The packet right after OpusHead is the comment header when it says so.
  // It stays in the page queue, lasting no samples, so that its page is
  // still counted whole, any audio packets sharing the page are timed from
  // its granule position, and that position (normally 0) is where the audio
  // starts; it is only left out of the output.
  const bool comment_header =
      std::exchange(comment_header_due_, false) &&
      starts_with(packet.payload.span(), 0, kOpusTagsMagic, sizeof kOpusTagsMagic - 1);
  const int64_t duration = comment_header ? 0 : opus_packet_duration(packet.payload.span());
  if (!page_queue_.empty()) {
    const OggPacket& first = page_queue_.front().packet;
    if (packet.granule != first.granule || packet.packets_in_page != first.packets_in_page) {
      flush_page_packets();
    }
  }
  page_queue_.push_back({std::move(packet), duration, 0, comment_header});
  if (page_queue_.front().packet.packets_in_page == page_queue_.size()) flush_page_packets();
}

void OggDemuxer::flush_page_packets() {
  if (page_queue_.empty()) return;
  const OggPacket& first = page_queue_.front().packet;
  const int64_t granule = granule_as_pts(first.granule);
  int64_t total = 0;
  for (const QueuedOpus& queued : page_queue_) total = saturating_add(total, queued.duration);
  // The last page may end the stream short of its packets' full length (end
  // trimming): its granule position is then below where the previous page
  // ended plus the page's durations, and its packets follow on from the
  // previous page instead, up to the granule position.
  const bool trimmed_end =
      first.eos && previous_end_ && granule < saturating_add(*previous_end_, total);
  if (trimmed_end) {
    int64_t end = *previous_end_;
    for (QueuedOpus& queued : page_queue_) {
      end = saturating_add(end, queued.duration);
      queued.end = std::min(end, granule);
    }
  } else {
    // Each packet ends where the durations of the packets after it begin;
    // the last one ends at the page's granule position. A hostile granule
    // near the bottom of the range saturates instead of wrapping.
    int64_t end = granule;
    for (std::size_t i = page_queue_.size(); i-- > 0;) {
      page_queue_[i].end = end;
      end = saturating_sub(end, page_queue_[i].duration);
    }
  }
  for (QueuedOpus& queued : page_queue_) {
    if (queued.comment_header) continue;
    output_.push_back(make_packet(std::move(queued.packet.payload), queued.end, queued.duration));
  }
  previous_end_ = granule;
  page_queue_.clear();
}

Packet OggDemuxer::make_packet(SharedBytes&& payload, int64_t pts, int64_t duration) const {
  Packet packet;
  packet.payload = std::move(payload);
  packet.pts = packet.dts = pts;
  packet.duration = duration;
  packet.track_id = stream_->track_id;
  packet.keyframe = true;
  packet.discard = false;
  return packet;
}

}  // namespace vantorel
