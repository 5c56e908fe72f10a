/*
 * Turns the reader's whole PES packets into packets and keeps a list of stream descriptions in
 * step with the reader's latest PMT streams. Each poll refreshes that list before converting, so a
 * PES is judged against the streams known at that point. A PES whose PID has no stream is dropped
 * and polling goes on. The first reader error stops the demuxer.
 */
#include "container/ts/ts_demuxer.h"

#include <algorithm>
#include <utility>

#include "common/fault.h"

namespace vantorel {
namespace {

constexpr TimeBase kTsTimeBase{1, 90000};

StreamInfo describe(const TsStreamEntry& entry) {
  switch (entry.kind) {
    case TsStreamKind::H264:
      return StreamInfo::video(Codec::H264, entry.pid, kTsTimeBase, 0, 0);
    case TsStreamKind::Hevc:
      return StreamInfo::video(Codec::Hevc, entry.pid, kTsTimeBase, 0, 0);
    case TsStreamKind::AacAdts:
      return StreamInfo::audio(Codec::Aac, entry.pid, kTsTimeBase, 0, 0);
    case TsStreamKind::MpegAudio:
      return StreamInfo::audio(Codec::Mp3, entry.pid, kTsTimeBase, 0, 0);
  }
  raise_fault("unknown TS stream kind");
}

}  // namespace

void TsDemuxer::push_bytes(std::span<const uint8_t> bytes) {
  if (!stopped_) reader_.push_bytes(bytes);
}

std::optional<Packet> TsDemuxer::poll_packet() {
  while (!stopped_) {
    auto pes = reader_.poll_pes();
    // The list is refreshed before the PES is converted, and also when there is no PES or an
    // error, so streams() reflects every PMT read so far.
    sync_streams();
    if (!pes) {
      stopped_ = true;
      return std::nullopt;
    }
    if (!*pes) return std::nullopt;
    if (auto packet = to_packet(std::move(**pes))) return packet;
  }
  return std::nullopt;
}

std::vector<Packet> TsDemuxer::finish() {
  // Whole PES packets not polled yet come first, so that nothing is handed
  // out of order or with a stream list it does not belong to.
  std::vector<Packet> out;
  while (auto packet = poll_packet()) out.push_back(std::move(*packet));
  // The list is refreshed here too, because a demuxer that has already stopped skips the poll loop
  // and its refresh.
  sync_streams();
  for (PesPacket& pes : reader_.finish()) {
    if (auto packet = to_packet(std::move(pes))) out.push_back(std::move(*packet));
  }
  return out;
}

void TsDemuxer::sync_streams() {
  const std::span<const TsStreamEntry> entries = reader_.streams();
  if (std::ranges::equal(entries, described_)) return;
  described_.assign(entries.begin(), entries.end());
  streams_.clear();
  for (const TsStreamEntry& entry : entries) streams_.push_back(describe(entry));
}

std::optional<Packet> TsDemuxer::to_packet(PesPacket&& pes) const {
  const bool described =
      std::ranges::any_of(streams_, [&](const StreamInfo& s) { return s.track_id == pes.pid; });
  if (!described) return std::nullopt;
  Packet packet;
  packet.payload = std::move(pes.payload);
  packet.pts = static_cast<int64_t>(pes.pts);
  // A PES without a DTS decodes at its PTS; both 33-bit values fit an int64_t.
  packet.dts = static_cast<int64_t>(pes.has_dts ? pes.dts : pes.pts);
  packet.track_id = pes.pid;
  packet.keyframe = pes.random_access;
  return packet;
}

}  // namespace vantorel
