// Driving any per-format demuxer through its C functions from tests: the
// whole input pushed in pieces of a chosen size, every ready packet polled
// after each push, what finish still holds (for the families that have it),
// and the streams at the end, all copied into values a test can keep.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <type_traits>
#include <vector>

#include "support/copied_packet.h"
#include "vantorel/container.h"

namespace vantorel::test {

// The C functions of one demuxer family, all taking its handle type.
template <typename Handle>
struct DemuxerFamily {
  Handle* (*create)();
  vantorel_container_status (*push_bytes)(Handle*, const uint8_t*, size_t);
  vantorel_container_status (*poll_packet)(Handle*, vantorel_packet*, bool*);
  size_t (*stream_count)(Handle*);
  vantorel_container_status (*stream_at)(Handle*, size_t, vantorel_stream_info*);
  void (*close)(Handle*);
  // Hands out the packets still held at the end of the input; NULL for the
  // families without it.
  vantorel_container_status (*finish)(Handle*, vantorel_packet**, size_t*) = nullptr;
  void (*finish_free)(vantorel_packet*, size_t) = nullptr;
};

// The six functions every family names alike, from the family's prefix.
#define VANTOREL_TEST_DEMUXER_CALLS(family)                                              \
  vantorel_##family##_demuxer_create, vantorel_##family##_demuxer_push_bytes,            \
      vantorel_##family##_demuxer_poll_packet, vantorel_##family##_demuxer_stream_count, \
      vantorel_##family##_demuxer_stream_at, vantorel_##family##_demuxer_close

inline constexpr DemuxerFamily<vantorel_adts_demuxer> kAdtsDemuxer{
    VANTOREL_TEST_DEMUXER_CALLS(adts)};
inline constexpr DemuxerFamily<vantorel_mp3_demuxer> kMp3Demuxer{VANTOREL_TEST_DEMUXER_CALLS(mp3)};
inline constexpr DemuxerFamily<vantorel_ogg_demuxer> kOggDemuxer{VANTOREL_TEST_DEMUXER_CALLS(ogg)};
inline constexpr DemuxerFamily<vantorel_flv_demuxer> kFlvDemuxer{VANTOREL_TEST_DEMUXER_CALLS(flv)};
inline constexpr DemuxerFamily<vantorel_ts_demuxer> kTsDemuxer{
    VANTOREL_TEST_DEMUXER_CALLS(ts), vantorel_ts_demuxer_finish, vantorel_ts_demuxer_finish_free};

#undef VANTOREL_TEST_DEMUXER_CALLS

// A stream description with its codec configuration owned.
struct CopiedStream {
  uint32_t track_id = 0;
  vantorel_codec codec = 0;
  uint64_t time_base_num = 0;
  uint32_t time_base_den = 0;
  uint8_t is_video = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t sample_rate = 0;
  uint16_t channels = 0;
  std::vector<uint8_t> codec_private;

  bool operator==(const CopiedStream&) const = default;
};

inline CopiedStream copy_stream(const vantorel_stream_info& info) {
  CopiedStream out{info.track_id, info.codec, info.time_base_num, info.time_base_den,
                   info.is_video, info.width, info.height,        info.sample_rate,
                   info.channels, {}};
  if (info.codec_private_size != 0) {
    out.codec_private.assign(info.codec_private, info.codec_private + info.codec_private_size);
  }
  return out;
}

struct DemuxedInput {
  std::vector<CopiedPacket> packets;  // polled, in order
  // How many input bytes had been pushed when each polled packet came out.
  std::vector<std::size_t> ready_after;
  std::vector<CopiedPacket> finished;  // handed out by finish, in order
  // How many input bytes had been pushed when the first stream showed up;
  // 0 when none did.
  std::size_t stream_after = 0;
  std::vector<CopiedStream> streams;
};

namespace family_demux_detail {

template <typename Handle>
void note_first_stream(const DemuxerFamily<Handle>& family, Handle* handle, std::size_t pushed,
                       DemuxedInput& run) {
  if (run.stream_after == 0 && family.stream_count(handle) != 0) run.stream_after = pushed;
}

// Polls until nothing is ready; false after a failed poll.
template <typename Handle>
bool poll_ready(const DemuxerFamily<Handle>& family, Handle* handle, std::size_t pushed,
                DemuxedInput& run) {
  for (;;) {
    vantorel_packet record{};
    bool ready = false;
    const auto status = family.poll_packet(handle, &record, &ready);
    if (status != VANTOREL_CONTAINER_OK) {
      ADD_FAILURE() << "poll_packet status " << status << " after " << pushed << " bytes";
      return false;
    }
    if (!ready) return true;
    run.packets.push_back(take_packet(record));
    EXPECT_EQ(record.data, nullptr) << "vantorel_packet_free left the payload";
    EXPECT_EQ(record.size, 0u);
    run.ready_after.push_back(pushed);
  }
}

template <typename Handle>
void take_finished(const DemuxerFamily<Handle>& family, Handle* handle, DemuxedInput& run) {
  vantorel_packet* records = nullptr;
  std::size_t count = 0;
  EXPECT_EQ(family.finish(handle, &records, &count), VANTOREL_CONTAINER_OK);
  for (std::size_t i = 0; i < count; ++i) run.finished.push_back(copy_packet(records[i]));
  family.finish_free(records, count);
}

template <typename Handle>
void copy_streams(const DemuxerFamily<Handle>& family, Handle* handle, DemuxedInput& run) {
  const std::size_t count = family.stream_count(handle);
  for (std::size_t i = 0; i < count; ++i) {
    vantorel_stream_info info{};
    if (family.stream_at(handle, i, &info) != VANTOREL_CONTAINER_OK) {
      ADD_FAILURE() << "stream_at(" << i << ") failed with " << count << " streams";
      continue;
    }
    EXPECT_EQ(info.codec_private == nullptr, info.codec_private_size == 0) << "stream " << i;
    run.streams.push_back(copy_stream(info));
    vantorel_stream_info_free(&info);
  }
}

}  // namespace family_demux_detail

// Pushes `input` in pieces of `chunk` bytes, calling `after_push` (when set)
// right after each push and then polling every ready packet; at the end takes
// what finish holds and copies the streams. Every push must succeed; a failed
// poll ends the run there, without streams.
template <typename Handle>
DemuxedInput demux_in_chunks(
    const DemuxerFamily<Handle>& family, std::span<const uint8_t> input, std::size_t chunk,
    const std::function<void(std::type_identity_t<Handle>*)>& after_push = {}) {
  namespace detail = family_demux_detail;
  DemuxedInput run;
  if (chunk == 0) {
    ADD_FAILURE() << "chunk of 0 bytes";
    return run;
  }
  const std::unique_ptr<Handle, void (*)(Handle*)> owned(family.create(), family.close);
  Handle* handle = owned.get();
  if (handle == nullptr) {
    ADD_FAILURE() << "create returned NULL";
    return run;
  }
  EXPECT_EQ(family.stream_count(handle), 0u) << "streams before any input";
  for (std::size_t pushed = 0; pushed < input.size();) {
    const std::size_t n = std::min(chunk, input.size() - pushed);
    EXPECT_EQ(family.push_bytes(handle, input.data() + pushed, n), VANTOREL_CONTAINER_OK)
        << "at byte " << pushed;
    pushed += n;
    if (after_push) after_push(handle);
    // The first stream may be found while pushing or while polling.
    detail::note_first_stream(family, handle, pushed, run);
    if (!detail::poll_ready(family, handle, pushed, run)) return run;
    detail::note_first_stream(family, handle, pushed, run);
  }
  if (family.finish != nullptr) detail::take_finished(family, handle, run);
  detail::copy_streams(family, handle, run);
  return run;
}

// What every family answers about its arguments on a handle that has seen
// no input: NULL handles and outputs are refused, NULL data passes only with
// a length of 0, there is no stream to describe yet, and closing NULL does
// nothing.
template <typename Handle>
void expect_fresh_argument_checks(const DemuxerFamily<Handle>& family, Handle* handle,
                                  uint8_t byte) {
  vantorel_packet packet{};
  vantorel_stream_info info{};
  bool ready = false;
  EXPECT_EQ(family.push_bytes(nullptr, &byte, 1), VANTOREL_CONTAINER_INVALID_ARGUMENT);
  EXPECT_EQ(family.push_bytes(handle, nullptr, 1), VANTOREL_CONTAINER_INVALID_ARGUMENT);
  EXPECT_EQ(family.push_bytes(handle, nullptr, 0), VANTOREL_CONTAINER_OK);
  EXPECT_EQ(family.poll_packet(nullptr, &packet, &ready), VANTOREL_CONTAINER_INVALID_ARGUMENT);
  EXPECT_EQ(family.poll_packet(handle, nullptr, &ready), VANTOREL_CONTAINER_INVALID_ARGUMENT);
  EXPECT_EQ(family.poll_packet(handle, &packet, nullptr), VANTOREL_CONTAINER_INVALID_ARGUMENT);
  EXPECT_EQ(family.stream_count(nullptr), 0u);
  EXPECT_EQ(family.stream_at(nullptr, 0, &info), VANTOREL_CONTAINER_INVALID_ARGUMENT);
  EXPECT_EQ(family.stream_at(handle, 0, nullptr), VANTOREL_CONTAINER_INVALID_ARGUMENT);
  // No stream yet: index 0 equals the count.
  EXPECT_EQ(family.stream_count(handle), 0u);
  EXPECT_EQ(family.stream_at(handle, 0, &info), VANTOREL_CONTAINER_INVALID_ARGUMENT);
  family.close(nullptr);
}

// What every family answers once a fault has poisoned `handle`: the mark
// before the data (NULL data with a length included), NULL outputs still
// reported first, and no streams.
template <typename Handle>
void expect_poisoned_answers(const DemuxerFamily<Handle>& family, Handle* handle) {
  vantorel_packet packet{};
  vantorel_stream_info info{};
  bool ready = false;
  const uint8_t byte = 0;
  EXPECT_EQ(family.poll_packet(handle, &packet, &ready), VANTOREL_CONTAINER_POISONED);
  EXPECT_EQ(family.push_bytes(handle, &byte, 1), VANTOREL_CONTAINER_POISONED);
  EXPECT_EQ(family.push_bytes(handle, nullptr, 5), VANTOREL_CONTAINER_POISONED);
  EXPECT_EQ(family.poll_packet(handle, nullptr, &ready), VANTOREL_CONTAINER_INVALID_ARGUMENT);
  if (family.finish != nullptr) {
    vantorel_packet* flushed = nullptr;
    std::size_t count = 0;
    EXPECT_EQ(family.finish(handle, &flushed, &count), VANTOREL_CONTAINER_POISONED);
    EXPECT_EQ(family.finish(handle, nullptr, &count), VANTOREL_CONTAINER_INVALID_ARGUMENT);
  }
  EXPECT_EQ(family.stream_at(handle, 0, &info), VANTOREL_CONTAINER_POISONED);
  EXPECT_EQ(family.stream_count(handle), 0u);
}

// A poll with nothing ready clears the flag and leaves the record as it was.
template <typename Handle>
void expect_nothing_ready(const DemuxerFamily<Handle>& family, Handle* handle) {
  vantorel_packet packet;
  std::memset(&packet, 0x5C, sizeof packet);
  bool ready = true;
  ASSERT_EQ(family.poll_packet(handle, &packet, &ready), VANTOREL_CONTAINER_OK);
  EXPECT_FALSE(ready);
  EXPECT_EQ(packet.pts, 0x5C5C5C5C5C5C5C5C);  // untouched
}

// The polled packets and then the finished ones, grouped by track in the
// order they came.
inline std::map<uint32_t, std::vector<CopiedPacket>> packets_by_track(const DemuxedInput& run) {
  std::map<uint32_t, std::vector<CopiedPacket>> by_track;
  for (const auto& p : run.packets) by_track[p.track_id].push_back(p);
  for (const auto& p : run.finished) by_track[p.track_id].push_back(p);
  return by_track;
}

}  // namespace vantorel::test
