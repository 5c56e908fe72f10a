// Mp4Demuxer: the push/poll reader of ISO base media files, plain,
// fragmented, or protected with Common Encryption ('cenc').
//
// Every top-level box is handled once it is complete: 'moov' gives the
// tracks and the samples of a non-fragmented file (track after track, each
// made from its sample table and edit list when its turn comes), 'moof'
// announces a fragment whose samples are cut from the next 'mdat'. A
// sample becomes a packet as soon as its bytes have been pushed. Payloads are slices of the pushed
// input where a sample lies in one block; decryption works on a copy of its own.
//
// Memory is bounded by what the format makes the reader wait for: the boxes
// it must see whole ('moov', 'moof' and a fragment's 'mdat', each under a
// limit), the bytes queued samples still need, and the packets not yet
// polled. Boxes that are passed over are skipped as they arrive, never
// buffered. The tracks of a non-fragmented file come out one after another:
// while one waits for its bytes, the samples of later tracks that are here
// already are staged, and the input moves on; each byte they need is kept
// once, however many of their samples present it. Input beyond the limits
// (staged bytes included) stops the demuxer: no box is read any more,
// samples already queued still come out as their bytes arrive.
//
// Packets are made ahead of the caller only up to a bound in number and in
// bytes (plus one fragment): a few bytes describing millions of empty
// samples, or one large sample presented again and again, must not turn
// into that many queued packets. Once the caller has taken most of them,
// polling reads on from the bytes already pushed.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "common/chunked_input.h"
#include "common/packet.h"
#include "common/staged_bytes.h"
#include "container/mp4/aes_ctr.h"
#include "container/mp4/box.h"
#include "container/mp4/moof.h"
#include "container/mp4/moov.h"
#include "container/mp4/mp4_track_info.h"

namespace vantorel {

struct Mp4Limits {
  uint64_t max_moov = 256ull << 20;
  uint64_t max_moof = 64ull << 20;
  uint64_t max_fragment_mdat = 1ull << 30;
  uint64_t max_retained_input = 8ull << 30;
};

class Mp4Demuxer {
 public:
  explicit Mp4Demuxer(Mp4Limits limits = {}) : limits_(limits) {}

  // Appends the bytes, parses as far as they go and queues the packets that
  // became ready. Pushing nothing runs the same steps.
  void push_bytes(std::span<const uint8_t> bytes);
  // The oldest queued packet.
  std::optional<Packet> poll_packet();
  // Empty until a movie box with at least one track; fixed from then on.
  std::span<const Mp4TrackInfo> tracks() const { return tracks_; }

  void set_key(std::span<const uint8_t, 16> key) { decryptor_.set_key(key); }
  void clear_key() { decryptor_.clear_key(); }

  // True once input broke a limit; no box is read any more.
  bool stopped() const { return stopped_; }
  // Packets made and not yet polled.
  std::size_t queued_packets() const { return packets_.size(); }
  // Pushed bytes still held, in the input or kept for later tracks.
  uint64_t retained_input() const { return input_.retained() + staged_.kept(); }

 private:
  struct TrackState {
    std::optional<TrackEncryption> encryption;
    std::vector<SampleEncryptionInfo> sample_encryption;
  };
  // The samples of one non-fragmented track still to be delivered. While
  // an earlier track is delivered, `reader` moves on over the samples whose
  // bytes are here (they are staged); when the track's turn comes, `replay`
  // presents those again from the start, and `reader` goes on after them.
  struct TrackQueue {
    uint32_t track = 0;  // position in tracks_
    EditedTrack::Reader reader;
    std::optional<EditedTrack::Reader> replay;
    uint64_t staged = 0;                  // samples passed by `reader` and not yet delivered
    uint64_t staged_lowest = UINT64_MAX;  // their lowest file offset
  };
  enum class Step { Continue, Wait };

  static constexpr std::size_t kMaxQueuedPackets = 4096;
  static constexpr std::size_t kResumeBelow = kMaxQueuedPackets / 2;
  static constexpr uint64_t kMaxQueuedBytes = 16ull << 20;
  static constexpr uint64_t kResumeBelowBytes = kMaxQueuedBytes / 2;

  bool packets_full() const;
  // Parses and delivers as far as the pushed bytes and the packet bound go.
  void advance();
  void walk();
  Step handle_box(const BoxHeader& header, uint64_t box_start);
  void parse_moov_box(uint64_t payload_start, uint64_t payload_size);
  void parse_moof_box(uint64_t payload_start, uint64_t payload_size);
  ParsedFragment read_fragment(uint64_t payload_size) const;
  // Prepares the input for the bytes still to come of a fragment's mdat.
  void await_fragment_bytes(uint64_t payload_start, uint64_t payload_size);
  void cut_fragment(uint64_t payload_start, uint64_t payload_size);
  bool has_queued_samples() const { return queue_front_ < queue_.size(); }
  // True when it stopped at a sample whose bytes are still to come.
  bool deliver_queued_samples();
  // Delivers the next of the samples a track had staged before its turn.
  void deliver_staged(TrackQueue& q);
  void queue_packet(uint32_t track, const Mp4Sample& sample, SharedBytes payload);
  void push_packet(Packet&& packet);
  void stage_waiting_samples();
  void release_consumed_input();
  void stop();
  void abandon_queue();

  const TrackState* track_state(uint32_t track_id) const;
  // Decrypts a payload for `track` when that applies; returns whether the
  // packet must be discarded.
  bool decrypt(SharedBytes& payload, const TrackState* track, const SampleEncryptionInfo* record);

  Mp4Limits limits_;
  ChunkedInput input_;
  uint64_t parse_pos_ = 0;   // file offset of the next top-level box
  bool walk_ended_ = false;  // a box of size 0: nothing after it is reachable
  bool stopped_ = false;
  bool held_back_ = false;  // the packet bound stopped the last advance()

  std::vector<Mp4TrackInfo> tracks_;
  std::vector<TrackState> track_states_;
  std::vector<std::pair<uint32_t, uint32_t>> track_index_;  // (track id, position), by id
  std::vector<FragmentTrackSetup> fragment_setup_;

  // Tracks with samples still to deliver, in track order; the one at
  // queue_front_ is delivered now, and the samples of later ones that arrive
  // meanwhile are staged so that the input they came in can go.
  std::vector<TrackQueue> queue_;
  std::size_t queue_front_ = 0;
  StagedBytes staged_;

  // The payload of the last moof, until the mdat that follows it.
  std::optional<SharedBytes> pending_fragment_;
  // The samples of that moof, read when the header of its mdat is seen,
  // and the first of them whose bytes have not all been pushed.
  std::optional<ParsedFragment> fragment_;
  std::size_t fragment_fill_ = 0;
  uint64_t fragment_fill_at_ = 0;
  std::deque<Packet> packets_;
  uint64_t queued_bytes_ = 0;  // payload bytes of packets_
  AesCtrDecryptor decryptor_;
};

}  // namespace vantorel
