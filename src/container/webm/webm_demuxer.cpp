#include "container/webm/webm_demuxer.h"

#include <algorithm>
#include <array>

#include "common/checked_math.h"
#include "common/fault.h"
#include "container/webm/ebml_ids.h"

namespace vantorel {
namespace {

namespace id = ebml_id;

// The longest element head: a 4-byte ID and an 8-byte size.
constexpr std::size_t kMaxHeadSize = 12;

bool is_master(uint32_t element) {
  switch (element) {
    case id::kSegment:
    case id::kSeekHead:
    case id::kSeek:
    case id::kInfo:
    case id::kTracks:
    case id::kTrackEntry:
    case id::kVideo:
    case id::kAudio:
    case id::kCues:
    case id::kCuePoint:
    case id::kCueTrackPositions:
    case id::kCluster:
    case id::kBlockGroup:
      return true;
    default:
      return false;
  }
}

// The elements whose start ends a Cluster of unknown size.
bool ends_open_cluster(uint32_t element) {
  return element == id::kInfo || element == id::kTracks || element == id::kCues ||
         element == id::kCluster || element == id::kSeekHead;
}

}  // namespace

void WebmDemuxer::push_bytes(std::span<const uint8_t> bytes) {
  if (stopped_) return;  // nothing after a stop is parsed, so nothing is kept
  input_.push(bytes);
  parse();
  // Everything before the parse position is consumed; a position beyond the
  // pushed bytes also drops the rest of a skipped leaf as it arrives.
  if (!stopped_) input_.discard_before(pos_);
}

std::optional<WebmFrame> WebmDemuxer::pop_frame() {
  if (frames_.empty()) return std::nullopt;
  WebmFrame frame = std::move(frames_.front());
  frames_.pop_front();
  return frame;
}

void WebmDemuxer::parse() {
  for (;;) {
    // Inside a skipped leaf: nothing to do until its last byte has arrived.
    if (pos_ > input_.end()) return;
    close_finished_masters();
    if (pos_ == input_.end()) return;
    if (next_element() != Step::Continue) return;
  }
}

// A master of known size ends as soon as its last byte is consumed.
void WebmDemuxer::close_finished_masters() {
  while (!open_.empty() && open_.back().known_size && pos_ >= open_.back().end) {
    const uint32_t element = open_.back().id;
    open_.pop_back();
    end_element(element);
  }
}

void WebmDemuxer::close_unknown_size_clusters() {
  // A Cluster has no end action.
  while (!open_.empty() && open_.back().id == id::kCluster && !open_.back().known_size) {
    open_.pop_back();
  }
}

WebmDemuxer::Step WebmDemuxer::next_element() {
  std::array<uint8_t, kMaxHeadSize> buffer;
  const std::size_t available = std::size_t(std::min<uint64_t>(buffer.size(), input_.end() - pos_));
  const std::span<uint8_t> head(buffer.data(), available);
  input_.copy_to(pos_, head);

  const EbmlVint element = read_ebml_id(head);
  if (element.status == EbmlStatus::Malformed) return stop();
  if (!element.ok()) return Step::Wait;
  const EbmlVint size = read_ebml_size(head.subspan(element.length));
  if (size.status == EbmlStatus::Malformed) return stop();
  if (!size.ok()) return Step::Wait;
  const auto element_id = uint32_t(element.value);
  // Only with the whole head read: ending the Cluster may leave a finished
  // master innermost, which must still be open when this element starts,
  // however the bytes were split.
  if (ends_open_cluster(element_id)) close_unknown_size_clusters();
  const uint64_t data_start = pos_ + element.length + size.length;
  if (is_master(element_id)) return open_master(element_id, size, data_start);
  return handle_leaf(element_id, size, data_start);
}

WebmDemuxer::Step WebmDemuxer::open_master(uint32_t element, const EbmlVint& size,
                                           uint64_t data_start) {
  if (open_.size() >= limits_.max_depth) return stop();
  OpenMaster master{element, !size.unknown, 0};
  if (master.known_size) {
    const auto end = checked_add(data_start, size.value);
    if (!end) return stop();
    master.end = *end;
  }
  start_element(element);
  open_.push_back(master);
  pos_ = data_start;
  return Step::Continue;
}

void WebmDemuxer::start_element(uint32_t element) {
  switch (element) {
    case id::kTrackEntry:
      track_entry_.emplace();
      break;
    case id::kBlockGroup:
      block_group_.emplace();
      break;
    case id::kCluster:
      cluster_timecode_ = 0;
      break;
    default:
      break;
  }
}

void WebmDemuxer::end_element(uint32_t element) {
  if (element == id::kTrackEntry) end_track_entry();
  if (element == id::kBlockGroup) end_block_group();
}

void WebmDemuxer::end_track_entry() {
  if (!track_entry_) return;
  TrackEntryBuilder entry = std::move(*track_entry_);
  track_entry_.reset();
  if (!entry.number || !entry.codec_id) return;
  WebmTrack track;
  track.codec_id = std::move(*entry.codec_id);
  track.number = *entry.number;
  track.codec_private = std::move(entry.codec_private);
  track.sampling_frequency = entry.sampling_frequency.value_or(8000.0);
  track.pixel_width = entry.pixel_width;
  track.pixel_height = entry.pixel_height;
  track.channels = entry.channels.value_or(1);
  track.type = entry.type.value_or(0);
  track.default_duration_ns = entry.default_duration_ns;
  tracks_.push_back(std::move(track));
}

void WebmDemuxer::end_block_group() {
  if (!block_group_) return;
  BlockGroupState group = std::move(*block_group_);
  block_group_.reset();
  // The block's own flags say nothing here: a BlockGroup's frames are
  // keyframes unless the group references another block.
  if (group.block) queue_frames(std::move(*group.block), group.duration, !group.referenced);
}

WebmDemuxer::Step WebmDemuxer::handle_leaf(uint32_t element, const EbmlVint& size,
                                           uint64_t data_start) {
  if (size.unknown) return stop();
  const Leaf leaf = classify_leaf(element, size.value);
  switch (leaf) {
    case Leaf::Skip:
      return skip_to(data_start, size.value);
    // Leaves whose bytes do not matter act at once and are skipped.
    case Leaf::ReferenceBlock:
      block_group_->referenced = true;
      return skip_to(data_start, size.value);
    case Leaf::UnreadableDuration:
      block_group_->duration.reset();
      return skip_to(data_start, size.value);
    default:
      break;
  }
  const std::optional<uint64_t> limit = leaf_limit(leaf);
  if (limit && size.value > *limit) return stop();
  // The head was read from pushed bytes, so data_start <= end().
  if (size.value > input_.end() - data_start) {
    // A frame is handed out as a slice of the input when it lies in one block.
    input_.expect_range(data_start, data_start + size.value);
    return Step::Wait;
  }
  take_leaf(leaf, data_start, size.value);
  pos_ = data_start + size.value;
  return Step::Continue;
}

WebmDemuxer::Leaf WebmDemuxer::classify_leaf(uint32_t element, uint64_t size) const {
  const bool in_entry = track_entry_.has_value();
  const uint32_t innermost = open_.empty() ? 0 : open_.back().id;
  const bool in_group = block_group_.has_value();
  const bool fits_number = size <= 8;
  switch (element) {
    case id::kTrackNumber:
      return in_entry && fits_number ? Leaf::TrackNumber : Leaf::Skip;
    case id::kTrackType:
      return in_entry && fits_number ? Leaf::TrackType : Leaf::Skip;
    case id::kDefaultDuration:
      return in_entry && fits_number ? Leaf::DefaultDuration : Leaf::Skip;
    case id::kCodecId:
      return in_entry ? Leaf::CodecId : Leaf::Skip;
    case id::kCodecPrivate:
      return in_entry ? Leaf::CodecPrivate : Leaf::Skip;
    case id::kPixelWidth:
      return in_entry && innermost == id::kVideo && fits_number ? Leaf::PixelWidth : Leaf::Skip;
    case id::kPixelHeight:
      return in_entry && innermost == id::kVideo && fits_number ? Leaf::PixelHeight : Leaf::Skip;
    case id::kChannels:
      return in_entry && innermost == id::kAudio && fits_number ? Leaf::Channels : Leaf::Skip;
    case id::kSamplingFrequency:
      return in_entry && innermost == id::kAudio && (size == 4 || size == 8)
                 ? Leaf::SamplingFrequency
                 : Leaf::Skip;
    case id::kTimecodeScale:
      return fits_number ? Leaf::TimecodeScale : Leaf::Skip;
    case id::kTimecode:
      return fits_number ? Leaf::Timecode : Leaf::Skip;
    case id::kSimpleBlock:
      return Leaf::SimpleBlock;
    case id::kBlock:
      return in_group ? Leaf::Block : Leaf::Skip;
    case id::kBlockDuration:
      if (!in_group) return Leaf::Skip;
      // Too long to read, it still takes away an earlier duration.
      return fits_number ? Leaf::BlockDuration : Leaf::UnreadableDuration;
    case id::kReferenceBlock:
      return in_group ? Leaf::ReferenceBlock : Leaf::Skip;
    default:
      return Leaf::Skip;
  }
}

std::optional<uint64_t> WebmDemuxer::leaf_limit(Leaf leaf) const {
  switch (leaf) {
    case Leaf::CodecId:
      return limits_.max_text;
    case Leaf::CodecPrivate:
      return limits_.max_codec_private;
    case Leaf::SimpleBlock:
    case Leaf::Block:
      return limits_.max_block;
    default:
      return std::nullopt;  // numbers are classified by size already
  }
}

void WebmDemuxer::take_leaf(Leaf leaf, uint64_t data_start, uint64_t size) {
  switch (leaf) {
    case Leaf::CodecId: {
      // Absent when it is not text.
      std::vector<uint8_t> bytes(static_cast<std::size_t>(size));
      input_.copy_to(data_start, bytes);
      track_entry_->codec_id = read_ebml_utf8(bytes);
      return;
    }
    case Leaf::CodecPrivate:
      // Its own copy: the track outlives the input chunk it came in.
      track_entry_->codec_private = input_.copy(data_start, size);
      return;
    case Leaf::SamplingFrequency: {
      std::array<uint8_t, 8> bytes;
      input_.copy_to(data_start, std::span(bytes).first(std::size_t(size)));
      track_entry_->sampling_frequency = read_ebml_float(std::span(bytes).first(std::size_t(size)));
      return;
    }
    case Leaf::SimpleBlock:
      if (std::optional<ParsedBlock> block = parse_block(data_start, size)) {
        const bool keyframe = (block->flags & 0x80) != 0;
        queue_frames(std::move(*block), std::nullopt, keyframe);
      }
      return;
    case Leaf::Block:
      // A block that fails to parse leaves the earlier one in place.
      if (std::optional<ParsedBlock> block = parse_block(data_start, size)) {
        block_group_->block = std::move(block);
      }
      return;
    default: {
      // The unsigned leaves, 0 to 8 bytes.
      std::array<uint8_t, 8> bytes;
      ensure(size <= bytes.size(), "number leaf longer than 8 bytes");
      const auto data = std::span(bytes).first(std::size_t(size));
      input_.copy_to(data_start, data);
      take_number(leaf, read_ebml_unsigned(data).value_or(0));
      return;
    }
  }
}

void WebmDemuxer::take_number(Leaf leaf, uint64_t value) {
  switch (leaf) {
    case Leaf::TrackNumber:
      track_entry_->number = value;
      break;
    case Leaf::TrackType:
      track_entry_->type = uint8_t(value);
      break;
    case Leaf::DefaultDuration:
      track_entry_->default_duration_ns = value;
      break;
    case Leaf::PixelWidth:
      track_entry_->pixel_width = uint32_t(value);
      break;
    case Leaf::PixelHeight:
      track_entry_->pixel_height = uint32_t(value);
      break;
    case Leaf::Channels:
      track_entry_->channels = uint32_t(value);
      break;
    case Leaf::TimecodeScale:
      timecode_scale_ = value == 0 ? 1 : value;
      break;
    case Leaf::Timecode:
      cluster_timecode_ = int64_t(value);
      break;
    case Leaf::BlockDuration:
      block_group_->duration = value;
      break;
    default:
      break;
  }
}

std::optional<WebmDemuxer::ParsedBlock> WebmDemuxer::parse_block(uint64_t data_start,
                                                                 uint64_t size) {
  // A slice of the input when the block lies in one stored chunk.
  const SharedBytes data = input_.bytes(data_start, size);
  const std::optional<BlockHeader> header = vantorel::parse_block(data.span(), frame_ranges_);
  if (!header) return std::nullopt;
  ParsedBlock block;
  block.track = header->track;
  block.timestamp = saturating_add<int64_t>(cluster_timecode_, header->relative_timecode);
  block.flags = header->flags;
  block.frames.reserve(frame_ranges_.size());
  for (const FrameRange& range : frame_ranges_) {
    block.frames.push_back(data.slice(range.offset, range.size));
  }
  return block;
}

void WebmDemuxer::queue_frames(ParsedBlock&& block, std::optional<uint64_t> duration,
                               bool keyframe) {
  // Frames without a BlockDuration last their track's DefaultDuration.
  if (!duration) duration = default_duration(block.track);
  for (SharedBytes& payload : block.frames) {
    frames_.push_back(
        WebmFrame{duration, std::move(payload), block.track, block.timestamp, keyframe});
  }
}

// The DefaultDuration of the first track with this number, in timestamp units
// rounded to the nearest; none when it has none or it rounds to 0.
std::optional<uint64_t> WebmDemuxer::default_duration(uint64_t track) const {
  for (const WebmTrack& t : tracks_) {
    if (t.number != track) continue;
    const uint64_t ns = t.default_duration_ns;
    const uint64_t units = ns / timecode_scale_ + (ns % timecode_scale_ >= (timecode_scale_ + 1) / 2);
    if (units == 0) return std::nullopt;
    return units;
  }
  return std::nullopt;
}

WebmDemuxer::Step WebmDemuxer::skip_to(uint64_t data_start, uint64_t size) {
  const auto end = checked_add(data_start, size);
  if (!end) return stop();
  pos_ = *end;
  return Step::Continue;
}

WebmDemuxer::Step WebmDemuxer::stop() {
  stopped_ = true;
  input_ = ChunkedInput();
  open_.clear();
  track_entry_.reset();
  block_group_.reset();
  return Step::Stop;
}

}  // namespace vantorel
