// Fuzz target for the generic demuxer reading MP4, driven only through its C
// functions (vantorel_demuxer_*).
//
// Input layout: the media bytes, then a 25-byte control trailer that is never
// pushed (an input shorter than the trailer is all media, with no key):
//
//   [0..15]  an AES-128 content key
//   [16]     key schedule: bit 0 uses the key at all; bit 1 sets it before
//            the first push, otherwise before a chunk the generator picks;
//            bit 2 clears it again before a later chunk
//   [17..24] seed of the generator that splits the media into chunks
//
// A seed file is therefore an MP4 file followed by such a trailer; a seed made
// from a protected file carries its key there with bits 0 and 1 set.
//
// Every input goes through up to three fresh demuxers:
//   plain    the media pushed whole, no key;
//   keyed    the media pushed whole with the key set first (when the key is
//            used);
//   chunked  the media split into chunks, the key set and cleared as the
//            schedule says, and a few calls with bad arguments in between.
// Every call must answer 0; a trapped fault (7) is allowed only from a push
// (malformed boxes poison the handle), after which every call answers 8, the
// stream count reads 0 and close still works. Without a fault in any run, the
// chunked run must hand out exactly the packets of the whole run that had the
// same key state when the packet was made: track, times, flags, size and
// payload hash alike. The key must never change which packets come out, only
// their payloads and discard flags.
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

namespace vantorel_fuzz {
namespace {

constexpr size_t kTrailerSize = 25;
constexpr uint8_t kUseKey = 0x01;
constexpr uint8_t kKeyUpFront = 0x02;
constexpr uint8_t kClearLater = 0x04;

// Payload bytes the plain run searches for in the media; past this much the
// search is skipped so that inputs with many overlapping samples stay fast.
constexpr size_t kSearchBudget = size_t{32} << 20;

struct Control {
  std::span<const uint8_t> media;
  std::array<uint8_t, 16> key{};
  uint8_t schedule = 0;
  uint64_t seed = 0;
};

Control read_control(std::span<const uint8_t> input) {
  Control control;
  if (input.size() < kTrailerSize) {
    control.media = input;
    return control;
  }
  control.media = input.first(input.size() - kTrailerSize);
  const std::span<const uint8_t> trailer = input.last(kTrailerSize);
  std::copy_n(trailer.begin(), 16, control.key.begin());
  control.schedule = trailer[16];
  for (uint8_t byte : trailer.subspan(17, 8)) {
    control.seed = (control.seed << 8) | byte;
  }
  return control;
}

// A packet as the runs compare it, and whether a key was set while the push
// that made it ran.
struct KeyedPacketRecord : PacketRecord {
  bool keyed;
};

bool is_video_codec(vantorel_codec codec) {
  return codec == VANTOREL_CODEC_H264 || codec == VANTOREL_CODEC_HEVC ||
         codec == VANTOREL_CODEC_AV1 || codec == VANTOREL_CODEC_VP9;
}

bool is_mp4_audio_codec(vantorel_codec codec) {
  return codec == VANTOREL_CODEC_AAC || codec == VANTOREL_CODEC_OPUS ||
         codec == VANTOREL_CODEC_MP4_AUDIO_8 ||
         codec == VANTOREL_CODEC_MP4_AUDIO_9;
}

// What a whole run produced.
struct Outcome {
  std::vector<KeyedPacketRecord> packets;
  std::vector<StreamRecord> streams;
  bool faulted;
};

// One pass of the media through a fresh demuxer, checking every result.
class DemuxRun {
 public:
  DemuxRun(std::span<const uint8_t> media, vantorel_demuxer* demuxer,
           bool search_payloads)
      : media_(media), demuxer_(demuxer), search_payloads_(search_payloads) {
    FUZZ_REQUIRE(demuxer_ != nullptr);
    FUZZ_REQUIRE(vantorel_demuxer_stream_count(demuxer_) == 0);
    vantorel_packet packet;
    bool ready = true;
    FUZZ_REQUIRE(vantorel_demuxer_poll_packet(demuxer_, &packet, &ready) ==
                 VANTOREL_CONTAINER_OK);
    FUZZ_REQUIRE(!ready);
  }
  DemuxRun(const DemuxRun&) = delete;
  DemuxRun& operator=(const DemuxRun&) = delete;
  ~DemuxRun() { vantorel_demuxer_close(demuxer_); }

  void set_key(const std::array<uint8_t, 16>& key) {
    const vantorel_container_status status =
        vantorel_demuxer_set_decryption_key(demuxer_, key.data(), key.size());
    if (faulted_) {
      FUZZ_REQUIRE(status == VANTOREL_CONTAINER_POISONED);
      return;
    }
    FUZZ_REQUIRE(status == VANTOREL_CONTAINER_OK);
    keyed_ = true;
  }

  void clear_key() {
    const vantorel_container_status status =
        vantorel_demuxer_clear_decryption_key(demuxer_);
    if (faulted_) {
      FUZZ_REQUIRE(status == VANTOREL_CONTAINER_POISONED);
      return;
    }
    FUZZ_REQUIRE(status == VANTOREL_CONTAINER_OK);
    keyed_ = false;
  }

  // Pushes one chunk (NULL data when it is empty), polls until nothing is
  // ready and looks at the streams.
  void push(std::span<const uint8_t> chunk, bool full_stream_check) {
    const uint8_t* data = chunk.empty() ? nullptr : chunk.data();
    const vantorel_container_status status =
        vantorel_demuxer_push_bytes(demuxer_, data, chunk.size());
    if (faulted_) {
      FUZZ_REQUIRE(status == VANTOREL_CONTAINER_POISONED);
      check_poisoned();
      return;
    }
    FUZZ_REQUIRE(status == VANTOREL_CONTAINER_OK ||
                 status == VANTOREL_CONTAINER_FAULT);
    if (status == VANTOREL_CONTAINER_FAULT) {
      faulted_ = true;
      check_poisoned();
      return;
    }
    drain();
    check_streams(full_stream_check);
  }

  // Calls with bad arguments: refused, and nothing else changes.
  void bad_arguments() {
    if (faulted_) return;
    static const uint8_t byte = 0;
    require_bad_arguments_refused(demuxer_);
    FUZZ_REQUIRE(vantorel_demuxer_set_decryption_key(demuxer_, nullptr, 16) ==
                 VANTOREL_CONTAINER_INVALID_ARGUMENT);
    FUZZ_REQUIRE(vantorel_demuxer_set_decryption_key(demuxer_, &byte, 1) ==
                 VANTOREL_CONTAINER_INVALID_ARGUMENT);
    uint8_t long_key[17] = {};
    FUZZ_REQUIRE(vantorel_demuxer_set_decryption_key(
                     demuxer_, long_key, sizeof long_key) ==
                 VANTOREL_CONTAINER_INVALID_ARGUMENT);
  }

  Outcome finish() {
    if (!faulted_) {
      check_streams(true);
      // Nothing is left once every push was drained.
      vantorel_packet packet;
      bool ready = true;
      FUZZ_REQUIRE(vantorel_demuxer_poll_packet(demuxer_, &packet, &ready) ==
                   VANTOREL_CONTAINER_OK);
      FUZZ_REQUIRE(!ready);
    }
    return {packets_, streams_, faulted_};
  }

 private:
  void drain() {
    for (;;) {
      vantorel_packet packet;
      std::memset(&packet, 0xA5, sizeof packet);
      bool ready = true;
      const vantorel_container_status status =
          vantorel_demuxer_poll_packet(demuxer_, &packet, &ready);
      FUZZ_REQUIRE(status == VANTOREL_CONTAINER_OK);
      if (!ready) return;
      accept(packet);
      vantorel_packet_free(&packet);
      FUZZ_REQUIRE(packet.data == nullptr && packet.size == 0);
      vantorel_packet_free(&packet);  // a released record may come back
    }
  }

  void accept(const vantorel_packet& packet) {
    FUZZ_REQUIRE((packet.data == nullptr) == (packet.size == 0));
    FUZZ_REQUIRE(packet.keyframe <= 1 && packet.discard <= 1);
    // A sample is one run of file bytes: never longer than what was pushed.
    FUZZ_REQUIRE(packet.size <= media_.size());
    if (packet.size != 0) search_payload(packet);
    packets_.push_back({packet_record(packet), keyed_});
  }

  // Without a key nothing is decrypted, so every payload is a copy of bytes
  // of the media. Samples mostly follow one another, so the bytes after the
  // previous payload are tried first.
  void search_payload(const vantorel_packet& packet) {
    if (!search_payloads_ || keyed_ || searched_ > kSearchBudget) return;
    searched_ += packet.size;
    const auto matches_at = [&](size_t offset) {
      return offset <= media_.size() && media_.size() - offset >= packet.size &&
             std::memcmp(media_.data() + offset, packet.data, packet.size) == 0;
    };
    size_t found;
    if (matches_at(next_guess_)) {
      found = next_guess_;
    } else {
      const void* hit = memmem(media_.data(), media_.size(), packet.data,
                               packet.size);
      FUZZ_REQUIRE(hit != nullptr);
      found = static_cast<const uint8_t*>(hit) - media_.data();
    }
    next_guess_ = found + packet.size;
  }

  void check_poisoned() {
    FUZZ_REQUIRE(vantorel_demuxer_stream_count(demuxer_) == 0);
    vantorel_packet packet;
    bool ready = false;
    FUZZ_REQUIRE(vantorel_demuxer_poll_packet(demuxer_, &packet, &ready) ==
                 VANTOREL_CONTAINER_POISONED);
    vantorel_stream_info info;
    FUZZ_REQUIRE(vantorel_demuxer_stream_at(demuxer_, 0, &info) ==
                 VANTOREL_CONTAINER_POISONED);
    static const uint8_t byte = 0;
    FUZZ_REQUIRE(vantorel_demuxer_push_bytes(demuxer_, &byte, 1) ==
                 VANTOREL_CONTAINER_POISONED);
    FUZZ_REQUIRE(vantorel_demuxer_push_bytes(demuxer_, nullptr, 0) ==
                 VANTOREL_CONTAINER_POISONED);
    const std::array<uint8_t, 16> key{};
    FUZZ_REQUIRE(vantorel_demuxer_set_decryption_key(demuxer_, key.data(),
                                                     key.size()) ==
                 VANTOREL_CONTAINER_POISONED);
    FUZZ_REQUIRE(vantorel_demuxer_clear_decryption_key(demuxer_) ==
                 VANTOREL_CONTAINER_POISONED);
  }

  // The streams appear all at once and then stay as they are; indices past
  // them are refused. A full check reads every description.
  void check_streams(bool full) {
    const size_t count = vantorel_demuxer_stream_count(demuxer_);
    vantorel_stream_info info;
    std::memset(&info, 0, sizeof info);
    FUZZ_REQUIRE(vantorel_demuxer_stream_at(demuxer_, count, &info) ==
                 VANTOREL_CONTAINER_INVALID_ARGUMENT);
    FUZZ_REQUIRE(vantorel_demuxer_stream_at(demuxer_, SIZE_MAX, &info) ==
                 VANTOREL_CONTAINER_INVALID_ARGUMENT);
    if (!streams_.empty()) {
      FUZZ_REQUIRE(count == streams_.size());
      if (!full) return;
    } else if (count == 0) {
      return;
    }
    std::vector<StreamRecord> streams;
    streams.reserve(count);
    for (size_t i = 0; i < count; ++i) streams.push_back(read_stream(i));
    if (streams_.empty()) {
      streams_ = std::move(streams);
    } else {
      FUZZ_REQUIRE(streams == streams_);
    }
  }

  StreamRecord read_stream(size_t index) {
    vantorel_stream_info info;
    std::memset(&info, 0x5A, sizeof info);
    FUZZ_REQUIRE(vantorel_demuxer_stream_at(demuxer_, index, &info) ==
                 VANTOREL_CONTAINER_OK);
    FUZZ_REQUIRE(info.is_video <= 1);
    FUZZ_REQUIRE(std::all_of(std::begin(info.reserved0),
                             std::end(info.reserved0),
                             [](uint8_t b) { return b == 0; }));
    if (info.is_video) {
      FUZZ_REQUIRE(is_video_codec(info.codec));
      FUZZ_REQUIRE(info.sample_rate == 0 && info.channels == 0);
    } else {
      FUZZ_REQUIRE(is_mp4_audio_codec(info.codec));
      FUZZ_REQUIRE(info.width == 0 && info.height == 0);
    }
    FUZZ_REQUIRE((info.codec_private == nullptr) ==
                 (info.codec_private_size == 0));
    FUZZ_REQUIRE(info.codec_private_size <= media_.size());
    StreamRecord record = stream_record(info);
    vantorel_stream_info_free(&info);
    FUZZ_REQUIRE(info.codec_private == nullptr &&
                 info.codec_private_size == 0);
    return record;
  }

  std::span<const uint8_t> media_;
  vantorel_demuxer* demuxer_;
  bool search_payloads_;
  size_t searched_ = 0;
  size_t next_guess_ = 0;
  bool keyed_ = false;
  bool faulted_ = false;
  std::vector<KeyedPacketRecord> packets_;
  std::vector<StreamRecord> streams_;
};

Outcome run_whole(std::span<const uint8_t> media,
                  const std::array<uint8_t, 16>* key) {
  DemuxRun run(media, vantorel_demuxer_create(), key == nullptr);
  if (key != nullptr) run.set_key(*key);
  run.push(media, true);
  return run.finish();
}

// One input through every run.
int fuzz_one(const uint8_t* data, size_t size) {
  const Control control = read_control(std::span<const uint8_t>(data, size));
  const std::span<const uint8_t> media = control.media;
  const bool use_key = (control.schedule & kUseKey) != 0;

  const Outcome plain = run_whole(media, nullptr);
  std::optional<Outcome> keyed;
  if (use_key) keyed = run_whole(media, &control.key);

  // The chunk lengths first, so that key events can be placed among them.
  Generator generator(control.seed);
  std::vector<size_t> chunks;
  for (size_t offset = 0; offset < media.size();) {
    chunks.push_back(generator.chunk(media.size() - offset));
    offset += chunks.back();
  }
  const size_t set_at = !use_key ? SIZE_MAX
                        : (control.schedule & kKeyUpFront) != 0
                            ? 0
                            : generator.next() % (chunks.size() + 1);
  const size_t clear_at =
      use_key && (control.schedule & kClearLater) != 0
          ? set_at + 1 + generator.next() % (chunks.size() + 1 - set_at)
          : SIZE_MAX;
  const size_t bad_arguments_at = generator.next() % (chunks.size() + 1);
  // Any format number other than WebM's gives an MP4 demuxer.
  uint32_t format = static_cast<uint32_t>(generator.next() % 4);
  if (format == VANTOREL_DEMUXER_FORMAT_WEBM) format = 0xFFFFFFFFu;

  Outcome chunked_outcome;
  {
    DemuxRun chunked(media, vantorel_demuxer_create_for_format(format), false);
    size_t offset = 0;
    for (size_t i = 0; i <= chunks.size(); ++i) {
      if (i == set_at) chunked.set_key(control.key);
      if (i == clear_at) chunked.clear_key();
      if (i == bad_arguments_at) chunked.bad_arguments();
      if (i == chunks.size()) break;
      chunked.push(media.subspan(offset, chunks[i]),
                   (generator.next() & 7) == 0);
      offset += chunks[i];
    }
    chunked_outcome = chunked.finish();
  }

  // Box parsing does not depend on the key or on how the bytes arrive, so
  // neither does a fault.
  FUZZ_REQUIRE(chunked_outcome.faulted == plain.faulted);
  if (keyed) FUZZ_REQUIRE(keyed->faulted == plain.faulted);
  if (plain.faulted) return 0;

  FUZZ_REQUIRE(chunked_outcome.streams == plain.streams);
  if (keyed) {
    FUZZ_REQUIRE(keyed->streams == plain.streams);
    // The key changes payloads and may mark packets to discard; it neither
    // adds, drops nor reorders packets, and never takes a mark away.
    FUZZ_REQUIRE(keyed->packets.size() == plain.packets.size());
    for (size_t i = 0; i < plain.packets.size(); ++i) {
      FUZZ_REQUIRE(keyed->packets[i].same_layout(plain.packets[i]));
      FUZZ_REQUIRE(keyed->packets[i].discard >= plain.packets[i].discard);
    }
  }
  FUZZ_REQUIRE(chunked_outcome.packets.size() == plain.packets.size());
  for (size_t i = 0; i < plain.packets.size(); ++i) {
    const KeyedPacketRecord& got = chunked_outcome.packets[i];
    const KeyedPacketRecord& expected =
        got.keyed ? keyed->packets[i] : plain.packets[i];
    // Alike in all but the key flag.
    FUZZ_REQUIRE(static_cast<const PacketRecord&>(got) == expected);
  }
  return 0;
}

}  // namespace
}  // namespace vantorel_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return vantorel_fuzz::fuzz_one(data, size);
}
