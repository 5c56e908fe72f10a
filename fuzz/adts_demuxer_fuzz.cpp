// Fuzz target for the ADTS demuxer, driven only through its C functions.
//
// Every input is demuxed twice: once pushed whole, and once split into chunks
// whose sizes come from a generator seeded by the input's last bytes (the whole
// input is still pushed, so the seed files stay plain ADTS files). Both runs
// must hand out the same packets and the same stream.
//
// The demuxer never resynchronises, so its packets are the frames of the input
// one after another from offset 0: the n-th packet must be the payload of the
// n-th frame, byte for byte, which is checked as every packet arrives. Frames
// that are plainly well formed set a floor under how many packets come out.
#include <vantorel/container.h>

#include <algorithm>
#include <array>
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

constexpr vantorel_fuzz::DemuxerCalls<vantorel_adts_demuxer> kAdtsDemuxer{
    vantorel_adts_demuxer_create,       vantorel_adts_demuxer_close,
    vantorel_adts_demuxer_push_bytes,   vantorel_adts_demuxer_poll_packet,
    vantorel_adts_demuxer_stream_count, vantorel_adts_demuxer_stream_at};

constexpr int64_t kSamplesPerPacket = 1024;
constexpr std::array<uint32_t, 13> kSampleRates = {
    96000, 88200, 64000, 48000, 44100, 32000, 24000,
    22050, 16000, 12000, 11025, 8000,  7350};

// The header fields the checks need, read straight from the input bytes.
struct FrameHeader {
  size_t header_size;   // 7, or 9 when a CRC follows the fixed fields
  size_t frame_length;  // header and payload together (13 bits)
  uint8_t profile;
  uint8_t sampling_index;
  uint8_t channel_config;
};

std::optional<FrameHeader> read_header(std::span<const uint8_t> bytes) {
  if (bytes.size() < 7 || bytes[0] != 0xFF || (bytes[1] & 0xF0) != 0xF0) {
    return std::nullopt;
  }
  return FrameHeader{
      .header_size = (bytes[1] & 0x01) != 0 ? 7u : 9u,
      .frame_length = (size_t{bytes[3] & 0x03u} << 11) |
                      (size_t{bytes[4]} << 3) | (size_t{bytes[5]} >> 5),
      .profile = static_cast<uint8_t>(bytes[2] >> 6),
      .sampling_index = static_cast<uint8_t>((bytes[2] >> 2) & 0x0F),
      .channel_config =
          static_cast<uint8_t>(((bytes[2] & 0x01) << 2) | (bytes[3] >> 6)),
  };
}

// How many frames from the start of the input are plainly well formed and
// complete: sync word, layer 0, no CRC, one raw data block, a defined rate, a
// set channel configuration, a payload, and the same fixed fields as the first
// frame. The demuxer has no reason to refuse any of them, so it must hand out
// at least that many packets.
size_t count_plain_frames(std::span<const uint8_t> input) {
  size_t count = 0;
  for (size_t offset = 0;; ++count) {
    const std::span<const uint8_t> rest = input.subspan(offset);
    const std::optional<FrameHeader> header = read_header(rest);
    if (!header || header->header_size != 7 || (rest[1] & 0x06) != 0 ||
        (rest[6] & 0x03) != 0 || header->sampling_index >= kSampleRates.size() ||
        header->channel_config == 0 || header->frame_length <= 7 ||
        header->frame_length > rest.size()) {
      return count;
    }
    if (rest[1] != input[1] || rest[2] != input[2] ||
        (rest[3] & 0xC0) != (input[3] & 0xC0)) {
      return count;
    }
    offset += header->frame_length;
  }
}

// What a run learned about its one stream; both runs must agree on it.
struct StreamSnapshot {
  uint32_t track_id;
  uint32_t sample_rate;
  uint16_t channels;
  std::vector<uint8_t> codec_private;

  bool operator==(const StreamSnapshot&) const = default;
};

// Reads stream 0 and checks it against the first frame of the input, the one
// the stream appeared with.
StreamSnapshot read_stream(vantorel_adts_demuxer* demuxer,
                           std::span<const uint8_t> input) {
  vantorel_stream_info info;
  std::memset(&info, 0, sizeof info);
  FUZZ_REQUIRE(vantorel_adts_demuxer_stream_at(demuxer, 0, &info) ==
               VANTOREL_CONTAINER_OK);

  const std::optional<FrameHeader> first = read_header(input);
  FUZZ_REQUIRE(first.has_value());
  FUZZ_REQUIRE(first->sampling_index < kSampleRates.size());
  FUZZ_REQUIRE(info.codec == VANTOREL_CODEC_AAC);
  FUZZ_REQUIRE(info.is_video == 0);
  FUZZ_REQUIRE(info.width == 0 && info.height == 0);
  FUZZ_REQUIRE(info.sample_rate == kSampleRates[first->sampling_index]);
  FUZZ_REQUIRE(info.time_base_num == 1);
  FUZZ_REQUIRE(info.time_base_den == info.sample_rate);
  FUZZ_REQUIRE(std::all_of(std::begin(info.reserved0), std::end(info.reserved0),
                           [](uint8_t b) { return b == 0; }));
  // Configurations 1 to 6 name their channel count outright.
  if (first->channel_config >= 1 && first->channel_config <= 6) {
    FUZZ_REQUIRE(info.channels == first->channel_config);
  }
  FUZZ_REQUIRE((info.codec_private == nullptr) ==
               (info.codec_private_size == 0));
  // A two-byte private block is an AudioSpecificConfig: object type, rate
  // index and channel configuration must repeat the header's.
  if (info.codec_private_size == 2) {
    const uint8_t* asc = info.codec_private;
    FUZZ_REQUIRE((asc[0] >> 3) == first->profile + 1);
    FUZZ_REQUIRE((((asc[0] & 0x07) << 1) | (asc[1] >> 7)) ==
                 first->sampling_index);
    FUZZ_REQUIRE(((asc[1] >> 3) & 0x0F) == first->channel_config);
  }

  StreamSnapshot snapshot{
      .track_id = info.track_id,
      .sample_rate = info.sample_rate,
      .channels = info.channels,
      .codec_private = std::vector<uint8_t>(
          info.codec_private, info.codec_private + info.codec_private_size),
  };
  vantorel_stream_info_free(&info);
  FUZZ_REQUIRE(info.codec_private == nullptr && info.codec_private_size == 0);
  return snapshot;
}

// What a whole run produced, compared between the two runs.
struct Outcome {
  std::vector<int64_t> pts;
  bool failed;
  std::optional<StreamSnapshot> stream;
};

// One pass of the input through a fresh demuxer, checking every result.
class DemuxRun {
 public:
  explicit DemuxRun(std::span<const uint8_t> input) : input_(input), demuxer_(kAdtsDemuxer) {}

  // Pushes one chunk (NULL data when it is empty) and polls until nothing is
  // ready.
  void push(std::span<const uint8_t> chunk) {
    note_status(demuxer_.push(chunk));
    note_status(demuxer_.drain([this](const vantorel_packet& packet) { accept(packet); }));
    // Packets of frames before a malformed one may still come out of the
    // drain that reports it; none may come after.
    stopped_ = failed_;
    check_stream();
  }

  Outcome outcome() const { return {pts_, failed_, stream_}; }

 private:
  // A trapped fault, a poisoned handle or a complaint about arguments that are
  // all valid is a bug; format errors and a refusal after one are expected.
  void note_status(vantorel_container_status status) {
    FUZZ_REQUIRE(status == VANTOREL_CONTAINER_OK ||
                 status == VANTOREL_CONTAINER_FORMAT_ERROR_0 ||
                 status == VANTOREL_CONTAINER_FORMAT_ERROR_1 ||
                 status == VANTOREL_CONTAINER_FORMAT_ERROR_2 ||
                 status == VANTOREL_CONTAINER_WRONG_STATE);
    if (status != VANTOREL_CONTAINER_OK) failed_ = true;
  }

  // The packet must be the payload of the next frame of the input. Its frame
  // length comes from 13 bits, so payload and header never pass 8191 bytes.
  void accept(const vantorel_packet& packet) {
    FUZZ_REQUIRE(!stopped_);
    const std::optional<FrameHeader> header =
        read_header(input_.subspan(next_frame_));
    FUZZ_REQUIRE(header.has_value());
    FUZZ_REQUIRE(header->sampling_index < kSampleRates.size());
    FUZZ_REQUIRE(header->frame_length == header->header_size + packet.size);
    FUZZ_REQUIRE(next_frame_ + header->frame_length <= input_.size());
    FUZZ_REQUIRE((packet.data == nullptr) == (packet.size == 0));
    if (packet.size != 0) {
      const uint8_t* payload =
          input_.data() + next_frame_ + header->header_size;
      FUZZ_REQUIRE(std::memcmp(packet.data, payload, packet.size) == 0);
    }

    FUZZ_REQUIRE(pts_.empty() || packet.pts == pts_.back() + kSamplesPerPacket);
    FUZZ_REQUIRE(packet.dts == packet.pts);
    FUZZ_REQUIRE(packet.duration == kSamplesPerPacket);
    FUZZ_REQUIRE(packet.keyframe <= 1 && packet.discard <= 1);

    FUZZ_REQUIRE(demuxer_.stream_count() == 1);
    check_stream();
    FUZZ_REQUIRE(packet.track_id == stream_->track_id);

    pts_.push_back(packet.pts);
    next_frame_ += header->frame_length;
  }

  // The stream appears once and then stays the same; indices past it are
  // refused.
  void check_stream() {
    vantorel_fuzz::check_single_stream(demuxer_, stream_,
                                       [this] { return read_stream(demuxer_.get(), input_); });
  }

  std::span<const uint8_t> input_;
  vantorel_fuzz::DemuxerHandle<vantorel_adts_demuxer> demuxer_;
  size_t next_frame_ = 0;  // input offset of the frame the next packet is from
  std::vector<int64_t> pts_;
  bool failed_ = false;   // some call reported an error
  bool stopped_ = false;  // no packet may come any more
  std::optional<StreamSnapshot> stream_;
};

// Chunks here come short a little more often than the shared mix makes them.
constexpr vantorel_fuzz::ChunkMix kChunkMix{.tiny = 6, .small = 11, .medium = 15};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);

  DemuxRun whole(input);
  whole.push(input);
  const Outcome expected = whole.outcome();

  DemuxRun chunked(input);
  vantorel_fuzz::Generator generator(vantorel_fuzz::tail_seed(input), kChunkMix);
  vantorel_fuzz::push_in_chunks(input, generator,
                                [&](std::span<const uint8_t> chunk) { chunked.push(chunk); });
  const Outcome got = chunked.outcome();

  FUZZ_REQUIRE(expected.pts.size() >= count_plain_frames(input));
  FUZZ_REQUIRE(got.pts == expected.pts);
  FUZZ_REQUIRE(got.failed == expected.failed);
  FUZZ_REQUIRE(got.stream == expected.stream);
  return 0;
}
