// OggPageReader: cuts pushed Ogg pages into packets by their lacing values,
// joining a packet that continues across pages. Every page's CRC is checked.
// It never searches for the next capture pattern: the first malformed page
// stops it for good, and from then on it keeps answering that error and
// stores nothing more that is pushed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <span>

#include "common/byte_queue.h"
#include "common/malloc_buffer.h"
#include "common/shared_bytes.h"
#include "container/ogg/ogg_error.h"

namespace vantorel {

// A packet joined across pages may grow to this length at most; a longer one
// stops the reader, so a stream of pages that never ends its packet cannot
// make it hold more.
inline constexpr std::size_t kOggMaxJoinedPacket = std::size_t{16} << 20;

// One packet cut from a page; the page fields are those of the page on which
// the packet ends.
struct OggPacket {
  SharedBytes payload;
  uint64_t granule = 0;
  uint32_t serial = 0;
  uint32_t index = 0;            // among the packets that end on the page, from 0
  uint32_t packets_in_page = 0;  // lacing values below 255 on the page
  bool bos = false;
  bool eos = false;
};

class OggPageReader {
 public:
  void push_bytes(std::span<const uint8_t> bytes);

  // The next packet, nothing while no further packet is complete, or the
  // error that stopped the reader (once the packets cut before it are out).
  std::expected<std::optional<OggPacket>, OggError> poll_packet();

  // Bytes pushed and not yet taken as pages.
  std::size_t buffered() const { return input_.size(); }
  // Storage held for the input and for a packet waiting for its next page.
  std::size_t held_bytes() const { return input_.capacity() + partial_.capacity(); }
  // True while a packet waits for the page that continues it.
  bool continued() const { return continued_; }

 private:
  // What the head of the input holds: nothing yet (false), one page taken
  // apart into the packet queue (true), or the error that stops the reader.
  std::expected<bool, OggError> read_page();
  // Queues the packets of a checked page and keeps the unfinished tail.
  void cut_packets(std::span<const uint8_t> page, std::size_t segments);
  std::unexpected<OggError> fail(OggError error);

  ByteQueue input_;
  MallocBuffer partial_;  // the beginning of a packet that continues on the next page
  bool continued_ = false;
  std::deque<OggPacket> packets_;
  std::optional<OggError> failure_;
};

}  // namespace vantorel
