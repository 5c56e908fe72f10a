// The harness the demuxer fuzz targets share: a demuxer of any family of the
// C functions behind a handle that checks their calling conventions, and the
// split of an input into chunks that the fuzzer steers.
#ifndef VANTOREL_FUZZ_DEMUX_HARNESS_H_
#define VANTOREL_FUZZ_DEMUX_HARNESS_H_

#include <vantorel/container.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <utility>

#include "fuzz_records.h"
#include "fuzz_require.h"

namespace vantorel_fuzz {

// The functions of one demuxer family.
template <typename Demuxer>
struct DemuxerCalls {
  Demuxer* (*create)();
  void (*close)(Demuxer*);
  vantorel_container_status (*push_bytes)(Demuxer*, const uint8_t*, size_t);
  vantorel_container_status (*poll_packet)(Demuxer*, vantorel_packet*, bool*);
  size_t (*stream_count)(Demuxer*);
  vantorel_container_status (*stream_at)(Demuxer*, size_t, vantorel_stream_info*);
};

inline constexpr DemuxerCalls<vantorel_demuxer> kGenericDemuxer{
    vantorel_demuxer_create,      vantorel_demuxer_close,        vantorel_demuxer_push_bytes,
    vantorel_demuxer_poll_packet, vantorel_demuxer_stream_count, vantorel_demuxer_stream_at};

// Calls with null or missing arguments, which a demuxer refuses as invalid
// whatever its state.
template <typename Demuxer>
void require_bad_arguments_refused(const DemuxerCalls<Demuxer>& calls, Demuxer* demuxer) {
  bool ready = false;
  vantorel_packet packet;
  FUZZ_REQUIRE(calls.push_bytes(demuxer, nullptr, 1) == VANTOREL_CONTAINER_INVALID_ARGUMENT);
  FUZZ_REQUIRE(calls.poll_packet(demuxer, nullptr, &ready) == VANTOREL_CONTAINER_INVALID_ARGUMENT);
  FUZZ_REQUIRE(calls.poll_packet(demuxer, &packet, nullptr) == VANTOREL_CONTAINER_INVALID_ARGUMENT);
  FUZZ_REQUIRE(calls.stream_at(demuxer, 0, nullptr) == VANTOREL_CONTAINER_INVALID_ARGUMENT);
}

inline void require_bad_arguments_refused(vantorel_demuxer* demuxer) {
  require_bad_arguments_refused(kGenericDemuxer, demuxer);
}

// A fresh demuxer of one family, closed with the handle.
template <typename Demuxer>
class DemuxerHandle {
 public:
  explicit DemuxerHandle(const DemuxerCalls<Demuxer>& calls)
      : calls_(calls), demuxer_(calls.create()) {
    FUZZ_REQUIRE(demuxer_ != nullptr);
  }
  DemuxerHandle(const DemuxerHandle&) = delete;
  DemuxerHandle& operator=(const DemuxerHandle&) = delete;
  ~DemuxerHandle() { calls_.close(demuxer_); }

  Demuxer* get() const { return demuxer_; }

  // Pushes one chunk, with NULL data when it is empty.
  vantorel_container_status push(std::span<const uint8_t> chunk) {
    return calls_.push_bytes(demuxer_, chunk.empty() ? nullptr : chunk.data(), chunk.size());
  }

  // Polls until nothing is ready or a poll fails, and returns the last poll's
  // status. Such a poll must say nothing is ready and leave the packet as it
  // was. Every packet handed out goes to `accept`, then is freed, which must
  // leave it empty.
  template <typename Accept>
  vantorel_container_status drain(Accept&& accept) {
    for (;;) {
      vantorel_packet packet;
      std::memset(&packet, 0xA5, sizeof packet);
      vantorel_packet untouched;
      std::memcpy(&untouched, &packet, sizeof packet);
      bool ready = false;
      const vantorel_container_status status = calls_.poll_packet(demuxer_, &packet, &ready);
      if (status != VANTOREL_CONTAINER_OK || !ready) {
        FUZZ_REQUIRE(!ready);
        FUZZ_REQUIRE(std::memcmp(&packet, &untouched, sizeof packet) == 0);
        return status;
      }
      accept(static_cast<const vantorel_packet&>(packet));
      vantorel_packet_free(&packet);
      FUZZ_REQUIRE(packet.data == nullptr && packet.size == 0);
    }
  }

  size_t stream_count() const { return calls_.stream_count(demuxer_); }

  vantorel_container_status stream_at(size_t index, vantorel_stream_info* info) const {
    return calls_.stream_at(demuxer_, index, info);
  }

  // Asking for stream `index`, the count of streams or past it, is refused.
  void require_no_stream_at(size_t index) const {
    vantorel_stream_info info;
    std::memset(&info, 0, sizeof info);
    FUZZ_REQUIRE(stream_at(index, &info) == VANTOREL_CONTAINER_INVALID_ARGUMENT);
  }

  void require_bad_arguments_refused() const {
    vantorel_fuzz::require_bad_arguments_refused(calls_, demuxer_);
  }

 private:
  DemuxerCalls<Demuxer> calls_;
  Demuxer* demuxer_;
};

// A stream is described once and then stays the same: keeps the first
// description in `kept` and requires every later one to equal it.
template <typename Record>
void require_unchanged(std::optional<Record>& kept, Record now) {
  if (kept.has_value()) {
    FUZZ_REQUIRE(now == *kept);
  } else {
    kept = std::move(now);
  }
}

// The checks for a family that has at most one stream: an index past the
// streams is refused, and once the stream appears, `read` (which describes
// the stream as it is now) must give what it gave the first time, kept in
// `kept`.
template <typename Demuxer, typename Record, typename Read>
void check_single_stream(const DemuxerHandle<Demuxer>& demuxer, std::optional<Record>& kept,
                         Read&& read) {
  const size_t count = demuxer.stream_count();
  FUZZ_REQUIRE(count <= 1);
  demuxer.require_no_stream_at(count);
  if (count == 0) {
    FUZZ_REQUIRE(!kept.has_value());
    return;
  }
  require_unchanged(kept, read());
}

// A seed from the input's last eight bytes, so that the fuzzer steers the
// split by mutating the tail while the whole input is still pushed.
inline uint64_t tail_seed(std::span<const uint8_t> input) {
  uint64_t seed = 0;
  for (uint8_t byte : input.last(std::min<size_t>(input.size(), 8))) seed = (seed << 8) | byte;
  return seed;
}

// Hands the whole of `input` to `push` in chunks whose sizes come from
// `generator`.
template <typename Push>
void push_in_chunks(std::span<const uint8_t> input, Generator& generator, Push&& push) {
  for (size_t offset = 0; offset < input.size();) {
    const size_t length = generator.chunk(input.size() - offset);
    push(input.subspan(offset, length));
    offset += length;
  }
}

}  // namespace vantorel_fuzz

#endif  // VANTOREL_FUZZ_DEMUX_HARNESS_H_
