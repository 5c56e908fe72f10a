// WebmDemuxer: the push/poll reader of WebM and Matroska streams.
//
// Bytes arrive in chunks of any size. The reader walks the EBML element
// tree forward as far as the pushed bytes reach: master elements are opened
// and closed, leaves are either taken (the track description, the timing,
// the blocks) or skipped. It collects one WebmTrack per complete TrackEntry
// and queues one WebmFrame for every frame of every SimpleBlock, and of
// every Block once its BlockGroup has ended. It does not check the EBML
// header, seek, or use Cues and SeekHead.
//
// Input is hostile. A skipped leaf is passed over by counting its bytes as
// they arrive; they are never stored. A leaf that is taken is read once it
// is complete, so each kind has a size limit. Held memory is therefore the
// element being waited for plus the frames not yet popped (frames are slices
// of the pushed input where a block lies within one stored chunk).
//
// The reader never reports an error: a malformed element (an ID or size
// that cannot be read, a leaf of unknown size, a taken leaf over its limit,
// masters nested too deep) stops it for good. Frames already queued still
// come out; later bytes are neither parsed nor stored. A block that fails to
// parse is dropped and reading goes on after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/chunked_input.h"
#include "common/shared_bytes.h"
#include "container/webm/block_parser.h"
#include "container/webm/ebml_reader.h"
#include "container/webm/webm_track.h"

namespace vantorel {

// One frame of a block. Times are in TimecodeScale units.
struct WebmFrame {
  std::optional<uint64_t> duration;  // BlockDuration of its BlockGroup
  SharedBytes payload;
  uint64_t track = 0;
  int64_t timestamp = 0;
  bool keyframe = false;
};

// Largest leaves the reader takes; a larger one stops it.
struct WebmLimits {
  uint64_t max_block = 256ull << 20;         // SimpleBlock, Block
  uint64_t max_codec_private = 16ull << 20;  // CodecPrivate
  uint64_t max_text = 4096;                  // CodecID
  std::size_t max_depth = 16;                // open master elements
};

// The state of an open TrackEntry and of an open BlockGroup. Kept outside
// the class so that they are complete types where it holds them optionally.
namespace webm_detail {

struct TrackEntryBuilder {
  std::optional<uint64_t> number;
  std::optional<double> sampling_frequency;
  std::optional<std::string> codec_id;
  std::optional<uint32_t> channels;
  SharedBytes codec_private;
  uint32_t pixel_width = 0;
  uint32_t pixel_height = 0;
  std::optional<uint8_t> type;
  uint64_t default_duration_ns = 0;
};

struct ParsedBlock {
  std::vector<SharedBytes> frames;
  uint64_t track = 0;
  int64_t timestamp = 0;
  uint8_t flags = 0;
};

struct BlockGroupState {
  std::optional<uint64_t> duration;
  std::optional<ParsedBlock> block;
  bool referenced = false;  // a ReferenceBlock was seen
};

}  // namespace webm_detail

class WebmDemuxer {
 public:
  explicit WebmDemuxer(WebmLimits limits = {}) : limits_(limits) {}

  // Appends the bytes and parses as far as they reach. Pushing nothing runs
  // the same steps.
  void push_bytes(std::span<const uint8_t> bytes);
  // The oldest queued frame.
  std::optional<WebmFrame> pop_frame();

  // Tracks in the order their TrackEntry elements ended; only ever grows.
  std::span<const WebmTrack> tracks() const { return tracks_; }
  // Nanoseconds per timestamp unit, from the latest TimecodeScale (0 reads
  // as 1); 1000000 until one is read.
  uint64_t timecode_scale() const { return timecode_scale_; }

  bool stopped() const { return stopped_; }
  std::size_t queued_frames() const { return frames_.size(); }
  // Pushed bytes still held, and the storage holding them.
  uint64_t retained_input() const { return input_.retained(); }
  std::size_t held_storage() const { return input_.held_storage(); }

 private:
  struct OpenMaster {
    uint32_t id = 0;
    bool known_size = false;
    uint64_t end = 0;  // input offset one past its data, when the size is known
  };
  using TrackEntryBuilder = webm_detail::TrackEntryBuilder;
  using ParsedBlock = webm_detail::ParsedBlock;
  using BlockGroupState = webm_detail::BlockGroupState;
  // What a leaf is taken as; Skip for every leaf that is passed over.
  enum class Leaf : uint8_t {
    Skip,
    TrackNumber,
    TrackType,
    DefaultDuration,
    CodecId,
    CodecPrivate,
    PixelWidth,
    PixelHeight,
    Channels,
    SamplingFrequency,
    TimecodeScale,
    Timecode,
    SimpleBlock,
    Block,
    BlockDuration,
    UnreadableDuration,  // a BlockDuration over 8 bytes
    ReferenceBlock,
  };
  enum class Step { Continue, Wait, Stop };

  void parse();
  Step next_element();
  void close_finished_masters();
  void close_unknown_size_clusters();
  Step open_master(uint32_t id, const EbmlVint& size, uint64_t data_start);
  void start_element(uint32_t id);
  void end_element(uint32_t id);
  void end_track_entry();
  void end_block_group();

  Step handle_leaf(uint32_t id, const EbmlVint& size, uint64_t data_start);
  Leaf classify_leaf(uint32_t id, uint64_t size) const;
  std::optional<uint64_t> leaf_limit(Leaf leaf) const;
  void take_leaf(Leaf leaf, uint64_t data_start, uint64_t size);
  void take_number(Leaf leaf, uint64_t value);
  std::optional<ParsedBlock> parse_block(uint64_t data_start, uint64_t size);
  void queue_frames(ParsedBlock&& block, std::optional<uint64_t> duration, bool keyframe);
  std::optional<uint64_t> default_duration(uint64_t track) const;
  Step skip_to(uint64_t data_start, uint64_t size);
  Step stop();

  WebmLimits limits_;
  ChunkedInput input_;
  uint64_t pos_ = 0;  // input offset of the next element, or the end of a skip
  bool stopped_ = false;

  std::vector<OpenMaster> open_;
  std::vector<WebmTrack> tracks_;
  std::optional<TrackEntryBuilder> track_entry_;
  std::optional<BlockGroupState> block_group_;
  std::deque<WebmFrame> frames_;
  uint64_t timecode_scale_ = 1000000;
  int64_t cluster_timecode_ = 0;

  std::vector<FrameRange> frame_ranges_;  // scratch of parse_block
};

}  // namespace vantorel
