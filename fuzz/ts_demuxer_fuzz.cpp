// Fuzz target for the MPEG-TS demuxer, driven only through its C functions.
//
// Every input is demuxed twice: once pushed whole, and once split into chunks
// whose sizes come from a generator seeded by the input's last bytes (the
// whole input is still pushed, so seed files stay plain transport streams).
// Both runs must hand out the same packets, polled and then from finish, and
// the same streams. Every packet must belong to a stream the demuxer lists,
// carry 33-bit times, and finish must give at most one packet per stream.
// After finish the handle must keep working.
#include <vantorel/container.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <span>
#include <vector>

#include "demux_harness.h"
#include "fuzz_records.h"
#include "fuzz_require.h"

namespace {

using vantorel_fuzz::PacketRecord;
using vantorel_fuzz::StreamRecord;

constexpr vantorel_fuzz::DemuxerCalls<vantorel_ts_demuxer> kTsDemuxer{
    vantorel_ts_demuxer_create,       vantorel_ts_demuxer_close,
    vantorel_ts_demuxer_push_bytes,   vantorel_ts_demuxer_poll_packet,
    vantorel_ts_demuxer_stream_count, vantorel_ts_demuxer_stream_at};

constexpr int64_t kTimestampLimit = int64_t{1} << 33;
// What one PES may hold: the unbounded cap, 16 MiB.
constexpr size_t kMaxPayload = size_t{16} << 20;

struct Outcome {
  std::vector<PacketRecord> polled;
  std::vector<PacketRecord> finished;
  std::vector<StreamRecord> streams;

  bool operator==(const Outcome&) const = default;
};

class DemuxRun {
 public:
  DemuxRun() : demuxer_(kTsDemuxer) {}

  void push(std::span<const uint8_t> chunk) {
    FUZZ_REQUIRE(demuxer_.push(chunk) == VANTOREL_CONTAINER_OK);
    FUZZ_REQUIRE(demuxer_.drain([this](const vantorel_packet& packet) { accept(packet); }) ==
                 VANTOREL_CONTAINER_OK);
  }

  // Finishes, checks what finish hands out, and returns the whole outcome.
  Outcome finish() {
    vantorel_packet* packets = nullptr;
    size_t count = 0;
    FUZZ_REQUIRE(vantorel_ts_demuxer_finish(demuxer_.get(), &packets, &count) ==
                 VANTOREL_CONTAINER_OK);
    FUZZ_REQUIRE((packets == nullptr) == (count == 0));
    read_streams();
    FUZZ_REQUIRE(count <= outcome_.streams.size());
    std::set<uint32_t> pids;
    for (size_t i = 0; i < count; ++i) {
      check_packet(packets[i]);
      FUZZ_REQUIRE(pids.insert(packets[i].track_id).second);
      outcome_.finished.push_back(vantorel_fuzz::packet_record(packets[i]));
    }
    vantorel_ts_demuxer_finish_free(packets, count);

    // Nothing is pending any more.
    FUZZ_REQUIRE(vantorel_ts_demuxer_finish(demuxer_.get(), &packets, &count) ==
                 VANTOREL_CONTAINER_OK);
    FUZZ_REQUIRE(packets == nullptr && count == 0);
    return outcome_;
  }

 private:
  void accept(const vantorel_packet& packet) {
    read_streams();
    check_packet(packet);
    outcome_.polled.push_back(vantorel_fuzz::packet_record(packet));
  }

  void check_packet(const vantorel_packet& packet) const {
    FUZZ_REQUIRE(packet.pts >= 0 && packet.pts < kTimestampLimit);
    FUZZ_REQUIRE(packet.dts >= 0 && packet.dts < kTimestampLimit);
    FUZZ_REQUIRE(packet.duration == 0);
    FUZZ_REQUIRE(packet.keyframe <= 1 && packet.discard == 0);
    FUZZ_REQUIRE((packet.data == nullptr) == (packet.size == 0));
    FUZZ_REQUIRE(packet.size <= kMaxPayload);
    const bool listed =
        std::any_of(outcome_.streams.begin(), outcome_.streams.end(),
                    [&](const StreamRecord& s) { return s.track_id == packet.track_id; });
    FUZZ_REQUIRE(listed);
  }

  // The stream list as it is now; PIDs are distinct and 13 bits.
  void read_streams() {
    outcome_.streams.clear();
    const size_t count = demuxer_.stream_count();
    std::set<uint32_t> pids;
    for (size_t i = 0; i < count; ++i) {
      vantorel_stream_info info;
      std::memset(&info, 0, sizeof info);
      FUZZ_REQUIRE(demuxer_.stream_at(i, &info) == VANTOREL_CONTAINER_OK);
      FUZZ_REQUIRE(info.track_id <= 0x1FFF);
      FUZZ_REQUIRE(pids.insert(info.track_id).second);
      FUZZ_REQUIRE(info.time_base_num == 1 && info.time_base_den == 90000);
      FUZZ_REQUIRE(info.codec_private == nullptr && info.codec_private_size == 0);
      const bool video = info.codec == VANTOREL_CODEC_H264 || info.codec == VANTOREL_CODEC_HEVC;
      const bool audio = info.codec == VANTOREL_CODEC_AAC || info.codec == VANTOREL_CODEC_MP3;
      FUZZ_REQUIRE(video || audio);
      FUZZ_REQUIRE(info.is_video == (video ? 1 : 0));
      outcome_.streams.push_back(vantorel_fuzz::stream_record(info));
    }
    demuxer_.require_no_stream_at(count);
  }

  vantorel_fuzz::DemuxerHandle<vantorel_ts_demuxer> demuxer_;
  Outcome outcome_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);

  DemuxRun whole;
  whole.push(input);
  const Outcome expected = whole.finish();

  DemuxRun chunked;
  vantorel_fuzz::Generator generator(vantorel_fuzz::tail_seed(input));
  vantorel_fuzz::push_in_chunks(input, generator,
                                [&](std::span<const uint8_t> chunk) { chunked.push(chunk); });
  FUZZ_REQUIRE(chunked.finish() == expected);

  // The handle goes on after finish: the same bytes again are read as a
  // continuation of the stream, and nothing may break.
  whole.push(input);
  whole.finish();
  return 0;
}
