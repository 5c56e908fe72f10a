// Fuzz target for the FLV demuxer (and, on what it finds, the FLV muxer),
// driven only through their C functions.
//
// Every input is demuxed twice: once pushed whole, and once split into
// chunks whose sizes come from a generator seeded by the input's last bytes.
// Both runs must hand out the same packets and streams, and those must be
// what a plain reading of the input's tags says: the demuxer never
// resynchronises, so its packets are the media tags of the input in order.
// Finally the packets are written back with the muxer and read again, which
// must give the same packets.
#include <vantorel/container.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "demux_harness.h"
#include "fuzz_records.h"
#include "fuzz_require.h"

namespace {

using vantorel_fuzz::PacketRecord;
using vantorel_fuzz::StreamRecord;

constexpr vantorel_fuzz::DemuxerCalls<vantorel_flv_demuxer> kFlvDemuxer{
    vantorel_flv_demuxer_create,       vantorel_flv_demuxer_close,
    vantorel_flv_demuxer_push_bytes,   vantorel_flv_demuxer_poll_packet,
    vantorel_flv_demuxer_stream_count, vantorel_flv_demuxer_stream_at};

uint32_t be24(const uint8_t* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }

// What a straightforward reading of the tags says the packets are.
std::vector<PacketRecord> expected_packets(std::span<const uint8_t> in) {
  std::vector<PacketRecord> out;
  if (in.size() < 9 || in[0] != 'F' || in[1] != 'L' || in[2] != 'V') return out;
  const uint64_t data_offset = uint64_t(in[5]) << 24 | be24(in.data() + 6);
  if (data_offset > (uint64_t{1} << 20)) return out;
  uint64_t at = data_offset + 4;
  while (at + 11 <= in.size()) {
    const uint8_t* tag = in.data() + at;
    if (tag[0] != 8 && tag[0] != 9 && tag[0] != 18) break;
    const uint64_t size = be24(tag + 1);
    if (at + 15 + size > in.size()) break;
    const uint8_t* body = tag + 11;
    const int64_t timestamp = int64_t(uint32_t(tag[7]) << 24 | be24(tag + 4));
    auto add = [&](uint32_t track, size_t offset, int64_t pts, bool key) {
      const size_t length = size - offset;
      out.push_back({track, pts, timestamp, 0, uint8_t(key), 0, length,
                     length == 0 ? 0 : vantorel_fuzz::fnv1a(body + offset, length)});
    };
    if (tag[0] == 8 && size >= 2 && (body[0] >> 4) == 10 && body[1] == 1)
      add(1, 2, timestamp, true);
    if (tag[0] == 8 && size >= 1 && (body[0] >> 4) == 2) add(1, 1, timestamp, true);
    if (tag[0] == 9 && size >= 5 && (body[0] & 0x0F) == 7 && body[1] == 1) {
      int32_t cts = int32_t(be24(body + 2));
      if (cts >= (1 << 23)) cts -= 1 << 24;
      add(0, 5, timestamp + cts, (body[0] >> 4) == 1);
    }
    at += 15 + size;
  }
  return out;
}

struct Outcome {
  std::vector<PacketRecord> packets;
  std::vector<StreamRecord> streams;
};

// One pass through a fresh demuxer in the given chunks, checking the poll
// convention and that streams only ever grow.
class DemuxRun {
 public:
  DemuxRun() : demuxer_(kFlvDemuxer) {}

  void push(std::span<const uint8_t> chunk) {
    FUZZ_REQUIRE(demuxer_.push(chunk) == VANTOREL_CONTAINER_OK);
    FUZZ_REQUIRE(demuxer_.drain([this](const vantorel_packet& packet) { accept(packet); }) ==
                 VANTOREL_CONTAINER_OK);
    check_streams();
  }

  Outcome outcome() const { return {packets_, streams_}; }

 private:
  void accept(const vantorel_packet& packet) {
    FUZZ_REQUIRE((packet.data == nullptr) == (packet.size == 0));
    packets_.push_back(vantorel_fuzz::packet_record(packet));
    // The packet's stream exists by the time the packet is handed out.
    check_streams();
    const uint32_t track = packet.track_id;
    FUZZ_REQUIRE(std::any_of(streams_.begin(), streams_.end(),
                             [track](const StreamRecord& s) { return s.track_id == track; }));
  }

  void check_streams() {
    const size_t count = demuxer_.stream_count();
    FUZZ_REQUIRE(count <= 2 && count >= streams_.size());
    demuxer_.require_no_stream_at(count);
    for (size_t i = 0; i < count; ++i) {
      vantorel_stream_info info;
      std::memset(&info, 0, sizeof info);
      FUZZ_REQUIRE(demuxer_.stream_at(i, &info) == VANTOREL_CONTAINER_OK);
      StreamRecord record = vantorel_fuzz::stream_record(info);
      vantorel_stream_info_free(&info);
      FUZZ_REQUIRE(record.time_base_num == 1 && record.time_base_den == 1000);
      FUZZ_REQUIRE(record.width == 0 && record.height == 0);
      FUZZ_REQUIRE(record.sample_rate == 0 && record.channels == 0);
      if (record.track_id == 0) {
        FUZZ_REQUIRE(record.is_video == 1 && record.codec == VANTOREL_CODEC_H264);
      } else {
        FUZZ_REQUIRE(record.track_id == 1 && record.is_video == 0);
        FUZZ_REQUIRE(record.codec == VANTOREL_CODEC_AAC || record.codec == VANTOREL_CODEC_MP3);
      }
      if (i < streams_.size()) {
        FUZZ_REQUIRE(record == streams_[i]);  // a stream never changes
      } else {
        streams_.push_back(std::move(record));
      }
    }
    if (streams_.size() == 2) FUZZ_REQUIRE(streams_[0].track_id != streams_[1].track_id);
  }

  vantorel_fuzz::DemuxerHandle<vantorel_flv_demuxer> demuxer_;
  std::vector<PacketRecord> packets_;
  std::vector<StreamRecord> streams_;
};

// Writes one packet back and appends the tags handed out.
void mux_packet(vantorel_flv_muxer* muxer, const PacketRecord& record,
                std::span<const uint8_t> payload, std::vector<uint8_t>& out) {
  vantorel_packet packet{};
  packet.track_id = record.track_id;
  packet.pts = record.pts;
  packet.dts = record.dts;
  packet.keyframe = record.keyframe;
  packet.data = payload.empty() ? nullptr : const_cast<uint8_t*>(payload.data());
  packet.size = payload.size();
  uint8_t* data = nullptr;
  size_t length = 0;
  FUZZ_REQUIRE(vantorel_flv_muxer_push_packet(muxer, &packet, &data, &length) ==
               VANTOREL_CONTAINER_OK);
  FUZZ_REQUIRE(length >= 15 + payload.size());
  out.insert(out.end(), data, data + length);
  vantorel_buffer_free(data, length);
}

// The payloads of the expected packets, located again in the input.
std::vector<std::span<const uint8_t>> payloads(std::span<const uint8_t> in) {
  std::vector<std::span<const uint8_t>> out;
  const uint64_t data_offset = uint64_t(in[5]) << 24 | be24(in.data() + 6);
  for (uint64_t at = data_offset + 4; at + 11 <= in.size();) {
    const uint8_t* tag = in.data() + at;
    const uint64_t size = be24(tag + 1);
    if ((tag[0] != 8 && tag[0] != 9 && tag[0] != 18) || at + 15 + size > in.size()) break;
    const auto body = in.subspan(at + 11, size);
    if (tag[0] == 8 && size >= 2 && (body[0] >> 4) == 10 && body[1] == 1)
      out.push_back(body.subspan(2));
    if (tag[0] == 8 && size >= 1 && (body[0] >> 4) == 2) out.push_back(body.subspan(1));
    if (tag[0] == 9 && size >= 5 && (body[0] & 0x0F) == 7 && body[1] == 1)
      out.push_back(body.subspan(5));
    at += 15 + size;
  }
  return out;
}

// Muxes what the demuxer found and demuxes the result again: the packets
// must come back unchanged, and each stream with its configuration.
void check_round_trip(std::span<const uint8_t> input, const Outcome& found) {
  if (found.packets.empty()) return;
  vantorel_flv_muxer* muxer = vantorel_flv_muxer_create();
  FUZZ_REQUIRE(muxer != nullptr);
  std::vector<uint8_t> file;
  uint8_t* data = nullptr;
  size_t length = 0;
  FUZZ_REQUIRE(vantorel_flv_muxer_write_header(muxer, true, true, &data, &length) ==
               VANTOREL_CONTAINER_OK);
  FUZZ_REQUIRE(length == 13);
  file.insert(file.end(), data, data + length);
  vantorel_buffer_free(data, length);
  for (const StreamRecord& s : found.streams) {
    vantorel_track_config config{};
    config.codec = s.codec;
    config.codec_config = s.codec_private.empty() ? nullptr : s.codec_private.data();
    config.codec_config_size = s.codec_private.size();
    const auto status = s.is_video ? vantorel_flv_muxer_add_video_track(muxer, &config)
                                   : vantorel_flv_muxer_add_audio_track(muxer, &config);
    FUZZ_REQUIRE(status == VANTOREL_CONTAINER_OK);
  }
  const auto bodies = payloads(input);
  FUZZ_REQUIRE(bodies.size() == found.packets.size());
  for (size_t i = 0; i < bodies.size(); ++i) mux_packet(muxer, found.packets[i], bodies[i], file);
  vantorel_flv_muxer_close(muxer);

  DemuxRun again;
  again.push(file);
  const Outcome back = again.outcome();
  FUZZ_REQUIRE(back.packets == found.packets);
  for (const StreamRecord& s : back.streams) {
    const auto same = std::find_if(found.streams.begin(), found.streams.end(),
                                   [&](const StreamRecord& f) { return f.track_id == s.track_id; });
    FUZZ_REQUIRE(same != found.streams.end());
    FUZZ_REQUIRE(s == *same);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);

  DemuxRun whole;
  whole.push(input);
  const Outcome expected = whole.outcome();
  FUZZ_REQUIRE(expected.packets == expected_packets(input));

  DemuxRun chunked;
  vantorel_fuzz::Generator generator(vantorel_fuzz::tail_seed(input));
  vantorel_fuzz::push_in_chunks(input, generator,
                                [&](std::span<const uint8_t> chunk) { chunked.push(chunk); });
  const Outcome got = chunked.outcome();
  FUZZ_REQUIRE(got.packets == expected.packets);
  FUZZ_REQUIRE(got.streams == expected.streams);

  check_round_trip(input, expected);
  return 0;
}
