// Fuzz target for the generic muxer writing fragmented MP4, driven only
// through its C functions (vantorel_muxer_*).
//
// The input is read front to back as a script; when it runs out every
// further value reads as zero, so any byte string is a valid script.
//
//   setup     1 byte: bits 0-1 how the muxer is made (0 create, 1 create for
//             the format number in the next 4 bytes, 2 a fragment batch from
//             the next byte, 3 a fragment batch from the next 8 bytes);
//             bits 2-4 the number of tracks; bit 5 makes calls that the
//             setup state refuses before the tracks are added.
//   track     per track:
//               flags  bit 0 video; bits 1-3 what the codec configuration is
//                      (see ConfigKind); bit 4 calls add with a NULL config
//                      first and bit 5 with NULL bytes of nonzero size
//               codec  1 byte: 0xFF reads any 32-bit value next, otherwise
//                      the value modulo 14 (13 is outside the numbering)
//               id     1 byte: 0xFF reads any 32-bit value next, 0xFE is
//                      0xFFFFFFFF, otherwise the value modulo 8
//               time   1 byte: low nibble picks the numerator, high nibble
//                      the denominator, from tables with 0, extremes and
//                      values read from the input
//               format 4 bytes sample rate or width, 4 bytes height or
//                      2 bytes channel count
//               config bytes, when the kind takes them from the input
//   begin     always called (twice: the second is refused)
//   ops       1 byte each until the input ends (at most kMaxOps): push one
//             packet, push a burst of packets, poll, flush, or a call that is
//             refused (see run_op)
//   finally   flush and poll.
//
// Every call must answer one of the statuses its documentation allows, never
// a trapped fault (7) or a poisoned handle (8), and exactly the one expected
// when the arguments decide it. The bytes polled, taken together, must be
// ftyp, moov, then moof+mdat pairs whose boxes tile the output exactly, with
// increasing fragment sequence numbers; nothing is written when no packet was
// taken, and something when one was. The output then goes through the
// library's demuxer, which must neither fault nor hand out more packets than
// the muxer took.
#include <vantorel/container.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <span>
#include <vector>

#include "fuzz_require.h"

namespace {

using Status = vantorel_container_status;

constexpr size_t kMaxOps = 2048;
constexpr size_t kMaxBurst = 64;
// One byte over the largest codec configuration a track may be given.
constexpr size_t kOversizedConfig = (size_t{1} << 20) + 1;

constexpr Status kOk = VANTOREL_CONTAINER_OK;
constexpr Status kInvalid = VANTOREL_CONTAINER_INVALID_ARGUMENT;
constexpr Status kWrongState = VANTOREL_CONTAINER_WRONG_STATE;
constexpr Status kDuplicate = VANTOREL_CONTAINER_DUPLICATE_TRACK;
constexpr Status kUnknownTrack = VANTOREL_CONTAINER_UNKNOWN_TRACK;
constexpr Status kUnsupported = VANTOREL_CONTAINER_UNSUPPORTED_CODEC;

// The statuses one call may answer. A call whose arguments break several
// rules may answer for any of them; a call that breaks none must succeed.
class Expected {
 public:
  void add(Status status) { errors_.push_back(status); }
  void add_if(bool condition, Status status) {
    if (condition) add(status);
  }
  void check(Status got) const {
    FUZZ_REQUIRE(got != VANTOREL_CONTAINER_FAULT && got != VANTOREL_CONTAINER_POISONED);
    if (errors_.empty()) {
      FUZZ_REQUIRE(got == kOk);
    } else {
      FUZZ_REQUIRE(std::find(errors_.begin(), errors_.end(), got) != errors_.end());
    }
  }

 private:
  std::vector<Status> errors_;
};

void expect_status(Status got, std::initializer_list<Status> errors) {
  Expected expected;
  for (Status error : errors) expected.add(error);
  expected.check(got);
}

// Reads the script front to back; past the end every value is zero.
class Script {
 public:
  explicit Script(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  bool done() const { return at_ >= bytes_.size(); }

  uint8_t u8() { return done() ? 0 : bytes_[at_++]; }
  uint16_t u16() { return static_cast<uint16_t>(read_be(2)); }
  uint32_t u32() { return static_cast<uint32_t>(read_be(4)); }
  uint64_t u64() { return read_be(8); }
  int64_t i64() { return static_cast<int64_t>(u64()); }

  // Up to `size` bytes, fewer when the script ends.
  std::span<const uint8_t> bytes(size_t size) {
    const size_t n = std::min(size, bytes_.size() - std::min(at_, bytes_.size()));
    const std::span<const uint8_t> out = bytes_.subspan(std::min(at_, bytes_.size()), n);
    at_ += n;
    return out;
  }

 private:
  uint64_t read_be(int count) {
    uint64_t value = 0;
    for (int i = 0; i < count; ++i) value = (value << 8) | u8();
    return value;
  }

  std::span<const uint8_t> bytes_;
  size_t at_ = 0;
};

// The harness's own clocks wrap around instead of overflowing.
int64_t wrapping_add(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

void append(std::vector<uint8_t>& out, std::initializer_list<uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

void append(std::vector<uint8_t>& out, std::span<const uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// An ADTS header (7 bytes, or 9 with a CRC) for a frame of `body` bytes,
// with the fields that vary taken from the script; the frame length field
// is sometimes wrong on purpose.
void append_adts_header(std::vector<uint8_t>& out, Script& script, size_t body) {
  const uint8_t fields = script.u8();
  const bool crc = (fields & 0x01) != 0;
  const uint8_t profile = (fields >> 1) & 0x03;
  const uint8_t rate_index = script.u8() & 0x0F;
  const uint8_t channels = (fields >> 3) & 0x07;
  size_t frame = body + (crc ? 9 : 7);
  if ((fields & 0x40) != 0) frame = script.u16();
  frame &= 0x1FFF;
  append(out, {0xFF, static_cast<uint8_t>(crc ? 0xF0 : 0xF1),
               static_cast<uint8_t>((profile << 6) | (rate_index << 2) | (channels >> 2)),
               static_cast<uint8_t>(((channels & 0x03) << 6) | (frame >> 11)),
               static_cast<uint8_t>(frame >> 3), static_cast<uint8_t>(((frame & 0x07) << 5) | 0x1F),
               0xFC});
  if (crc) append(out, {script.u8(), script.u8()});
}

// ---- Track configurations ---------------------------------------------------

enum class ConfigKind : uint8_t {
  kNone = 0,       // no configuration: taken from the first packet
  kRaw = 1,        // any bytes from the script
  kAnnexB = 2,     // parameter sets behind start codes
  kAdts = 3,       // an ADTS header followed by a few bytes
  kRecord = 4,     // a configuration record of the track's codec
  kOversized = 5,  // one byte more than allowed
  kRawLong = 6,    // any bytes from the script, up to 64 KiB
  kEmptyNonNull = 7,
};

std::vector<uint8_t> annexb_parameter_sets(Script& script) {
  std::vector<uint8_t> out;
  const uint8_t count = script.u8() % 4 + 1;
  for (uint8_t i = 0; i < count; ++i) {
    const uint8_t start = script.u8();
    // Three- and four-byte start codes, and now and then a broken one.
    if ((start & 1) != 0) append(out, {0x00});
    append(out, {0x00, 0x00, static_cast<uint8_t>((start & 2) != 0 ? 0x02 : 0x01)});
    append(out, script.bytes(size_t{script.u8()} + 1));
  }
  return out;
}

// A record whose first byte and shape look right for the codec, with the
// rest from the script.
std::vector<uint8_t> record_for(vantorel_codec codec, Script& script) {
  std::vector<uint8_t> out;
  switch (codec) {
    case VANTOREL_CODEC_H264:
      append(out, {0x01, 0x64, 0x00, 0x28, 0xFF, 0xE1, 0x00, 0x04, 0x67, 0x64, 0x00, 0x28, 0x01,
                   0x00, 0x02, 0x68, 0xEE});
      break;
    case VANTOREL_CODEC_HEVC:
      append(out, {0x01, 0x01, 0x60, 0x00, 0x00, 0x00, 0x90, 0x00, 0x00, 0x00, 0x00, 0x00,
                   0x5D, 0xF0, 0x00, 0xFC, 0xFD, 0xF8, 0xF8, 0x00, 0x00, 0x0F, 0x00});
      break;
    case VANTOREL_CODEC_AV1:
      append(out, {0x81, 0x00, 0x0C, 0x00});
      break;
    case VANTOREL_CODEC_VP9:
      append(out, {0x01, 0x00, 0x00, 0x00, 0x00, 0x1F, 0x80, 0x02, 0x02, 0x02, 0x00, 0x00});
      break;
    case VANTOREL_CODEC_AAC:
      append(out, {0x12, 0x10});
      break;
    case VANTOREL_CODEC_OPUS:
      append(out, {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 0x01, 0x02, 0x38, 0x01, 0x80, 0xBB, 0x00,
                   0x00, 0x00, 0x00, 0x00});
      break;
    default:
      append(out, {0x01});
      break;
  }
  // Some records are cut short or have bytes changed or appended.
  const uint8_t tweak = script.u8();
  if ((tweak & 0x03) == 1) out.resize(tweak % out.size());
  if ((tweak & 0x03) == 2) out[(tweak >> 2) % out.size()] ^= script.u8();
  if ((tweak & 0x03) == 3) append(out, script.bytes(tweak >> 2));
  return out;
}

struct TrackPlan {
  bool video = false;
  vantorel_track_config config{};
  std::vector<uint8_t> config_bytes;
  bool oversized = false;
  bool empty_non_null = false;
  bool null_config_first = false;
  bool null_bytes_first = false;
};

vantorel_codec read_codec(Script& script) {
  const uint8_t pick = script.u8();
  return pick == 0xFF ? script.u32() : pick % 14;
}

uint32_t read_track_id(Script& script) {
  const uint8_t pick = script.u8();
  if (pick == 0xFF) return script.u32();
  if (pick == 0xFE) return 0xFFFFFFFF;
  return pick % 8;
}

void read_time_base(Script& script, vantorel_track_config& config) {
  const uint8_t pick = script.u8();
  switch (pick & 0x0F) {
    case 0:
      config.time_base_num = 0;
      break;
    case 1:
      config.time_base_num = 1001;
      break;
    case 2:
      config.time_base_num = 3;
      break;
    case 3:
      config.time_base_num = std::numeric_limits<uint64_t>::max();
      break;
    case 4:
      config.time_base_num = uint64_t{1} << 40;
      break;
    case 5:
      config.time_base_num = script.u64();
      break;
    case 6:
      config.time_base_num = script.u8();
      break;
    default:
      config.time_base_num = 1;
      break;
  }
  switch (pick >> 4) {
    case 0:
      config.time_base_den = 0;
      break;
    case 1:
      config.time_base_den = 25;
      break;
    case 2:
      config.time_base_den = 30000;
      break;
    case 3:
      config.time_base_den = 0xFFFFFFFF;
      break;
    case 4:
      config.time_base_den = 44100;
      break;
    case 5:
      config.time_base_den = script.u32();
      break;
    case 6:
      config.time_base_den = 1;
      break;
    case 7:
      config.time_base_den = 48000;
      break;
    default:
      config.time_base_den = 90000;
      break;
  }
}

TrackPlan read_track(Script& script) {
  TrackPlan plan;
  const uint8_t flags = script.u8();
  plan.video = (flags & 0x01) != 0;
  const auto kind = static_cast<ConfigKind>((flags >> 1) & 0x07);
  plan.null_config_first = (flags & 0x10) != 0;
  plan.null_bytes_first = (flags & 0x20) != 0;

  vantorel_track_config& config = plan.config;
  config.codec = read_codec(script);
  config.track_id = read_track_id(script);
  read_time_base(script, config);
  if (plan.video) {
    config.format.video.width = script.u32();
    config.format.video.height = script.u32();
  } else {
    config.format.audio.sample_rate = script.u32();
    config.format.audio.channels = script.u16();
  }

  switch (kind) {
    case ConfigKind::kNone:
      break;
    case ConfigKind::kRaw:
      append(plan.config_bytes, script.bytes(script.u8()));
      break;
    case ConfigKind::kAnnexB:
      plan.config_bytes = annexb_parameter_sets(script);
      break;
    case ConfigKind::kAdts: {
      const std::span<const uint8_t> body = script.bytes(script.u8() % 16);
      append_adts_header(plan.config_bytes, script, body.size());
      append(plan.config_bytes, body);
      break;
    }
    case ConfigKind::kRecord:
      plan.config_bytes = record_for(config.codec, script);
      break;
    case ConfigKind::kOversized:
      plan.oversized = true;
      break;
    case ConfigKind::kRawLong:
      append(plan.config_bytes, script.bytes(script.u16()));
      break;
    case ConfigKind::kEmptyNonNull:
      plan.empty_non_null = true;
      break;
  }
  return plan;
}

bool mp4_codec(vantorel_codec codec) {
  return codec == VANTOREL_CODEC_H264 || codec == VANTOREL_CODEC_HEVC ||
         codec == VANTOREL_CODEC_AV1 || codec == VANTOREL_CODEC_VP9 ||
         codec == VANTOREL_CODEC_AAC || codec == VANTOREL_CODEC_OPUS;
}

// ---- The session --------------------------------------------------------------

class MuxSession {
 public:
  explicit MuxSession(Script& script) : script_(script) {}
  MuxSession(const MuxSession&) = delete;
  MuxSession& operator=(const MuxSession&) = delete;
  ~MuxSession() { vantorel_muxer_close(muxer_); }

  void run() {
    const uint8_t setup = script_.u8();
    create(setup & 0x03);
    FUZZ_REQUIRE(muxer_ != nullptr);
    if ((setup & 0x20) != 0) refused_before_begin();
    const size_t tracks = (setup >> 2) & 0x07;
    for (size_t i = 0; i < tracks; ++i) add_track(read_track(script_));
    begin();
    for (size_t op = 0; op < kMaxOps && !script_.done(); ++op) run_op(script_.u8());
    flush();
    poll();
  }

  const std::vector<uint8_t>& output() const { return output_; }
  size_t packets_taken() const { return packets_taken_; }
  size_t track_count() const { return track_ids_.size(); }

 private:
  void create(uint8_t how) {
    switch (how) {
      case 0:
        muxer_ = vantorel_muxer_create();
        break;
      case 1: {
        const uint32_t format = script_.u32();
        muxer_ = vantorel_muxer_create_for_format(format);
        if (format == VANTOREL_MUXER_FORMAT_WEBM) {
          // A WebM writer; this target drives the MP4 one instead.
          FUZZ_REQUIRE(muxer_ != nullptr);
          vantorel_muxer_close(muxer_);
          muxer_ = vantorel_muxer_create_for_format(VANTOREL_MUXER_FORMAT_MP4);
        }
        break;
      }
      case 2:
        muxer_ = vantorel_muxer_create_with_fragment_batch(script_.u8());
        break;
      default: {
        // Shifts reach the huge batches (2^60 and more) as well as small ones.
        const uint8_t pick = script_.u8();
        const size_t batch = (pick & 0x80) != 0 ? size_t{1} << (pick & 0x3F) : script_.u64();
        muxer_ = vantorel_muxer_create_with_fragment_batch(batch);
        break;
      }
    }
  }

  // Before begin only tracks can be added.
  void refused_before_begin() {
    uint8_t* data = nullptr;
    size_t length = 0;
    expect_status(vantorel_muxer_poll_bytes(muxer_, &data, &length), {kWrongState});
    FUZZ_REQUIRE(data == nullptr && length == 0);
    expect_status(vantorel_muxer_flush(muxer_), {kWrongState});
    vantorel_packet packet{};
    expect_status(vantorel_muxer_push_packet(muxer_, &packet), {kWrongState});
  }

  Status call_add(const TrackPlan& plan, const vantorel_track_config* config) {
    return plan.video ? vantorel_muxer_add_video_track(muxer_, config)
                      : vantorel_muxer_add_audio_track(muxer_, config);
  }

  void add_track(TrackPlan plan) {
    if (plan.null_config_first) expect_status(call_add(plan, nullptr), {kInvalid});
    vantorel_track_config config = plan.config;
    if (plan.null_bytes_first) {
      config.codec_config = nullptr;
      config.codec_config_size = 1;
      expect_status(call_add(plan, &config), {kInvalid});
    }

    static const uint8_t kByte = 0;
    if (plan.oversized) {
      // Made once: refused before it is read, it need not differ per input.
      static const std::vector<uint8_t> oversized(kOversizedConfig, 0x01);
      config.codec_config = oversized.data();
      config.codec_config_size = oversized.size();
    } else if (plan.empty_non_null) {
      config.codec_config = &kByte;
      config.codec_config_size = 0;
    } else {
      config.codec_config = plan.config_bytes.empty() ? nullptr : plan.config_bytes.data();
      config.codec_config_size = plan.config_bytes.size();
    }

    const bool duplicate =
        std::find(track_ids_.begin(), track_ids_.end(), config.track_id) != track_ids_.end();
    Expected expected;
    expected.add_if(!mp4_codec(config.codec), kUnsupported);
    expected.add_if(config.track_id == 0xFFFFFFFF || config.time_base_num == 0 ||
                        config.time_base_den == 0 || plan.oversized,
                    kInvalid);
    expected.add_if(duplicate, kDuplicate);
    const Status status = call_add(plan, &config);
    expected.check(status);
    if (status == kOk) track_ids_.push_back(config.track_id);
  }

  void begin() {
    expect_status(vantorel_muxer_begin(muxer_), {});
    expect_status(vantorel_muxer_begin(muxer_), {kWrongState});
  }

  void run_op(uint8_t op) {
    switch (op % 8) {
      case 0:
      case 1:
      case 2:
        push_one();
        break;
      case 3:
        push_burst();
        break;
      case 4:
        poll();
        break;
      case 5:
        flush();
        break;
      case 6:
        refused_call(script_.u8());
        break;
      default:
        poll_and_flush(op);
        break;
    }
  }

  // A track id from the added ones mostly, else any.
  uint32_t pick_track_id() {
    const uint8_t pick = script_.u8();
    if (pick < 0xC0 && !track_ids_.empty()) return track_ids_[pick % track_ids_.size()];
    if (pick == 0xFF) return script_.u32();
    return pick % 8;
  }

  // Timestamps: mostly a clock per track, sometimes anything at all.
  void fill_times(vantorel_packet& packet, uint8_t mode) {
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    int64_t& clock = clocks_[packet.track_id % clocks_.size()];
    switch (mode & 0x07) {
      case 0:
      case 1:
        packet.duration = 1 + script_.u8();
        packet.dts = clock;
        packet.pts = wrapping_add(clock, static_cast<int8_t>(script_.u8()));
        clock = wrapping_add(clock, packet.duration);
        break;
      case 2:
        packet.pts = script_.i64();
        packet.dts = script_.i64();
        packet.duration = script_.i64();
        break;
      case 3: {
        const uint8_t bits = script_.u8();
        packet.pts = (bits & 1) != 0 ? kMax : kMin;
        packet.dts = (bits & 2) != 0 ? kMax : kMin;
        packet.duration = (bits & 4) != 0 ? kMax : ((bits & 8) != 0 ? kMin : 0);
        break;
      }
      case 4:
        // A negative start, as with B-frames or encoder priming.
        packet.dts = wrapping_add(clock, -2 * 1024);
        packet.pts = clock;
        packet.duration = 1024;
        clock = wrapping_add(clock, 1024);
        break;
      case 5:
        packet.dts = clock;
        packet.pts = clock;
        packet.duration = -static_cast<int64_t>(script_.u8());
        break;
      case 6:
        packet.dts = clock;
        packet.pts = wrapping_add(clock, -int64_t{script_.u16()});
        packet.duration = 0;
        clock = wrapping_add(clock, 1);
        break;
      default:
        packet.dts = clock;
        packet.pts = clock;
        packet.duration = int64_t{1} << (script_.u8() % 63);
        clock = wrapping_add(clock, packet.duration);
        break;
    }
  }

  // A payload: bytes from the script, alone or behind start codes, length
  // prefixes or an ADTS header.
  void fill_payload(std::vector<uint8_t>& payload, uint8_t kind) {
    payload.clear();
    size_t size = script_.u8();
    if ((kind & 0x20) != 0) size |= size_t{script_.u8()} << 8;
    switch ((kind >> 2) & 0x07) {
      case 0:
      case 1:
        append(payload, script_.bytes(size));
        break;
      case 2: {
        // Annex B: one to three NAL units.
        const uint8_t units = script_.u8() % 3 + 1;
        for (uint8_t i = 0; i < units; ++i) {
          append(payload, {0x00, 0x00, 0x00, 0x01});
          append(payload, script_.bytes(size / units));
        }
        break;
      }
      case 3: {
        // Length-prefixed, the prefix right or not.
        const std::span<const uint8_t> body = script_.bytes(size);
        const uint32_t length =
            (kind & 0x40) != 0 ? script_.u32() : static_cast<uint32_t>(body.size());
        append(payload, {static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
                         static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
        append(payload, body);
        break;
      }
      case 4: {
        const std::span<const uint8_t> body = script_.bytes(size);
        append_adts_header(payload, script_, body.size());
        append(payload, body);
        break;
      }
      case 5:
        // Only the start of an ADTS header.
        append(payload, {0xFF, 0xF1});
        append(payload, script_.bytes(size % 6));
        break;
      case 6:
        // Annex B parameter sets and a picture, as a keyframe brings them.
        payload = annexb_parameter_sets(script_);
        append(payload, {0x00, 0x00, 0x01, 0x65});
        append(payload, script_.bytes(size));
        break;
      default:
        break;  // empty
    }
  }

  Status push(const vantorel_packet& packet) {
    const bool known =
        std::find(track_ids_.begin(), track_ids_.end(), packet.track_id) != track_ids_.end();
    const Status status = vantorel_muxer_push_packet(muxer_, &packet);
    expect_status(status, {known ? kOk : kUnknownTrack});
    if (status == kOk) ++packets_taken_;
    return status;
  }

  void push_one() {
    vantorel_packet packet{};
    packet.track_id = pick_track_id();
    const uint8_t flags = script_.u8();
    packet.keyframe = flags & 0x01;
    packet.discard = (flags >> 1) & 0x01;
    fill_times(packet, script_.u8());
    std::vector<uint8_t> payload;
    fill_payload(payload, flags);
    packet.data = payload.empty() ? nullptr : payload.data();
    packet.size = payload.size();
    push(packet);
    // The caller's bytes are copied: changing them afterwards is harmless.
    std::fill(payload.begin(), payload.end(), 0xEE);
  }

  // Many packets of one track with one payload, so that fragments fill up.
  void push_burst() {
    vantorel_packet packet{};
    packet.track_id = pick_track_id();
    const uint8_t count = script_.u8() % kMaxBurst + 1;
    const uint8_t key_every = script_.u8() % 8;
    std::vector<uint8_t> payload;
    fill_payload(payload, script_.u8());
    packet.data = payload.empty() ? nullptr : payload.data();
    packet.size = payload.size();
    int64_t& clock = clocks_[packet.track_id % clocks_.size()];
    for (uint8_t i = 0; i < count; ++i) {
      packet.keyframe = key_every != 0 && i % key_every == 0;
      packet.dts = clock;
      packet.pts = clock;
      packet.duration = 512;
      clock = wrapping_add(clock, 512);
      if (push(packet) != kOk) break;
    }
  }

  void poll() {
    uint8_t* data = reinterpret_cast<uint8_t*>(uintptr_t{1});
    size_t length = 12345;
    expect_status(vantorel_muxer_poll_bytes(muxer_, &data, &length), {});
    FUZZ_REQUIRE((data == nullptr) == (length == 0));
    if (length == 0) return;
    output_.insert(output_.end(), data, data + length);
    vantorel_buffer_free(data, length);
  }

  void flush() { expect_status(vantorel_muxer_flush(muxer_), {}); }

  void poll_and_flush(uint8_t op) {
    if ((op & 0x10) != 0) poll();
    flush();
    if ((op & 0x20) != 0) poll();
  }

  // Calls that must be refused, with nothing changed.
  void refused_call(uint8_t which) {
    uint8_t* data = nullptr;
    size_t length = 0;
    vantorel_packet packet{};
    packet.track_id = track_ids_.empty() ? 0 : track_ids_[0];
    vantorel_track_config config{};
    config.track_id = 1000;
    config.codec = VANTOREL_CODEC_AAC;
    config.time_base_num = 1;
    config.time_base_den = 48000;
    switch (which % 10) {
      case 0:
        expect_status(vantorel_muxer_begin(muxer_), {kWrongState});
        break;
      case 1:
        expect_status(vantorel_muxer_add_audio_track(muxer_, &config), {kWrongState});
        break;
      case 2:
        config.codec = VANTOREL_CODEC_H264;
        expect_status(vantorel_muxer_add_video_track(muxer_, &config), {kWrongState});
        break;
      case 3:
        expect_status(vantorel_muxer_poll_bytes(muxer_, nullptr, &length), {kInvalid});
        expect_status(vantorel_muxer_poll_bytes(muxer_, &data, nullptr), {kInvalid});
        break;
      case 4:
        expect_status(vantorel_muxer_push_packet(muxer_, nullptr), {kInvalid});
        break;
      case 5:
        packet.size = 1;  // NULL data with a length
        expect_status(vantorel_muxer_push_packet(muxer_, &packet), {kInvalid});
        break;
      case 6:
        expect_status(vantorel_muxer_push_packet(nullptr, &packet), {kInvalid});
        expect_status(vantorel_muxer_poll_bytes(nullptr, &data, &length), {kInvalid});
        expect_status(vantorel_muxer_flush(nullptr), {kInvalid});
        expect_status(vantorel_muxer_begin(nullptr), {kInvalid});
        expect_status(vantorel_muxer_add_audio_track(nullptr, &config), {kInvalid});
        vantorel_muxer_close(nullptr);
        break;
      case 7:
        packet.track_id = 0xFFFFFFFF;
        expect_status(vantorel_muxer_push_packet(muxer_, &packet), {kUnknownTrack});
        break;
      case 8:
        expect_status(vantorel_muxer_add_audio_track(muxer_, nullptr), {kInvalid, kWrongState});
        break;
      default:
        // A buffer release of nothing does nothing.
        vantorel_buffer_free(nullptr, 0);
        vantorel_buffer_free(nullptr, 5);
        break;
    }
    FUZZ_REQUIRE(data == nullptr && length == 0);
  }

  Script& script_;
  vantorel_muxer* muxer_ = nullptr;
  std::vector<uint32_t> track_ids_;
  std::array<int64_t, 8> clocks_{};
  std::vector<uint8_t> output_;
  size_t packets_taken_ = 0;
};

// ---- The output -----------------------------------------------------------------

uint32_t load_be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

bool is_type(const uint8_t* box, const char* type) { return std::memcmp(box + 4, type, 4) == 0; }

// ftyp, moov, then moof+mdat pairs, whose 32-bit sizes tile the bytes exactly;
// every moof starts with an mfhd whose sequence number grows.
void check_layout(std::span<const uint8_t> out) {
  size_t at = 0;
  size_t index = 0;
  uint64_t last_sequence = 0;
  while (at < out.size()) {
    FUZZ_REQUIRE(out.size() - at >= 8);
    const uint8_t* box = out.data() + at;
    const uint32_t size = load_be32(box);
    FUZZ_REQUIRE(size >= 8 && size <= out.size() - at);
    if (index == 0) {
      FUZZ_REQUIRE(is_type(box, "ftyp"));
    } else if (index == 1) {
      FUZZ_REQUIRE(is_type(box, "moov"));
    } else if (index % 2 == 0) {
      FUZZ_REQUIRE(is_type(box, "moof"));
      // moof header, then mfhd: size, type, version and flags, sequence.
      FUZZ_REQUIRE(size >= 8 + 16);
      FUZZ_REQUIRE(load_be32(box + 8) == 16 && is_type(box + 8, "mfhd"));
      const uint32_t sequence = load_be32(box + 20);
      FUZZ_REQUIRE(sequence > last_sequence || sequence == 0xFFFFFFFF);
      last_sequence = sequence;
    } else {
      FUZZ_REQUIRE(is_type(box, "mdat"));
    }
    at += size;
    ++index;
  }
  // A moof is never left without its mdat.
  FUZZ_REQUIRE(index == 0 || index % 2 == 0);
}

// The library's own demuxer reads the output without a fault, and hands out
// no more packets than were taken.
void demux_output(std::span<const uint8_t> out, size_t packets_taken, size_t tracks) {
  vantorel_demuxer* demuxer = vantorel_demuxer_create();
  FUZZ_REQUIRE(demuxer != nullptr);
  FUZZ_REQUIRE(vantorel_demuxer_push_bytes(demuxer, out.data(), out.size()) == kOk);
  size_t packets = 0;
  for (;;) {
    vantorel_packet packet;
    bool ready = false;
    FUZZ_REQUIRE(vantorel_demuxer_poll_packet(demuxer, &packet, &ready) == kOk);
    if (!ready) break;
    vantorel_packet_free(&packet);
    ++packets;
  }
  FUZZ_REQUIRE(packets <= packets_taken);
  FUZZ_REQUIRE(vantorel_demuxer_stream_count(demuxer) <= tracks);
  vantorel_demuxer_close(demuxer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Script script(std::span<const uint8_t>(data, size));
  MuxSession session(script);
  session.run();
  const std::vector<uint8_t>& out = session.output();
  // The header goes out with the first fragment at the latest: nothing is
  // written without a packet, and the final flush writes what was taken.
  FUZZ_REQUIRE(out.empty() == (session.packets_taken() == 0));
  check_layout(out);
  if (!out.empty()) demux_output(out, session.packets_taken(), session.track_count());
  return 0;
}
