// Fuzz target for the Ogg demuxer, driven only through its C functions, with
// the Ogg muxer closing the loop.
//
// Every input is demuxed twice: once pushed whole, and once split into chunks
// whose sizes come from a generator seeded by the input's last bytes (the
// whole input is still pushed, so the seed files stay plain Ogg files). Both
// runs must hand out the same packets and the same stream.
//
// Each packet is checked against the stream it belongs to: Opus durations
// follow the packet's TOC byte, Vorbis packets have none, and no payload
// holds more bytes than the input. Then the packets are muxed back, the
// identification header first (for Opus followed by a comment header, which
// the demuxer leaves out) and one packet per page with its pts as the
// granule position, and demuxed again: the same packets must come back.
#include <vantorel/container.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "demux_harness.h"
#include "fuzz_records.h"
#include "fuzz_require.h"

namespace {

using vantorel_fuzz::PacketRecord;
using vantorel_fuzz::StreamRecord;

constexpr vantorel_fuzz::DemuxerCalls<vantorel_ogg_demuxer> kOggDemuxer{
    vantorel_ogg_demuxer_create,       vantorel_ogg_demuxer_close,
    vantorel_ogg_demuxer_push_bytes,   vantorel_ogg_demuxer_poll_packet,
    vantorel_ogg_demuxer_stream_count, vantorel_ogg_demuxer_stream_at};

constexpr size_t kMaxPagePacket = 65024;

uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// RFC 6716: frame size by configuration, frame count by code, in 48 kHz
// samples; 0 when the packet is too short to say.
int64_t opus_duration(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const unsigned config = data[0] >> 3;
  const unsigned code = data[0] & 3;
  static constexpr int64_t kSilk[4] = {480, 960, 1920, 2880};
  const int64_t frame = config < 12   ? kSilk[config & 3]
                        : config < 16 ? 480 << (config & 1)
                                      : 120 << (config & 3);
  if (code >= 2 && size < 2) return 0;
  const int64_t frames = code == 0 ? 1 : code < 3 ? 2 : std::max(data[1] & 0x3F, 1);
  return frame * frames;
}

// The stream as the demuxer describes it, checked against its own
// identification header.
StreamRecord read_stream(vantorel_ogg_demuxer* demuxer) {
  vantorel_stream_info info;
  std::memset(&info, 0, sizeof info);
  FUZZ_REQUIRE(vantorel_ogg_demuxer_stream_at(demuxer, 0, &info) == VANTOREL_CONTAINER_OK);
  const uint8_t* head = info.codec_private;
  const size_t size = info.codec_private_size;
  FUZZ_REQUIRE(info.track_id == 0 && info.is_video == 0 && info.width == 0 && info.height == 0);
  FUZZ_REQUIRE(info.time_base_num == 1 && info.time_base_den == info.sample_rate);
  if (info.codec == VANTOREL_CODEC_OPUS) {
    FUZZ_REQUIRE(size >= 19 && std::memcmp(head, "OpusHead", 8) == 0);
    FUZZ_REQUIRE(info.sample_rate == 48000 && info.channels == head[9]);
  } else {
    FUZZ_REQUIRE(info.codec == VANTOREL_CODEC_VORBIS);
    FUZZ_REQUIRE(size >= 30 && head[0] == 1 && std::memcmp(head + 1, "vorbis", 6) == 0);
    FUZZ_REQUIRE(info.sample_rate == le32(head + 12) && info.sample_rate != 0);
    FUZZ_REQUIRE(info.channels == head[11]);
  }
  StreamRecord record = vantorel_fuzz::stream_record(info);
  vantorel_stream_info_free(&info);
  FUZZ_REQUIRE(info.codec_private == nullptr && info.codec_private_size == 0);
  return record;
}

struct Outcome {
  std::vector<PacketRecord> packets;
  std::vector<std::vector<uint8_t>> payloads;
  std::optional<StreamRecord> stream;
};

// One pass of an input through a fresh demuxer, checking every result.
class DemuxRun {
 public:
  explicit DemuxRun(size_t input_size) : input_size_(input_size), demuxer_(kOggDemuxer) {}

  void push(std::span<const uint8_t> chunk) {
    FUZZ_REQUIRE(demuxer_.push(chunk) == VANTOREL_CONTAINER_OK);
    FUZZ_REQUIRE(demuxer_.drain([this](const vantorel_packet& packet) { accept(packet); }) ==
                 VANTOREL_CONTAINER_OK);
    check_stream();
  }

  // Keeps the payloads too, for the round trip through the muxer.
  Outcome outcome(bool with_payloads) const {
    Outcome out{packets_, {}, stream_};
    if (with_payloads) out.payloads = payloads_;
    return out;
  }

 private:
  void accept(const vantorel_packet& packet) {
    // Packets come only after the identification header.
    FUZZ_REQUIRE(demuxer_.stream_count() == 1);
    check_stream();
    FUZZ_REQUIRE((packet.data == nullptr) == (packet.size == 0));
    payload_bytes_ += packet.size;
    FUZZ_REQUIRE(payload_bytes_ <= input_size_);
    FUZZ_REQUIRE(packet.dts == packet.pts);
    FUZZ_REQUIRE(packet.keyframe == 1 && packet.discard == 0 && packet.track_id == 0);
    if (stream_->codec == VANTOREL_CODEC_OPUS) {
      FUZZ_REQUIRE(packet.duration == opus_duration(packet.data, packet.size));
    } else {
      FUZZ_REQUIRE(packet.duration == 0);
    }
    packets_.push_back(vantorel_fuzz::packet_record(packet));
    payloads_.emplace_back(packet.data, packet.data + packet.size);
  }

  // The stream appears once and then stays the same; indices past it are
  // refused.
  void check_stream() {
    vantorel_fuzz::check_single_stream(demuxer_, stream_,
                                       [this] { return read_stream(demuxer_.get()); });
  }

  size_t input_size_;
  vantorel_fuzz::DemuxerHandle<vantorel_ogg_demuxer> demuxer_;
  size_t payload_bytes_ = 0;
  std::vector<PacketRecord> packets_;
  std::vector<std::vector<uint8_t>> payloads_;
  std::optional<StreamRecord> stream_;
};

std::vector<uint8_t> mux_page(vantorel_ogg_muxer* muxer, const std::vector<uint8_t>& payload,
                              int64_t pts) {
  vantorel_packet packet;
  std::memset(&packet, 0, sizeof packet);
  packet.data = payload.empty() ? nullptr : const_cast<uint8_t*>(payload.data());
  packet.size = payload.size();
  packet.pts = packet.dts = pts;
  FUZZ_REQUIRE(vantorel_ogg_muxer_push_packet(muxer, &packet) == VANTOREL_CONTAINER_OK);
  uint8_t* data = nullptr;
  size_t length = 0;
  FUZZ_REQUIRE(vantorel_ogg_muxer_poll_bytes(muxer, &data, &length) == VANTOREL_CONTAINER_OK);
  // One page: the header, the lacing values and the payload.
  FUZZ_REQUIRE(length == 27 + payload.size() / 255 + 1 + payload.size());
  std::vector<uint8_t> page(data, data + length);
  vantorel_buffer_free(data, length);
  return page;
}

// The demuxed packets written back a page each and read again.
void check_round_trip(const Outcome& first) {
  if (!first.stream) return;
  const auto too_large = [](const std::vector<uint8_t>& p) { return p.size() > kMaxPagePacket; };
  if (std::any_of(first.payloads.begin(), first.payloads.end(), too_large)) return;

  vantorel_ogg_muxer* muxer = vantorel_ogg_muxer_create(0x4F676753);
  FUZZ_REQUIRE(muxer != nullptr);
  std::vector<uint8_t> pages = mux_page(muxer, first.stream->codec_private, 0);
  if (first.stream->codec == VANTOREL_CODEC_OPUS) {
    // "OpusTags", an empty vendor string and no comments.
    const std::vector<uint8_t> tags = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's',
                                       0,   0,   0,   0,   0,   0,   0,   0};
    const std::vector<uint8_t> page = mux_page(muxer, tags, 0);
    pages.insert(pages.end(), page.begin(), page.end());
  }
  for (size_t i = 0; i < first.payloads.size(); ++i) {
    const std::vector<uint8_t> page = mux_page(muxer, first.payloads[i], first.packets[i].pts);
    pages.insert(pages.end(), page.begin(), page.end());
  }
  FUZZ_REQUIRE(vantorel_ogg_muxer_flush(muxer) == VANTOREL_CONTAINER_OK);
  vantorel_ogg_muxer_close(muxer);

  DemuxRun again(pages.size());
  again.push(pages);
  const Outcome second = again.outcome(false);
  FUZZ_REQUIRE(second.stream == first.stream);
  FUZZ_REQUIRE(second.packets == first.packets);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);

  DemuxRun whole(size);
  whole.push(input);
  const Outcome expected = whole.outcome(true);

  vantorel_fuzz::Generator generator(vantorel_fuzz::tail_seed(input));
  DemuxRun chunked(size);
  vantorel_fuzz::push_in_chunks(input, generator,
                                [&](std::span<const uint8_t> chunk) { chunked.push(chunk); });
  const Outcome got = chunked.outcome(false);
  FUZZ_REQUIRE(got.packets == expected.packets);
  FUZZ_REQUIRE(got.stream == expected.stream);

  check_round_trip(expected);
  return 0;
}
