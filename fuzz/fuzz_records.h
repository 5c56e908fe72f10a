// What the fuzz targets share: the payload hash, the chunk-size generator and
// the records packets and stream descriptions are compared as.
#ifndef VANTOREL_FUZZ_FUZZ_RECORDS_H_
#define VANTOREL_FUZZ_FUZZ_RECORDS_H_

#include <vantorel/container.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vantorel_fuzz {

// FNV-1a over a payload; packets are compared by hash, not by their bytes.
inline uint64_t fnv1a(const uint8_t* data, size_t size) {
  uint64_t hash = 0xCBF29CE484222325u;
  for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 0x100000001B3u;
  return hash;
}

// One step of splitmix64: advances `state` and returns the next value.
inline uint64_t splitmix64_next(uint64_t& state) {
  state += 0x9E3779B97F4A7C15u;
  uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

// How often, out of 16, Generator::chunk limits a chunk to 9 bytes (picks
// below `tiny`), to 64 (below `small`), to 2048 (below `medium`), and leaves
// it any part of the rest (the others).
struct ChunkMix {
  uint64_t tiny = 5;
  uint64_t small = 10;
  uint64_t medium = 14;
};

// Chunk sizes from a splitmix64 generator: most chunks are short, so headers
// get cut at every position and empty pushes happen too; now and then one
// takes any part of the rest, up to all of it.
class Generator {
 public:
  explicit Generator(uint64_t seed, ChunkMix mix = {}) : state_(seed), mix_(mix) {}

  uint64_t next() { return splitmix64_next(state_); }

  size_t chunk(size_t remaining) {
    const uint64_t random = next();
    const uint64_t pick = random % 16;
    const size_t limit = pick < mix_.tiny     ? 9
                         : pick < mix_.small  ? 64
                         : pick < mix_.medium ? 2048
                                              : remaining;
    return std::min<size_t>(remaining, (random >> 8) % (limit + 1));
  }

 private:
  uint64_t state_;
  ChunkMix mix_;
};

// A packet as the runs compare it: its layout and a hash of its payload.
struct PacketRecord {
  uint32_t track_id;
  int64_t pts;
  int64_t dts;
  int64_t duration;
  uint8_t keyframe;
  uint8_t discard;
  size_t size;
  uint64_t hash;

  bool operator==(const PacketRecord&) const = default;

  // Equal but for the discard flag and the payload.
  bool same_layout(const PacketRecord& other) const {
    return track_id == other.track_id && pts == other.pts && dts == other.dts &&
           duration == other.duration && keyframe == other.keyframe && size == other.size;
  }
};

inline PacketRecord packet_record(const vantorel_packet& packet) {
  return PacketRecord{
      .track_id = packet.track_id,
      .pts = packet.pts,
      .dts = packet.dts,
      .duration = packet.duration,
      .keyframe = packet.keyframe,
      .discard = packet.discard,
      .size = packet.size,
      .hash = packet.size == 0 ? 0 : fnv1a(packet.data, packet.size),
  };
}

// A stream description as the runs compare it, codec private copied out.
struct StreamRecord {
  uint32_t track_id;
  vantorel_codec codec;
  uint64_t time_base_num;
  uint32_t time_base_den;
  uint8_t is_video;
  uint32_t width;
  uint32_t height;
  uint32_t sample_rate;
  uint16_t channels;
  std::vector<uint8_t> codec_private;

  bool operator==(const StreamRecord&) const = default;
};

inline StreamRecord stream_record(const vantorel_stream_info& info) {
  return StreamRecord{
      .track_id = info.track_id,
      .codec = info.codec,
      .time_base_num = info.time_base_num,
      .time_base_den = info.time_base_den,
      .is_video = info.is_video,
      .width = info.width,
      .height = info.height,
      .sample_rate = info.sample_rate,
      .channels = info.channels,
      .codec_private =
          std::vector<uint8_t>(info.codec_private, info.codec_private + info.codec_private_size),
  };
}

}  // namespace vantorel_fuzz

#endif  // VANTOREL_FUZZ_FUZZ_RECORDS_H_
