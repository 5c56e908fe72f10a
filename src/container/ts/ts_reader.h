// TsReader: follows the first program of an MPEG-2 transport stream pushed in
// chunks of any size. It reads every whole 188-byte packet as it is pushed
// (keeping only the start of a packet cut by the end of a push), reads the
// PAT and that program's PMT, and reassembles the PES packets of the streams
// the PMT lists. A PES ends where the next one on its PID starts, or at
// finish. Whole PES packets wait in a queue until polled, together with the
// changes of the stream list in the order they were met, so that the stream
// list a caller sees is always the one the polled PES belonged to.
//
// The reader never resynchronises: its first error stops it for good. What
// was queued before it is still handed out, then the error is answered for
// ever, and nothing pushed afterwards is stored. What it holds is the queue
// the caller has not polled, at most 187 bytes of a cut packet, and one
// pending PES per listed PID, each bounded by its PES_packet_length, or by
// kTsMaxUnboundedPes when that is 0.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "container/ts/ts_constants.h"
#include "container/ts/ts_pes.h"
#include "container/ts/ts_psi.h"

namespace vantorel {

// The most a PES whose PES_packet_length is 0 may collect. A longer one is
// dropped whole, and its PID waits for the next PES start.
inline constexpr std::size_t kTsMaxUnboundedPes = std::size_t{16} << 20;

class TsReader {
 public:
  void push_bytes(std::span<const uint8_t> bytes);

  // The next whole PES, nothing while none is queued, or, once the queue is
  // empty, the error that stopped the reader.
  std::expected<std::optional<PesPacket>, TsError> poll_pes();

  // Takes every pending PES out and parses the non-empty ones, in stream list
  // order; those that fail to parse are dropped. Nothing else changes.
  std::vector<PesPacket> finish();

  // The streams, in PMT order, of the latest PMT that polling has reached.
  std::span<const TsStreamEntry> streams() const { return visible_; }
  std::optional<uint16_t> pmt_pid() const { return pmt_pid_; }
  bool failed() const { return failure_.has_value(); }

  // Bytes pushed and not yet read: the start of a cut packet.
  std::size_t buffered() const { return cut_size_; }
  // PES packets waiting to be polled.
  std::size_t queued() const { return queue_.size(); }
  // Storage held for the pending PES packets (queued ones included while
  // they share it).
  std::size_t held_bytes() const;

 private:
  friend struct TsReaderTestAccess;

  // The bytes one PID has collected since its last PES start. They are
  // written into a block of the PID's own, and a whole PES leaves as a
  // slice of it (its one copy). The next PES goes after the slices still in
  // use, or back to the front of the block once none is; when the block is
  // full the PID turns to a second one, so that a PID whose packets are
  // polled as they come keeps reusing the same two blocks.
  class PendingPes {
   public:
    bool active() const { return active_; }
    bool empty() const { return end_ == start_; }
    std::size_t capacity() const { return capacity_ + spare_capacity_; }
    bool random_access() const { return random_access_; }

    // Begins a new PES with `payload`; the previous one must be taken first.
    void start(std::span<const uint8_t> payload, bool random_access);
    // Appends a continuation; nothing when no PES is pending.
    void append(std::span<const uint8_t> payload) {
      // Most packets continue a PES whose length is settled and whose block
      // has room: one copy.
      if (active_ && !payload.empty() && size() >= kPesLengthEnd &&
          payload.size() <= limit_ - size() && payload.size() <= capacity_ - end_) {
        copy_in(payload);
        return;
      }
      append_checked(payload);
    }
    // The collected bytes; the PID has no pending PES afterwards.
    SharedBytes take();

   private:
    // Start code, stream_id and PES_packet_length: the bytes that say how
    // long a PES is, and which that length does not count.
    static constexpr std::size_t kPesLengthEnd = 6;

    std::size_t size() const { return end_ - start_; }
    void copy_in(std::span<const uint8_t> bytes) {
      uint8_t* to = block_.get() + end_;
      // A whole packet's payload is the common size; a fixed-size copy is inlined.
      if (bytes.size() == kTsMaxPayload) {
        std::memcpy(to, bytes.data(), kTsMaxPayload);
      } else {
        std::memcpy(to, bytes.data(), bytes.size());
      }
      end_ += bytes.size();
    }
    void append_checked(std::span<const uint8_t> payload);
    void write(std::span<const uint8_t> bytes);
    void make_room(std::size_t extra);
    void drop();
    void drop_block();

    std::shared_ptr<uint8_t[]> block_;
    std::size_t capacity_ = 0;
    std::shared_ptr<uint8_t[]> spare_;  // the other block, free once its slices are gone
    std::size_t spare_capacity_ = 0;
    std::size_t start_ = 0;  // of the pending PES in block_
    std::size_t end_ = 0;    // one past its last byte
    std::size_t limit_ = kTsMaxUnboundedPes;
    std::size_t last_size_ = 0;  // of the previous PES, to size the next
    bool length_known_ = false;  // limit_ comes from PES_packet_length
    bool active_ = false;
    bool random_access_ = false;
  };

  using Step = std::expected<void, TsError>;

  Step read_packet(const uint8_t* packet);
  std::expected<void, TsError> read_pat(std::span<const uint8_t> payload);
  std::expected<void, TsError> read_pmt(std::span<const uint8_t> payload);
  Step read_pes_data(std::size_t stream, bool unit_start, bool random_access,
                     std::span<const uint8_t> payload);
  void replace_streams();
  std::optional<std::size_t> stream_index(uint16_t pid);

  // A stream list as a PMT changed it, to be seen once `before` PES packets
  // (counted from the start) have been polled.
  struct ListChange {
    uint64_t before;
    std::vector<TsStreamEntry> streams;
  };
  void apply_list_changes(uint64_t polled);

  void read_bytes(const uint8_t* packet);

  std::deque<PesPacket> queue_;
  std::deque<ListChange> list_changes_;
  uint64_t queued_total_ = 0;                 // PES packets ever queued
  uint64_t polled_total_ = 0;                 // and polled
  std::array<uint8_t, kTsPacketSize> cut_{};  // the start of a packet cut by a push
  std::size_t cut_size_ = 0;
  std::vector<TsStreamEntry> visible_;  // the stream list as of the last item polled
  std::vector<TsStreamEntry> streams_;  // as of the last packet read
  std::vector<PendingPes> pending_;     // one per entry of streams_
  std::vector<TsStreamEntry> parsed_;   // the latest PMT's list, before it replaces streams_
  std::optional<uint16_t> pmt_pid_;
  std::optional<TsError> failure_;
  std::size_t last_stream_ = 0;  // where the previous PID lookup hit
};

}  // namespace vantorel
