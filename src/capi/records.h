// The copies by which records cross the C boundary. Every allocation handed
// to a caller is a malloc block that holds its length (large ones come from
// the hand-out block cache, see common/block_cache.h, and go back to it
// through the release functions); an empty run is handed out as NULL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "common/malloc_buffer.h"
#include "common/packet.h"
#include "common/stream_info.h"
#include "vantorel/container.h"

namespace vantorel::capi {

// A malloc'd copy of `bytes.size()` bytes; NULL for an empty run.
uint8_t* malloc_copy(std::span<const uint8_t> bytes);

// The caller's (data, length) as a span; data may be NULL only when length
// is 0 (checked by the caller beforehand).
inline std::span<const uint8_t> caller_bytes(const uint8_t* data, std::size_t length) {
  if (length == 0) return {};
  return {data, length};
}

// What every packet record of the C interface takes from a packet: the
// payload copied into a fresh allocation, the times and flags; then the
// internal payload is released.
template <class Record>
void packet_fields_out(Packet&& packet, Record& out) {
  out.data = malloc_copy(packet.payload.span());
  out.size = packet.payload.size();
  out.pts = packet.pts;
  out.dts = packet.dts;
  out.duration = packet.duration;
  out.keyframe = packet.keyframe ? 1 : 0;
  out.discard = packet.discard ? 1 : 0;
  packet.payload = SharedBytes();
}

// Packet copy-out: the payload is copied into a fresh allocation, the fields
// are copied, then the internal packet is released.
void packet_copy_out(Packet&& packet, vantorel_packet& out);

// Packet copy-in: nothing when data is NULL with a nonzero size; otherwise a
// packet that owns a copy of the payload.
std::optional<Packet> packet_copy_in(const vantorel_packet& in);

// Packet borrow-in: the same packet, but its payload views the caller's
// bytes instead of copying them. Only for a callee that copies whatever it
// keeps of the payload before it returns, since the view ends with the call.
std::optional<Packet> packet_borrow_in(const vantorel_packet& in);

// Stream copy-out: codec private bytes copied; the fields of the other
// stream kind written as 0.
void stream_copy_out(const StreamInfo& info, vantorel_stream_info& out);

// Track config copy-in: nothing when the configuration bytes are NULL with
// a nonzero size; otherwise an audio or video description, by `kind`. A
// codec value outside the numbering becomes Codec::Unknown.
std::optional<StreamInfo> track_config_copy_in(const vantorel_track_config& in, StreamKind kind);

// Buffer hand-out: a run released by a MallocBuffer goes to the caller as
// it is, without a copy.
inline void buffer_hand_out(OwnedRun run, uint8_t** data, std::size_t* length) {
  *data = run.data;
  *length = run.size;
}

}  // namespace vantorel::capi
