// A packet handed out by the library, copied into a value a test can keep
// and compare; the library's record is freed at once.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "support/ffmpeg.h"
#include "vantorel/container.h"

namespace vantorel::test {

struct CopiedPacket {
  std::uint32_t track_id = 0;
  std::int64_t pts = 0;
  std::int64_t dts = 0;
  std::int64_t duration = 0;
  std::uint8_t keyframe = 0;
  std::uint8_t discard = 0;
  std::vector<std::uint8_t> data;

  bool operator==(const CopiedPacket&) const = default;
};

// Copies `record`, which stays the caller's to release.
inline CopiedPacket copy_packet(const vantorel_packet& record) {
  CopiedPacket out{record.track_id, record.pts,      record.dts,
                   record.duration, record.keyframe, record.discard,
                   {}};
  if (record.size != 0) out.data.assign(record.data, record.data + record.size);
  return out;
}

// Copies `record` and releases it with vantorel_packet_free.
inline CopiedPacket take_packet(vantorel_packet& record) {
  CopiedPacket out = copy_packet(record);
  vantorel_packet_free(&record);
  return out;
}

inline std::ostream& operator<<(std::ostream& os, const CopiedPacket& p) {
  return os << "{track " << p.track_id << " pts " << p.pts << " dts " << p.dts << " duration "
            << p.duration << " key " << int{p.keyframe} << " discard " << int{p.discard} << " "
            << p.data.size() << " bytes md5 " << md5_hex(p.data) << "}";
}

}  // namespace vantorel::test
