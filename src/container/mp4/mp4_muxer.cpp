#include "container/mp4/mp4_muxer.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <utility>

#include "common/byte_reader.h"
#include "common/checked_math.h"
#include "common/fault.h"
#include "container/mp4/header_writer.h"
#include "container/mp4/payload_conversion.h"
#include "container/mp4/record_picture_size.h"

namespace vantorel {
namespace {

constexpr std::size_t kNoTrack = std::numeric_limits<std::size_t>::max();
// What a new fragment reserves ahead, whatever the batch: columns for this
// many samples and at most this many payload bytes. Both grow on demand.
constexpr uint64_t kReserveSamples = 1024;
constexpr uint64_t kReservePayload = uint64_t{16} << 20;

bool is_nal_kind(Mp4CodecKind kind) {
  return kind == Mp4CodecKind::H264 || kind == Mp4CodecKind::Hevc;
}

// True when the payload is exactly a run of 4-byte length-prefixed units.
bool tiles_as_length_prefixed(std::span<const uint8_t> payload) {
  std::size_t at = 0;
  while (payload.size() - at >= 4) {
    const uint32_t length = load_be32(payload.data() + at);
    at += 4;
    if (length == 0 || length > payload.size() - at) return false;
    at += length;
  }
  return at == payload.size();
}

// A configuration handed over in start-code form (SPS/PPS as an encoder or
// a transport stream carries them) becomes the record MP4 stores.
SharedBytes record_from_annexb(Mp4CodecKind kind, const SharedBytes& config) {
  return kind == Mp4CodecKind::H264 ? annexb_to_avcc(config).config : annexb_to_hvcc(config).config;
}

uint32_t clamp_duration(int64_t ticks) {
  if (ticks <= 0) return 0;
  return saturate_cast<uint32_t>(ticks);
}

}  // namespace

void Mp4Muxer::PendingFragment::clear() {
  decode_times.clear();
  durations.clear();
  sizes.clear();
  flags.clear();
  composition_offsets.clear();
  payload.clear();
}

Mp4Muxer::Mp4Muxer(uint64_t fragment_batch, Mp4MuxerLimits limits)
    : fragment_batch_(std::max<uint64_t>(fragment_batch, 1)), limits_(limits) {
  output_.reserve_more(65536);
}

std::size_t Mp4Muxer::find_track(uint32_t track_id) const {
  for (std::size_t i = 0; i < infos_.size(); ++i) {
    if (infos_[i].track_id == track_id) return i;
  }
  return kNoTrack;
}

std::expected<uint32_t, Mp4MuxError> Mp4Muxer::add_track(Mp4TrackInfo info) {
  if (info.codec != Mp4CodecKind::H264 && info.codec != Mp4CodecKind::Hevc &&
      info.codec != Mp4CodecKind::Av1 && info.codec != Mp4CodecKind::Vp9 &&
      info.codec != Mp4CodecKind::Aac && info.codec != Mp4CodecKind::Opus) {
    return std::unexpected(Mp4MuxError::UnsupportedCodec);
  }
  // Id 0xFFFFFFFF has no track_ID of its own once ids are shifted by one.
  if (info.track_id == 0xFFFFFFFF || info.time_base_num == 0 || info.time_base_den == 0 ||
      info.codec_config.size() > kMaxMp4CodecConfig) {
    return std::unexpected(Mp4MuxError::InvalidTrack);
  }
  if (find_track(info.track_id) != kNoTrack) return std::unexpected(Mp4MuxError::DuplicateTrack);

  TrackState state;
  state.scale = mp4_timescale(info.time_base_num, info.time_base_den);
  SharedBytes config = std::move(info.codec_config);
  infos_.push_back(std::move(info));
  states_.push_back(std::move(state));
  ++unsettled_;
  take_config(infos_.size() - 1, std::move(config), /*given=*/true);
  return infos_.back().track_id;
}

void Mp4Muxer::take_config(std::size_t index, SharedBytes config, bool given) {
  Mp4TrackInfo& info = infos_[index];
  TrackState& state = states_[index];
  if (config.empty() || !info.codec_config.empty() || state.settled) return;
  if (config.size() > kMaxMp4CodecConfig) return;
  if (given && is_nal_kind(info.codec)) {
    if (begins_with_start_code(config.span())) {
      config = record_from_annexb(info.codec, config);
      if (config.empty()) return;
    } else {
      // A decoder configuration record goes with length-prefixed samples.
      state.length_prefixed = config.span()[0] == 1;
    }
  }
  info.codec_config = std::move(config);
  // A track whose configuration is known needs nothing from its packets.
  settle(index);
}

void Mp4Muxer::settle(std::size_t index) {
  if (states_[index].settled) return;
  states_[index].settled = true;
  --unsettled_;
}

void Mp4Muxer::set_track_config(uint32_t track_id, SharedBytes config) {
  const std::size_t index = find_track(track_id);
  if (index == kNoTrack || header_written_) return;
  take_config(index, std::move(config), /*given=*/true);
}

SharedBytes Mp4Muxer::convert(std::size_t index, const SharedBytes& payload) {
  const Mp4CodecKind kind = infos_[index].codec;
  ConvertedPayload converted;
  if (is_nal_kind(kind)) {
    // The track decides the form; a start code at the front of a sample of
    // a length-prefixed track is only taken as one when the lengths do not
    // account for the payload.
    const auto bytes = payload.span();
    const bool annexb = begins_with_start_code(bytes) &&
                        !(states_[index].length_prefixed && tiles_as_length_prefixed(bytes));
    if (!annexb) return payload;
    converted = kind == Mp4CodecKind::H264 ? annexb_to_avcc(payload) : annexb_to_hvcc(payload);
  } else if (kind == Mp4CodecKind::Aac) {
    converted = adts_to_raw_aac(payload);
  } else {
    return payload;
  }
  take_config(index, std::move(converted.config), /*given=*/false);
  return std::move(converted.sample);
}

std::expected<void, Mp4MuxError> Mp4Muxer::push_packet(const Packet& packet) {
  const std::size_t index = find_track(packet.track_id);
  if (index == kNoTrack) return std::unexpected(Mp4MuxError::UnknownTrack);
  if (packet.payload.size() > limits_.fragment_payload + 9) {
    // No conversion shrinks a payload by more than an ADTS header.
    return std::unexpected(Mp4MuxError::SampleTooLarge);
  }
  const SharedBytes sample = convert(index, packet.payload);
  if (sample.size() > limits_.fragment_payload) return std::unexpected(Mp4MuxError::SampleTooLarge);

  any_packet_ = true;
  settle(index);
  write_header_if_settled();
  append_sample(index, packet, sample);
  return {};
}

void Mp4Muxer::append_sample(std::size_t index, const Packet& packet, const SharedBytes& sample) {
  const Mp4TrackInfo& info = infos_[index];
  TrackState& state = states_[index];
  PendingFragment& fragment = state.pending;

  int64_t dts = state.scale.scale(packet.dts);
  int64_t pts = state.scale.scale(packet.pts);
  if (!state.started) {
    // One constant offset per track, so a negative start (B-frames, encoder
    // priming) moves the whole track and decode times stay continuous.
    state.started = true;
    state.dts_offset = dts < 0 ? saturating_sub<int64_t>(0, dts) : 0;
  }
  dts = saturating_add(dts, state.dts_offset);
  pts = saturating_add(pts, state.dts_offset);

  // A fragment that is full, or that this packet has to start anew, is
  // written only now: its last sample lasts until this packet's decode time,
  // so the track's next fragment begins exactly where it ends. Audio packets
  // all being sync samples, only video keyframes cut.
  const bool full = fragment.count() >= fragment_batch_;
  const bool cut_on_key = packet.keyframe && !is_audio_kind(info.codec);
  const bool would_overflow =
      fragment.count() + 1 > limits_.fragment_samples ||
      sample.size() > limits_.fragment_payload - fragment.payload.size();
  if (fragment.count() > 0 && (full || cut_on_key || would_overflow)) flush_track(index, dts);

  if (fragment.count() == 0) {
    const uint64_t samples = std::min(fragment_batch_, kReserveSamples);
    fragment.decode_times.reserve(samples);
    fragment.durations.reserve(samples);
    fragment.sizes.reserve(samples);
    fragment.flags.reserve(samples);
    fragment.composition_offsets.reserve(samples);
    const uint64_t bytes = std::min(
        {checked_mul<uint64_t>(fragment_batch_, sample.size()).value_or(kReservePayload),
         kReservePayload, limits_.fragment_payload});
    if (fragment.payload.capacity() < bytes) fragment.payload.reserve_more(bytes);
  }

  fragment.decode_times.push_back(dts);
  fragment.durations.push_back(clamp_duration(state.scale.scale(packet.duration)));
  fragment.sizes.push_back(static_cast<uint32_t>(sample.size()));
  fragment.flags.push_back(packet.keyframe ? kSyncSampleFlags : kNonSyncSampleFlags);
  fragment.composition_offsets.push_back(saturate_cast<int32_t>(saturating_sub(pts, dts)));
  fragment.payload.append(sample.span());
}

void Mp4Muxer::flush_track(std::size_t index, std::optional<int64_t> next_decode_time) {
  TrackState& state = states_[index];
  PendingFragment& fragment = state.pending;
  const std::size_t n = fragment.count();
  if (n == 0) return;

  // Every sample lasts until the next one's decode time, the last one until
  // that of the packet that follows the fragment. Without such a packet (an
  // explicit flush) the last keeps its packet's duration, or repeats the one
  // before it.
  auto gap_to = [&](std::size_t i, int64_t next) {
    return std::max<uint32_t>(clamp_duration(saturating_sub(next, fragment.decode_times[i])), 1);
  };
  for (std::size_t i = 0; i + 1 < n; ++i) {
    fragment.durations[i] = gap_to(i, fragment.decode_times[i + 1]);
  }
  if (next_decode_time) {
    fragment.durations[n - 1] = gap_to(n - 1, *next_decode_time);
  } else if (fragment.durations[n - 1] == 0) {
    const uint32_t previous = n > 1 ? fragment.durations[n - 2] : state.last_duration;
    fragment.durations[n - 1] = std::max<uint32_t>(previous, 1);
  }
  state.last_duration = fragment.durations[n - 1];

  if (sequence_number_ != 0xFFFFFFFF) ++sequence_number_;
  const int64_t first = fragment.decode_times[0];
  const uint64_t base_decode_time = first < 0 ? 0 : static_cast<uint64_t>(first);
  write_fragment(header_written_ ? output_ : held_, sequence_number_,
                 mp4_track_key(infos_[index].track_id), base_decode_time,
                 FragmentSamples{fragment.durations, fragment.sizes, fragment.flags,
                                 fragment.composition_offsets},
                 fragment.payload.span());
  fragment.clear();

  if (!header_written_ && held_.size() > limits_.held_output) {
    // Too much is waiting on a track that has not shown up: the header goes
    // out with that track's default configuration.
    write_header();
  }
}

void Mp4Muxer::write_header_if_settled() {
  if (!header_written_ && unsettled_ == 0) write_header();
}

void Mp4Muxer::write_header() {
  // A video track whose caller knew no size (H.264 or HEVC read from FLV or
  // MPEG-TS) takes the one its configuration's SPS states: players refuse a
  // picture of 0x0.
  for (Mp4TrackInfo& info : infos_) {
    if (info.width != 0 && info.height != 0) continue;
    if (const auto size = record_picture_size(info.codec, info.codec_config.span())) {
      info.width = size->width;
      info.height = size->height;
    }
  }
  write_ftyp(output_, infos_);
  write_moov(output_, infos_);
  header_written_ = true;
  for (std::size_t i = 0; i < states_.size(); ++i) settle(i);
  if (!held_.empty()) {
    output_.append(held_.span());
    held_ = MallocBuffer();
  }
}

void Mp4Muxer::flush() {
  if (!any_packet_) return;
  if (!header_written_) write_header();
  std::vector<std::size_t> order(infos_.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return mp4_track_key(infos_[a].track_id) < mp4_track_key(infos_[b].track_id);
  });
  for (std::size_t index : order) flush_track(index, std::nullopt);
}

std::size_t Mp4Muxer::poll_bytes(MallocBuffer& out) { return output_.move_into(out); }

}  // namespace vantorel
