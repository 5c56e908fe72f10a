// Fuzz target for the MP3 demuxer and muxer, driven only through their C
// functions.
//
// Every input is demuxed twice: once pushed whole, and once split into chunks
// whose sizes come from a generator seeded by the input's last bytes (the
// whole input is still pushed, so the seed files stay plain MP3 files). Both
// runs must hand out the same packets and the same stream.
//
// The demuxer drops the ID3v2 tags at the head of the input and never
// resynchronises, so its packets are the frames of the input one after
// another from the end of those tags: the n-th packet must be the payload of
// the n-th frame, byte for byte, and exactly the complete valid frames there
// come out. Every packet of a frame without a CRC is written back through a
// muxer made from that frame's header, which must give the frame's own bytes
// but for the fields the muxer writes as constants.
#include <vantorel/container.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "demux_harness.h"
#include "fuzz_records.h"
#include "fuzz_require.h"

namespace {

constexpr vantorel_fuzz::DemuxerCalls<vantorel_mp3_demuxer> kMp3Demuxer{
    vantorel_mp3_demuxer_create,       vantorel_mp3_demuxer_close,
    vantorel_mp3_demuxer_push_bytes,   vantorel_mp3_demuxer_poll_packet,
    vantorel_mp3_demuxer_stream_count, vantorel_mp3_demuxer_stream_at};

// Layer III tables (ISO/IEC 11172-3 and 13818-3), rows by version number.
constexpr std::array<std::array<uint16_t, 16>, 3> kBitrates = {{
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
}};
constexpr std::array<std::array<uint32_t, 3>, 3> kSampleRates = {{
    {44100, 48000, 32000},
    {22050, 24000, 16000},
    {11025, 12000, 8000},
}};

// One valid Layer III header, read straight from the input bytes.
struct FrameHeader {
  uint32_t version;  // 0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5
  uint16_t kbps;
  uint32_t sample_rate;
  uint8_t channel_mode;
  bool padding;
  bool crc;
  size_t frame_length;

  size_t header_size() const { return crc ? 6 : 4; }
  int64_t samples() const { return version == 0 ? 1152 : 576; }
};

std::optional<FrameHeader> read_header(std::span<const uint8_t> bytes) {
  if (bytes.size() < 4 || bytes[0] != 0xFF || (bytes[1] & 0xE0) != 0xE0) return std::nullopt;
  const unsigned version_bits = (bytes[1] >> 3) & 3;
  const unsigned layer_bits = (bytes[1] >> 1) & 3;
  const unsigned bitrate_index = bytes[2] >> 4;
  const unsigned rate_index = (bytes[2] >> 2) & 3;
  if (version_bits == 1 || layer_bits != 1 || bitrate_index == 0 || bitrate_index == 15 ||
      rate_index == 3) {
    return std::nullopt;
  }
  FrameHeader h;
  h.version = version_bits == 3 ? 0 : version_bits == 2 ? 1 : 2;
  h.kbps = kBitrates[h.version][bitrate_index];
  h.sample_rate = kSampleRates[h.version][rate_index];
  h.channel_mode = bytes[3] >> 6;
  h.padding = (bytes[2] & 2) != 0;
  h.crc = (bytes[1] & 1) == 0;
  h.frame_length = (h.version == 0 ? 144000u : 72000u) * h.kbps / h.sample_rate + h.padding;
  return h;
}

// Where the frames begin: after the ID3v2 tags at the head of the input. A
// tag header is "ID3", two version bytes other than 0xFF, a flags byte and
// four size bytes below 0x80 (seven bits each); the tag is the header, that
// many bytes and a 10-byte footer when flag 0x10 is set. A tag that runs
// past the input leaves no frames.
size_t frames_start(std::span<const uint8_t> input) {
  constexpr size_t kHeader = 10;
  size_t at = 0;
  while (input.size() - at >= kHeader) {
    const uint8_t* h = input.data() + at;
    if (h[0] != 'I' || h[1] != 'D' || h[2] != '3' || h[3] == 0xFF || h[4] == 0xFF ||
        ((h[6] | h[7] | h[8] | h[9]) & 0x80) != 0) {
      break;
    }
    const size_t size = (size_t{h[6]} << 21 | size_t{h[7]} << 14 | size_t{h[8]} << 7 | h[9]) +
                        kHeader + ((h[5] & 0x10) != 0 ? kHeader : 0);
    if (size > input.size() - at) return input.size();
    at += size;
  }
  return at;
}

// How many complete valid frames stand one after another at the start of
// `frames`: exactly the packets the demuxer must hand out.
size_t count_frames(std::span<const uint8_t> frames) {
  size_t count = 0;
  for (size_t offset = 0;; ++count) {
    const std::optional<FrameHeader> h = read_header(frames.subspan(offset));
    if (!h || h->frame_length > frames.size() - offset) return count;
    offset += h->frame_length;
  }
}

// The frame's bytes as the muxer writes them back: no private bit, and below
// the channel mode mode extension 0, copyright 0, original 1, emphasis 0.
void require_rewritten(std::span<const uint8_t> frame, const FrameHeader& h,
                       const vantorel_packet& packet) {
  const vantorel_mp3_muxer_config config = {
      h.version, h.kbps, {0x5A, 0xA5}, h.sample_rate, h.channel_mode};
  vantorel_mp3_muxer* muxer = vantorel_mp3_muxer_create(&config);
  FUZZ_REQUIRE(muxer != nullptr);
  uint8_t* data = nullptr;
  size_t length = 0;
  FUZZ_REQUIRE(vantorel_mp3_muxer_write_frame(muxer, packet.data, packet.size, h.padding, &data,
                                              &length) == VANTOREL_CONTAINER_OK);
  FUZZ_REQUIRE(length == frame.size());
  FUZZ_REQUIRE(data[0] == frame[0] && data[1] == frame[1]);
  FUZZ_REQUIRE(data[2] == (frame[2] & 0xFE));
  FUZZ_REQUIRE(data[3] == ((frame[3] & 0xC0) | 0x04));
  FUZZ_REQUIRE(std::memcmp(data + 4, frame.data() + 4, frame.size() - 4) == 0);
  vantorel_buffer_free(data, length);

  // The other padding bit asks for a payload one byte longer or shorter.
  data = reinterpret_cast<uint8_t*>(&length);
  length = 1;
  FUZZ_REQUIRE(
      vantorel_mp3_muxer_write_frame(muxer, packet.data, packet.size, !h.padding, &data, &length) ==
      VANTOREL_CONTAINER_MP3_PAYLOAD_LENGTH_MISMATCH);
  FUZZ_REQUIRE(data == nullptr && length == 0);
  vantorel_mp3_muxer_close(muxer);
}

// A muxer configuration from the generator must be accepted exactly when the
// version has the bitrate and the rate.
void check_muxer_create(vantorel_fuzz::Generator& random) {
  const uint64_t bits = random.next();
  vantorel_mp3_muxer_config config;
  std::memset(&config, 0, sizeof config);
  config.version = static_cast<uint32_t>(bits & 0x303);  // low byte 0 to 3, and junk above
  const unsigned row = std::min<unsigned>(config.version & 0xFF, 2);
  config.bitrate_kbps = (bits >> 12) % 4 == 0 ? static_cast<uint16_t>(bits >> 16)
                                              : kBitrates[(bits >> 20) % 3][(bits >> 24) % 16];
  config.sample_rate = kSampleRates[(bits >> 28) % 3][(bits >> 30) % 3];
  config.channel_mode = static_cast<uint32_t>(bits >> 32);
  const bool valid = (config.version & 0xFF) <= 2 && config.bitrate_kbps != 0 &&
                     std::ranges::count(kBitrates[row], config.bitrate_kbps) == 1 &&
                     std::ranges::count(kSampleRates[row], config.sample_rate) == 1;
  vantorel_mp3_muxer* muxer = vantorel_mp3_muxer_create(&config);
  FUZZ_REQUIRE((muxer != nullptr) == valid);
  if (muxer == nullptr) return;
  // A payload of the right length gives the header of this configuration.
  const size_t frame_length =
      (row == 0 ? 144000u : 72000u) * config.bitrate_kbps / config.sample_rate;
  std::vector<uint8_t> payload(frame_length - 4, 0x33);
  uint8_t* data = nullptr;
  size_t length = 0;
  FUZZ_REQUIRE(vantorel_mp3_muxer_write_frame(muxer, payload.data(), payload.size(), false, &data,
                                              &length) == VANTOREL_CONTAINER_OK);
  const std::optional<FrameHeader> h = read_header({data, length});
  FUZZ_REQUIRE(h.has_value());
  FUZZ_REQUIRE(h->version == row && h->kbps == config.bitrate_kbps);
  FUZZ_REQUIRE(h->sample_rate == config.sample_rate);
  FUZZ_REQUIRE(h->channel_mode == (config.channel_mode & 3));
  FUZZ_REQUIRE(!h->crc && !h->padding && h->frame_length == length);
  vantorel_buffer_free(data, length);
  vantorel_mp3_muxer_close(muxer);
}

// What a whole run produced, compared between the two runs.
struct Outcome {
  std::vector<vantorel_fuzz::PacketRecord> packets;
  std::optional<vantorel_fuzz::StreamRecord> stream;
};

// One pass of the input through a fresh demuxer, checking every result.
class DemuxRun {
 public:
  explicit DemuxRun(std::span<const uint8_t> input, bool rewrite)
      : frames_(input.subspan(frames_start(input))), rewrite_(rewrite), demuxer_(kMp3Demuxer) {}

  // Pushes one chunk (NULL data when it is empty) and polls until nothing is
  // ready.
  void push(std::span<const uint8_t> chunk) {
    FUZZ_REQUIRE(demuxer_.push(chunk) == VANTOREL_CONTAINER_OK);
    FUZZ_REQUIRE(demuxer_.drain([this](const vantorel_packet& packet) { accept(packet); }) ==
                 VANTOREL_CONTAINER_OK);
    check_stream();
  }

  void require_bad_arguments_refused() {
    demuxer_.require_bad_arguments_refused();
    demuxer_.require_no_stream_at(1);
  }

  Outcome outcome() const { return {packets_, stream_}; }

 private:
  // The packet must be the payload of the next frame of the input.
  void accept(const vantorel_packet& packet) {
    const std::span<const uint8_t> rest = frames_.subspan(next_frame_);
    const std::optional<FrameHeader> h = read_header(rest);
    FUZZ_REQUIRE(h.has_value());
    FUZZ_REQUIRE(h->frame_length <= rest.size());
    FUZZ_REQUIRE(packet.size == h->frame_length - h->header_size());
    FUZZ_REQUIRE(packet.data != nullptr);
    FUZZ_REQUIRE(std::memcmp(packet.data, rest.data() + h->header_size(), packet.size) == 0);

    FUZZ_REQUIRE(packet.pts == samples_);
    FUZZ_REQUIRE(packet.dts == packet.pts);
    FUZZ_REQUIRE(packet.duration == h->samples());
    FUZZ_REQUIRE(packet.keyframe == 1 && packet.discard == 0);
    FUZZ_REQUIRE(packet.track_id == 0);
    FUZZ_REQUIRE(demuxer_.stream_count() == 1);

    if (rewrite_ && !h->crc) require_rewritten(rest.first(h->frame_length), *h, packet);
    packets_.push_back(vantorel_fuzz::packet_record(packet));
    samples_ += h->samples();
    next_frame_ += h->frame_length;
  }

  // The stream appears with the first frame, says what its header says, and
  // then stays the same.
  void check_stream() {
    const size_t count = demuxer_.stream_count();
    FUZZ_REQUIRE(count == (packets_.empty() ? 0u : 1u));
    demuxer_.require_no_stream_at(count);
    if (count == 0) return;
    vantorel_stream_info info;
    std::memset(&info, 0, sizeof info);
    FUZZ_REQUIRE(demuxer_.stream_at(0, &info) == VANTOREL_CONTAINER_OK);
    const std::optional<FrameHeader> first = read_header(frames_);
    FUZZ_REQUIRE(first.has_value());
    vantorel_fuzz::StreamRecord record = vantorel_fuzz::stream_record(info);
    vantorel_stream_info_free(&info);
    FUZZ_REQUIRE(record.codec == VANTOREL_CODEC_MP3 && record.is_video == 0);
    FUZZ_REQUIRE(record.track_id == 0 && record.width == 0 && record.height == 0);
    FUZZ_REQUIRE(record.sample_rate == first->sample_rate);
    FUZZ_REQUIRE(record.channels == (first->channel_mode == 3 ? 1 : 2));
    FUZZ_REQUIRE(record.time_base_num == 1 && record.time_base_den == first->sample_rate);
    FUZZ_REQUIRE(record.codec_private.empty());
    vantorel_fuzz::require_unchanged(stream_, std::move(record));
  }

  std::span<const uint8_t> frames_;  // the input after its leading tags
  bool rewrite_;
  vantorel_fuzz::DemuxerHandle<vantorel_mp3_demuxer> demuxer_;
  size_t next_frame_ = 0;  // offset in frames_ of the frame the next packet is from
  int64_t samples_ = 0;
  std::vector<vantorel_fuzz::PacketRecord> packets_;
  std::optional<vantorel_fuzz::StreamRecord> stream_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);

  DemuxRun whole(input, true);
  whole.push(input);
  whole.require_bad_arguments_refused();
  const Outcome expected = whole.outcome();
  FUZZ_REQUIRE(expected.packets.size() == count_frames(input.subspan(frames_start(input))));

  vantorel_fuzz::Generator random(vantorel_fuzz::tail_seed(input));
  DemuxRun chunked(input, false);
  vantorel_fuzz::push_in_chunks(input, random,
                                [&](std::span<const uint8_t> chunk) { chunked.push(chunk); });
  chunked.push({});
  const Outcome got = chunked.outcome();
  FUZZ_REQUIRE(got.stream == expected.stream);
  FUZZ_REQUIRE(got.packets == expected.packets);

  check_muxer_create(random);
  return 0;
}
