// Fuzz target for the generic demuxer reading WebM/Matroska, driven only
// through its C functions (vantorel_demuxer_*, format 1).
//
// Input layout: the media bytes, then an 8-byte trailer that is never pushed
// (an input shorter than the trailer is all media): the seed of the
// generator that splits the media into chunks. A seed file is therefore a
// WebM file followed by eight bytes.
//
// Every input goes through three fresh demuxers:
//   whole     the media pushed at once, then every packet polled;
//   deferred  the media pushed in chunks, every packet polled after the last
//             push;
//   eager     the media pushed in chunks with every packet polled after each
//             push, the streams read, and calls with bad arguments and key
//             calls (which a WebM demuxer refuses) in between.
// Every call must answer 0 (the WebM reader has no faults to trap). Parsing
// does not depend on how the bytes arrive, so the deferred run must hand out
// exactly the packets and streams of the whole run. The eager run polls
// before later tracks are known, so it may lose packets whose track had no
// stream yet, but never reorders or changes one, and ends with the same
// streams. Every payload and every codec private is a run of media bytes.
#include <vantorel/container.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "demux_harness.h"
#include "fuzz_records.h"
#include "fuzz_require.h"

namespace vantorel_fuzz {
namespace {

constexpr size_t kTrailerSize = 8;
constexpr uint32_t kWebm = VANTOREL_DEMUXER_FORMAT_WEBM;
// Payload bytes searched for in the media; past this the search is skipped
// so that inputs with many large frames stay fast.
constexpr size_t kSearchBudget = size_t{32} << 20;

bool is_webm_codec(vantorel_codec codec) {
  return codec == VANTOREL_CODEC_VP8 || codec == VANTOREL_CODEC_VP9 ||
         codec == VANTOREL_CODEC_AV1 || codec == VANTOREL_CODEC_OPUS ||
         codec == VANTOREL_CODEC_VORBIS || codec == VANTOREL_CODEC_AAC;
}

struct Outcome {
  std::vector<PacketRecord> packets;
  std::vector<StreamRecord> streams;
};

class DemuxRun {
 public:
  explicit DemuxRun(std::span<const uint8_t> media)
      : media_(media), demuxer_(vantorel_demuxer_create_for_format(kWebm)) {
    FUZZ_REQUIRE(demuxer_ != nullptr);
    FUZZ_REQUIRE(vantorel_demuxer_stream_count(demuxer_) == 0);
  }
  DemuxRun(const DemuxRun&) = delete;
  DemuxRun& operator=(const DemuxRun&) = delete;
  ~DemuxRun() { vantorel_demuxer_close(demuxer_); }

  void push(std::span<const uint8_t> chunk) {
    const uint8_t* data = chunk.empty() ? nullptr : chunk.data();
    FUZZ_REQUIRE(vantorel_demuxer_push_bytes(demuxer_, data, chunk.size()) ==
                 VANTOREL_CONTAINER_OK);
  }

  // Polls until nothing is ready; every packet must belong to a stream
  // described at that moment.
  void drain() {
    const std::vector<StreamRecord> streams = read_streams();
    for (;;) {
      vantorel_packet packet;
      std::memset(&packet, 0xA5, sizeof packet);
      bool ready = true;
      FUZZ_REQUIRE(vantorel_demuxer_poll_packet(demuxer_, &packet, &ready) ==
                   VANTOREL_CONTAINER_OK);
      if (!ready) return;
      FUZZ_REQUIRE(std::any_of(streams.begin(), streams.end(), [&](const StreamRecord& s) {
        return s.track_id == packet.track_id;
      }));
      accept(packet);
      vantorel_packet_free(&packet);
      FUZZ_REQUIRE(packet.data == nullptr && packet.size == 0);
    }
  }

  // The stream list only grows, except that a new TimecodeScale rewrites
  // every time base.
  void check_streams() {
    const std::vector<StreamRecord> streams = read_streams();
    FUZZ_REQUIRE(streams.size() >= last_streams_.size());
    if (!streams.empty() && !last_streams_.empty() &&
        streams[0].time_base_num == last_streams_[0].time_base_num) {
      FUZZ_REQUIRE(std::equal(last_streams_.begin(), last_streams_.end(), streams.begin()));
    }
    last_streams_ = streams;
  }

  // Calls with bad arguments, and key calls: refused, nothing else changes.
  void odd_calls() {
    require_bad_arguments_refused(demuxer_);
    const uint8_t key[16] = {};
    FUZZ_REQUIRE(vantorel_demuxer_set_decryption_key(demuxer_, key, sizeof key) ==
                 VANTOREL_CONTAINER_WRONG_STATE);
    FUZZ_REQUIRE(vantorel_demuxer_clear_decryption_key(demuxer_) == VANTOREL_CONTAINER_WRONG_STATE);
  }

  Outcome finish() {
    drain();
    vantorel_packet packet;
    bool ready = true;
    FUZZ_REQUIRE(vantorel_demuxer_poll_packet(demuxer_, &packet, &ready) == VANTOREL_CONTAINER_OK);
    FUZZ_REQUIRE(!ready);
    // Every packet takes at least a byte of the media.
    FUZZ_REQUIRE(packets_.size() <= media_.size());
    return {packets_, read_streams()};
  }

 private:
  void accept(const vantorel_packet& packet) {
    FUZZ_REQUIRE((packet.data == nullptr) == (packet.size == 0));
    FUZZ_REQUIRE(packet.keyframe <= 1 && packet.discard == 0);
    FUZZ_REQUIRE(packet.pts == packet.dts && packet.duration >= 0);
    FUZZ_REQUIRE(packet.size <= media_.size());
    if (packet.size != 0) FUZZ_REQUIRE(in_media(packet.data, packet.size));
    packets_.push_back(packet_record(packet));
  }

  // Frames mostly follow one another, so the bytes after the previous find
  // are tried first.
  bool in_media(const uint8_t* data, size_t size) {
    if (searched_ > kSearchBudget) return true;
    searched_ += size;
    const auto matches_at = [&](size_t offset) {
      return offset <= media_.size() && media_.size() - offset >= size &&
             std::memcmp(media_.data() + offset, data, size) == 0;
    };
    if (matches_at(next_guess_)) {
      next_guess_ += size;
      return true;
    }
    const void* hit = memmem(media_.data(), media_.size(), data, size);
    if (hit == nullptr) return false;
    next_guess_ = size_t(static_cast<const uint8_t*>(hit) - media_.data()) + size;
    return true;
  }

  std::vector<StreamRecord> read_streams() {
    const size_t count = vantorel_demuxer_stream_count(demuxer_);
    vantorel_stream_info info;
    FUZZ_REQUIRE(vantorel_demuxer_stream_at(demuxer_, count, &info) ==
                 VANTOREL_CONTAINER_INVALID_ARGUMENT);
    std::vector<StreamRecord> out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) out.push_back(read_stream(i));
    return out;
  }

  StreamRecord read_stream(size_t index) {
    vantorel_stream_info info;
    std::memset(&info, 0x5A, sizeof info);
    FUZZ_REQUIRE(vantorel_demuxer_stream_at(demuxer_, index, &info) == VANTOREL_CONTAINER_OK);
    FUZZ_REQUIRE(info.is_video <= 1);
    FUZZ_REQUIRE(is_webm_codec(info.codec));
    FUZZ_REQUIRE(info.time_base_num >= 1 && info.time_base_den == 1000000000u);
    if (info.is_video) {
      FUZZ_REQUIRE(info.sample_rate == 0 && info.channels == 0);
    } else {
      FUZZ_REQUIRE(info.width == 0 && info.height == 0);
    }
    FUZZ_REQUIRE((info.codec_private == nullptr) == (info.codec_private_size == 0));
    FUZZ_REQUIRE(info.codec_private_size <= media_.size());
    if (info.codec_private_size != 0) {
      FUZZ_REQUIRE(memmem(media_.data(), media_.size(), info.codec_private,
                          info.codec_private_size) != nullptr);
    }
    StreamRecord record = stream_record(info);
    vantorel_stream_info_free(&info);
    return record;
  }

  std::span<const uint8_t> media_;
  vantorel_demuxer* demuxer_;
  size_t searched_ = 0;
  size_t next_guess_ = 0;
  std::vector<PacketRecord> packets_;
  std::vector<StreamRecord> last_streams_;
};

// True when `fewer` appears in `whole` in order, possibly with gaps.
bool is_subsequence(const std::vector<PacketRecord>& fewer,
                    const std::vector<PacketRecord>& whole) {
  size_t at = 0;
  for (const PacketRecord& p : fewer) {
    while (at < whole.size() && !(whole[at] == p)) ++at;
    if (at == whole.size()) return false;
    ++at;
  }
  return true;
}

// One input through every run.
int fuzz_one(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);
  std::span<const uint8_t> media = input;
  uint64_t seed = 0;
  if (input.size() >= kTrailerSize) {
    media = input.first(input.size() - kTrailerSize);
    for (uint8_t byte : input.last(kTrailerSize)) seed = (seed << 8) | byte;
  }

  Outcome whole;
  {
    DemuxRun run(media);
    run.push(media);
    whole = run.finish();
  }

  Generator generator(seed);
  std::vector<size_t> chunks;
  for (size_t offset = 0; offset < media.size();) {
    chunks.push_back(generator.chunk(media.size() - offset));
    offset += chunks.back();
  }

  {
    DemuxRun deferred(media);
    size_t offset = 0;
    for (size_t chunk : chunks) {
      deferred.push(media.subspan(offset, chunk));
      offset += chunk;
    }
    const Outcome outcome = deferred.finish();
    FUZZ_REQUIRE(outcome.packets == whole.packets);
    FUZZ_REQUIRE(outcome.streams == whole.streams);
  }

  {
    DemuxRun eager(media);
    const size_t odd_calls_at = generator.next() % (chunks.size() + 1);
    size_t offset = 0;
    for (size_t i = 0; i < chunks.size(); ++i) {
      if (i == odd_calls_at) eager.odd_calls();
      eager.push(media.subspan(offset, chunks[i]));
      offset += chunks[i];
      eager.drain();
      eager.check_streams();
    }
    const Outcome outcome = eager.finish();
    FUZZ_REQUIRE(outcome.streams == whole.streams);
    FUZZ_REQUIRE(is_subsequence(outcome.packets, whole.packets));
  }
  return 0;
}

}  // namespace
}  // namespace vantorel_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return vantorel_fuzz::fuzz_one(data, size);
}
