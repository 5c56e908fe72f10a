/*
 * Writes a WebM stream in one pass: tracks are registered with add_track, write_header emits the
 * EBML header, a Segment of unknown size, Info with the fixed TimecodeScale and the Tracks, and
 * push_packet then turns each packet into a SimpleBlock or a BlockGroup. Blocks are buffered in
 * the open Cluster's own buffer, and the Cluster is written to output_ with a known size only when
 * close_cluster runs, so a Cluster's size never has to be patched afterwards. The calls must come
 * in order: every add_track, then write_header once, then packets. poll_bytes hands out whatever
 * output_ holds.
 */
#include "container/webm/webm_muxer.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "common/byte_writer.h"
#include "common/checked_math.h"
#include "common/fault.h"
#include "container/webm/ebml_ids.h"

namespace vantorel {
namespace {

namespace id = ebml_id;

// Only SimpleBlocks carry this bit; write_block_group writes flags 0, and a Block counts as a
// keyframe when its group has no ReferenceBlock.
constexpr uint8_t kKeyframeFlag = 0x80;
// Track number, 16-bit relative time and flags before a block's payload.
constexpr uint64_t kBlockHeaderFixed = 3;

// Timestamp units per second; the assertion keeps the division exact, so webm_timecode scales by a
// whole number.
constexpr int64_t kTimecodesPerSecond = 1'000'000'000 / kWebmTimecodeScale;
static_assert(1'000'000'000 % kWebmTimecodeScale == 0);

// A Cluster's Timecode element, which takes a variable number of bytes, so its length is part of
// every Cluster body budget. Cluster timecodes are never negative (open_cluster ensures it), so
// the cast keeps the value.
uint64_t timecode_element_length(int64_t timecode) {
  return ebml_element_length(id::kTimecode, ebml_uint_length(static_cast<uint64_t>(timecode)));
}

// A SimpleBlock's or Block's body: the track number written like a size,
// the time relative to the Cluster, the flags (no lacing), the payload.
void write_block_body(MallocBuffer& out, uint64_t track_number, int16_t relative_timecode,
                      uint8_t flags, std::span<const uint8_t> payload) {
  // Written as an EBML size, so it takes ebml_size_length(track_number) bytes, which
  // block_body_length counts.
  ebml_write_size(out, track_number);
  // Stored big-endian in two's complement; for example -1 becomes 0xFF 0xFF.
  store_be16(out.grow(2), static_cast<uint16_t>(relative_timecode));
  out.append_byte(flags);
  out.append(payload);
}

// For example, for track 1, which takes one byte as a size, and a 1000-byte payload, the body is 1
// + 3 + 1000 = 1004. The result is none on overflow or when the body exceeds kEbmlMaxSize, and
// push_packet turns that into BlockTooLarge.
std::optional<uint64_t> block_body_length(uint64_t track_number, uint64_t payload_size) {
  const uint64_t header = ebml_size_length(track_number) + kBlockHeaderFixed;
  const auto body = checked_add(header, payload_size);
  if (!body || *body > kEbmlMaxSize) return std::nullopt;
  return body;
}

// For writers, whose callers have checked the length already.
uint64_t writable_block_body_length(uint64_t track_number, uint64_t payload_size) {
  const auto body = block_body_length(track_number, payload_size);
  ensure(body.has_value(), "block payload beyond an element's size");
  return *body;
}

// The BlockDuration and ReferenceBlock elements of a BlockGroup.
uint64_t group_extras_length(const GroupedBlock& group) {
  uint64_t length = ebml_element_length(id::kBlockDuration, ebml_uint_length(group.duration));
  if (group.reference) {
    // The reference is a signed offset, so its length comes from the signed encoding.
    length += ebml_element_length(id::kReferenceBlock, ebml_sint_length(*group.reference));
  }
  return length;
}

void write_ebml_header(MallocBuffer& out) {
  const EbmlOpenMaster ebml = ebml_open_master(out, id::kEbml);
  ebml_write_uint(out, id::kEbmlVersion, 1);
  ebml_write_uint(out, id::kEbmlReadVersion, 1);
  ebml_write_uint(out, id::kEbmlMaxIdLength, 4);
  ebml_write_uint(out, id::kEbmlMaxSizeLength, 8);
  ebml_write_string(out, id::kDocType, "webm");
  ebml_write_uint(out, id::kDocTypeVersion, 2);
  ebml_write_uint(out, id::kDocTypeReadVersion, 2);
  ebml_close_master(out, ebml);
}

// The Segment's ID and its unknown size in the four-byte form: everything
// written after it belongs to it.
void write_segment_start(MallocBuffer& out) {
  ebml_write_id(out, id::kSegment);
  // The all-ones size value marks the size as unknown, so the Segment stays open for every Cluster
  // written later.
  static constexpr uint8_t kUnknownSize[] = {0x1F, 0xFF, 0xFF, 0xFF};
  out.append(kUnknownSize);
}

void write_info(MallocBuffer& out) {
  const EbmlOpenMaster info = ebml_open_master(out, id::kInfo);
  ebml_write_uint(out, id::kTimecodeScale, kWebmTimecodeScale);
  ebml_close_master(out, info);
}

void write_track_entry(MallocBuffer& out, const WebmTrack& track) {
  const EbmlOpenMaster entry = ebml_open_master(out, id::kTrackEntry);
  ebml_write_uint(out, id::kTrackNumber, track.number);
  ebml_write_uint(out, id::kTrackType, track.type);
  ebml_write_string(out, id::kCodecId, track.codec_id);
  if (!track.codec_private.empty()) {
    ebml_write_bytes(out, id::kCodecPrivate, track.codec_private.span());
  }
  if (track.codec_delay_ns != 0) ebml_write_uint(out, id::kCodecDelay, track.codec_delay_ns);
  // Any type other than kWebmVideoTrack gets an Audio master with a sampling frequency and a
  // channel count.
  if (track.type == kWebmVideoTrack) {
    const EbmlOpenMaster video = ebml_open_master(out, id::kVideo);
    ebml_write_uint(out, id::kPixelWidth, track.pixel_width);
    ebml_write_uint(out, id::kPixelHeight, track.pixel_height);
    ebml_close_master(out, video);
  } else {
    const EbmlOpenMaster audio = ebml_open_master(out, id::kAudio);
    ebml_write_float(out, id::kSamplingFrequency, track.sampling_frequency);
    ebml_write_uint(out, id::kChannels, track.channels);
    ebml_close_master(out, audio);
  }
  ebml_close_master(out, entry);
}

}  // namespace

// Converts ticks * num / den seconds into timestamp units, rounded to the nearest with halves away
// from zero and saturated to the int64 range. For example, with a time base of 1/3 and ticks 1,
// seconds is 0, rest is 1, and the result is (2 * K + 3) / 6, which is K / 3 rounded, where K is
// kTimecodesPerSecond.
int64_t webm_timecode(int64_t ticks, TimeBase time_base) {
  ensure(time_base.num != 0 && time_base.den != 0, "zero time base");
  using Wide = unsigned __int128;
  // The magnitude is rounded, so halves go away from zero alike on both
  // sides. |ticks| * num is below 2^127, so it is exact in 128 bits.
  const bool negative = ticks < 0;
  // Negating in unsigned arithmetic maps INT64_MIN to 2^63 without signed overflow.
  const uint64_t ticks_magnitude =
      negative ? uint64_t{0} - static_cast<uint64_t>(ticks) : static_cast<uint64_t>(ticks);
  const auto scaled = static_cast<Wide>(ticks_magnitude) * time_base.num;
  const Wide den = time_base.den;
  const Wide seconds = scaled / den;
  const Wide rest = scaled % den;  // below 2^32: the products below are small
  // Past this many seconds no millisecond count fits in 64 bits.
  constexpr uint64_t kSecondsBound = std::numeric_limits<int64_t>::max() / kTimecodesPerSecond + 1;
  // The clamped value is already past the int64 maximum, so the saturation below applies to it.
  const Wide magnitude =
      seconds >= kSecondsBound
          ? Wide{kSecondsBound} * kTimecodesPerSecond
          : seconds * kTimecodesPerSecond + (2 * rest * kTimecodesPerSecond + den) / (2 * den);
  constexpr auto kMaxMagnitude = static_cast<Wide>(std::numeric_limits<int64_t>::max());
  if (!negative) return static_cast<int64_t>(std::min(magnitude, kMaxMagnitude));
  // A magnitude of 2^63 or more saturates to INT64_MIN.
  if (magnitude > kMaxMagnitude) return std::numeric_limits<int64_t>::min();
  return -static_cast<int64_t>(magnitude);
}

std::optional<uint64_t> simple_block_length(uint64_t track_number, uint64_t payload_size) {
  const auto body = block_body_length(track_number, payload_size);
  if (!body) return std::nullopt;
  return ebml_element_length(id::kSimpleBlock, *body);
}

// Both the Block body and the whole group body are checked against kEbmlMaxSize, because each one
// is written as a size.
std::optional<uint64_t> block_group_length(uint64_t track_number, uint64_t payload_size,
                                           const GroupedBlock& group) {
  const auto block = block_body_length(track_number, payload_size);
  if (!block) return std::nullopt;
  const auto body = checked_add(ebml_element_length(id::kBlock, *block), group_extras_length(group));
  if (!body || *body > kEbmlMaxSize) return std::nullopt;
  return ebml_element_length(id::kBlockGroup, *body);
}

void write_simple_block(MallocBuffer& out, uint64_t track_number, int16_t relative_timecode,
                        bool keyframe, std::span<const uint8_t> payload) {
  // The sizes are known before any byte is written, so each header goes out first with its final
  // size, and the reserve covers the whole element.
  const uint64_t body = writable_block_body_length(track_number, payload.size());
  out.reserve_more(ebml_element_length(id::kSimpleBlock, body));
  ebml_write_element_header(out, id::kSimpleBlock, body);
  write_block_body(out, track_number, relative_timecode, keyframe ? kKeyframeFlag : 0, payload);
}

void write_block_group(MallocBuffer& out, uint64_t track_number, int16_t relative_timecode,
                       const GroupedBlock& group, std::span<const uint8_t> payload) {
  const uint64_t block = writable_block_body_length(track_number, payload.size());
  const uint64_t body = ebml_element_length(id::kBlock, block) + group_extras_length(group);
  out.reserve_more(ebml_element_length(id::kBlockGroup, body));
  ebml_write_element_header(out, id::kBlockGroup, body);
  ebml_write_element_header(out, id::kBlock, block);
  write_block_body(out, track_number, relative_timecode, 0, payload);
  ebml_write_uint(out, id::kBlockDuration, group.duration);
  if (group.reference) ebml_write_sint(out, id::kReferenceBlock, *group.reference);
}

std::expected<void, WebmMuxError> WebmMuxer::add_track(WebmTrack track) {
  // Tracks are only written by write_header, so a track added later would never appear in the
  // output.
  ensure(!header_written_, "WebM track added after the header");
  const uint64_t number = track.number;
  // The number must fit the EBML size form that write_block_body uses. Zero is rejected.
  if (number == 0 || number > kEbmlMaxSize) {
    return std::unexpected(WebmMuxError{WebmMuxErrorKind::InvalidTrackNumber, number});
  }
  if (find_track(number)) {
    return std::unexpected(WebmMuxError{WebmMuxErrorKind::DuplicateTrack, number});
  }
  tracks_.push_back(std::move(track));
  // The vector stays index-aligned with tracks_ and holds each track's last block time, empty
  // until its first packet.
  last_block_times_.emplace_back();
  return {};
}

void WebmMuxer::write_header() {
  ensure(!header_written_, "WebM header written twice");
  output_.reserve_more(4096);
  write_ebml_header(output_);
  write_segment_start(output_);
  write_info(output_);
  // Without tracks, no Tracks element is written at all.
  if (!tracks_.empty()) write_tracks();
  header_written_ = true;
}

void WebmMuxer::write_tracks() {
  const EbmlOpenMaster tracks = ebml_open_master(output_, id::kTracks);
  for (const WebmTrack& track : tracks_) write_track_entry(output_, track);
  ebml_close_master(output_, tracks);
}

std::optional<std::size_t> WebmMuxer::find_track(uint64_t number) const {
  auto found = std::ranges::find(tracks_, number, &WebmTrack::number);
  if (found == tracks_.end()) return std::nullopt;
  return static_cast<std::size_t>(found - tracks_.begin());
}

std::expected<void, WebmMuxError> WebmMuxer::push_packet(uint64_t track_number, int64_t timestamp,
                                                         bool keyframe,
                                                         std::span<const uint8_t> payload,
                                                         uint64_t duration) {
  ensure(header_written_, "WebM packet before the header");
  const auto index = find_track(track_number);
  if (!index) return std::unexpected(WebmMuxError{WebmMuxErrorKind::UnknownTrack, track_number});
  // Cluster timecodes cannot be negative, so a packet before 0 goes into a Cluster at 0 with a
  // negative relative time; for example, time -5 gives a Cluster at 0 and a relative time of -5.
  const int64_t time = std::max(timestamp, kEarliestTimestamp);
  const int64_t fresh_timecode = std::max<int64_t>(time, 0);
  std::optional<GroupedBlock> group;
  // Only video packets with a nonzero duration become BlockGroups. A non-keyframe references the
  // previous block of the same track, for example a previous block at 40 and this one at 80 give
  // -40. The first block of a track references itself, which gives 0.
  if (duration != 0 && tracks_[*index].type == kWebmVideoTrack) {
    group = GroupedBlock{duration, std::nullopt};
    if (!keyframe) {
      group->reference = saturating_sub(last_block_times_[*index].value_or(time), time);
    }
  }
  const auto length = group ? block_group_length(track_number, payload.size(), *group)
                            : simple_block_length(track_number, payload.size());
  // Even a Cluster of its own must be able to hold the block.
  if (!length ||
      !range_fits(timecode_element_length(fresh_timecode), *length, limits_.cluster_body)) {
    return std::unexpected(WebmMuxError{WebmMuxErrorKind::BlockTooLarge, track_number});
  }
  // Fails when no Cluster is open, when the Cluster has reached kBlocksPerCluster blocks, when the
  // relative time leaves the int16 range, or when the block does not fit the body limit. A new
  // Cluster then starts at this packet's time, clamped at 0.
  std::optional<int16_t> relative = place_in_open_cluster(time, *length);
  if (!relative) {
    close_cluster();
    open_cluster(fresh_timecode);
    relative = static_cast<int16_t>(time - fresh_timecode);
  }
  if (group) {
    write_block_group(cluster_.block_bytes, track_number, *relative, *group, payload);
  } else {
    write_simple_block(cluster_.block_bytes, track_number, *relative, keyframe, payload);
  }
  ++cluster_.blocks;
  // Recorded only after the block is written, so that the next non-keyframe of this track
  // references it.
  last_block_times_[*index] = time;
  return {};
}

std::optional<int16_t> WebmMuxer::place_in_open_cluster(int64_t timestamp,
                                                        uint64_t block_length) const {
  if (!cluster_.open || cluster_.blocks >= kBlocksPerCluster) return std::nullopt;
  const auto relative = checked_sub(timestamp, cluster_.timecode);
  if (!relative || *relative < INT16_MIN || *relative > INT16_MAX) return std::nullopt;
  // The used size counts the Timecode element as well, because it shares the Cluster body with the
  // blocks.
  const uint64_t used = timecode_element_length(cluster_.timecode) + cluster_.block_bytes.size();
  if (!range_fits(used, block_length, limits_.cluster_body)) return std::nullopt;
  return static_cast<int16_t>(*relative);
}

void WebmMuxer::open_cluster(int64_t timecode) {
  ensure(timecode >= 0, "negative Cluster timestamp");
  cluster_.open = true;
  cluster_.timecode = timecode;
  cluster_.blocks = 0;
}

void WebmMuxer::close_cluster() {
  // An open Cluster with no blocks writes nothing. In every case the buffer is cleared and the
  // Cluster marked closed, so the next packet opens a fresh one.
  if (cluster_.open && !cluster_.block_bytes.empty()) {
    const auto timecode = static_cast<uint64_t>(cluster_.timecode);
    const uint64_t body = timecode_element_length(cluster_.timecode) + cluster_.block_bytes.size();
    output_.reserve_more(ebml_element_length(id::kCluster, body));
    ebml_write_element_header(output_, id::kCluster, body);
    ebml_write_uint(output_, id::kTimecode, timecode);
    output_.append(cluster_.block_bytes.span());
  }
  cluster_.block_bytes.clear();
  cluster_.open = false;
  cluster_.blocks = 0;
}

// Blocks of the still-open Cluster are not in output_ until close_cluster writes them, so they do
// not come out here yet.
std::size_t WebmMuxer::poll_bytes(MallocBuffer& out) { return output_.move_into(out); }

}  // namespace vantorel
