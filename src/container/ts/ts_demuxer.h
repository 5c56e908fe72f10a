// TsDemuxer: the PES packets of an MPEG-2 transport stream become packets of
// the streams its PMT announces (H.264, HEVC, AAC in ADTS, MPEG audio; other
// stream types are left out). Times are in 1/90000 s and track ids are PIDs.
// The last PES of every PID comes out of finish, since a PES is only known to
// be whole once the next one on its PID starts.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/packet.h"
#include "common/stream_info.h"
#include "container/ts/ts_reader.h"

namespace vantorel {

class TsDemuxer {
 public:
  // Nothing is stored once the demuxer has stopped.
  void push_bytes(std::span<const uint8_t> bytes);

  // The next packet, or nothing while no PES is whole and after the reader
  // met its first error (the demuxer is stopped from then on).
  std::optional<Packet> poll_packet();

  // Every packet left: those not polled yet, then one per pending PES (the
  // last of its PID), in stream order. The demuxer stays running, or stops
  // if an error was waiting behind the packets not polled yet, as a poll
  // would.
  std::vector<Packet> finish();

  // One stream per entry of the latest PMT the packets have reached.
  std::span<const StreamInfo> streams() const { return streams_; }

  bool stopped() const { return stopped_; }
  const TsReader& reader() const { return reader_; }

 private:
  friend struct TsDemuxerTestAccess;

  // Rebuilds the stream descriptions when the reader's list differs from the
  // one they were made from.
  void sync_streams();
  // The packet a PES becomes; nothing when no stream has its PID.
  std::optional<Packet> to_packet(PesPacket&& pes) const;

  TsReader reader_;
  std::vector<TsStreamEntry> described_;  // what streams_ was made from
  std::vector<StreamInfo> streams_;
  bool stopped_ = false;
};

}  // namespace vantorel
