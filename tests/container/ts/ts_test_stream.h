// Builders for small transport streams in tests: PSI sections with a correct
// CRC, PES packets, and their packetisation into 188-byte transport packets.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/crc32.h"
#include "container/ts/ts_constants.h"

namespace vantorel::test {

using TsBytes = std::vector<uint8_t>;

inline void append(TsBytes& out, std::span<const uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

struct TsPacketOptions {
  bool unit_start = false;
  bool random_access = false;
  uint8_t continuity = 0;
  // An adaptation field even when the payload fills the packet (its length
  // byte is then 0); set also when stuffing or random access needs one.
  bool adaptation_field = false;
  // Write this adaptation_field_length byte as it is (no stuffing); for
  // malformed lengths.
  std::optional<uint8_t> raw_adaptation_length;
  bool payload_present = true;
};

// One transport packet carrying `payload` (at most 184 bytes, fewer when an
// adaptation field is needed); the room left is filled with stuffing.
inline TsBytes ts_packet(uint16_t pid, std::span<const uint8_t> payload, TsPacketOptions o = {}) {
  TsBytes p(kTsPacketSize, 0xFF);
  p[0] = kTsSyncByte;
  p[1] = uint8_t((o.unit_start ? 0x40 : 0) | (pid >> 8 & 0x1F));
  p[2] = uint8_t(pid & 0xFF);
  if (o.raw_adaptation_length) {
    p[3] = uint8_t(0x20 | (o.payload_present ? 0x10 : 0) | (o.continuity & 0x0F));
    p[4] = *o.raw_adaptation_length;
    p[5] = o.random_access ? 0x40 : 0x00;
    const std::size_t start = std::min<std::size_t>(5 + *o.raw_adaptation_length, 188);
    std::copy_n(payload.begin(), std::min(payload.size(), 188 - start), p.begin() + start);
    return p;
  }
  const std::size_t room = kTsMaxPayload;
  const bool needs_field =
      o.adaptation_field || o.random_access || payload.size() < room || !o.payload_present;
  std::size_t start = 4;
  if (needs_field) {
    // The length byte, and a flags byte when random access is to be set.
    const std::size_t min_field = o.random_access ? 2 : 1;
    const std::size_t data = o.payload_present ? std::min(payload.size(), room - min_field) : 0;
    const std::size_t field_length = room - 1 - data;  // bytes after the length byte
    p[4] = uint8_t(field_length);
    if (field_length > 0) p[5] = o.random_access ? 0x40 : 0x00;
    start = 5 + field_length;
  }
  p[3] = uint8_t((needs_field ? 0x20 : 0) | (o.payload_present ? 0x10 : 0) | (o.continuity & 0x0F));
  if (o.payload_present) {
    std::copy_n(payload.begin(), std::min(payload.size(), 188 - start), p.begin() + start);
  }
  return p;
}

// A PSI section: table_id, section_length, `body`, CRC-32.
inline TsBytes psi_section(uint8_t table_id, std::span<const uint8_t> body) {
  const std::size_t length = body.size() + kTsCrcSize;
  TsBytes s{table_id, uint8_t(0xB0 | (length >> 8 & 0x0F)), uint8_t(length & 0xFF)};
  append(s, body);
  const uint32_t crc = crc32_mpeg_ts(s);
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(uint8_t(crc >> shift));
  return s;
}

// The payload of a packet that starts `section` right after a pointer_field.
inline TsBytes with_pointer_field(std::span<const uint8_t> section, uint8_t pointer = 0) {
  TsBytes out{pointer};
  out.insert(out.end(), pointer, 0xAA);
  append(out, section);
  return out;
}

inline TsBytes pat_section(uint16_t pmt_pid, uint16_t program_number = 1) {
  const TsBytes body{0x00,
                     0x01,
                     0xC1,
                     0x00,
                     0x00,
                     uint8_t(program_number >> 8),
                     uint8_t(program_number),
                     uint8_t(0xE0 | pmt_pid >> 8),
                     uint8_t(pmt_pid)};
  return psi_section(kTsPatTableId, body);
}

struct PmtEntry {
  uint8_t stream_type;
  uint16_t pid;
  TsBytes descriptors = {};
};

inline TsBytes pmt_body(std::span<const PmtEntry> entries, TsBytes program_info = {}) {
  TsBytes body{0x00,
               0x01,
               0xC1,
               0x00,
               0x00,
               0xE1,
               0x00,
               uint8_t(0xF0 | program_info.size() >> 8),
               uint8_t(program_info.size())};
  append(body, program_info);
  for (const PmtEntry& e : entries) {
    const std::size_t n = e.descriptors.size();
    const TsBytes head{e.stream_type, uint8_t(0xE0 | e.pid >> 8), uint8_t(e.pid),
                       uint8_t(0xF0 | n >> 8), uint8_t(n)};
    append(body, head);
    append(body, e.descriptors);
  }
  return body;
}

inline TsBytes pmt_section(std::span<const PmtEntry> entries) {
  return psi_section(kTsPmtTableId, pmt_body(entries));
}

inline TsBytes pat_packet(uint16_t pmt_pid, uint16_t program_number = 1) {
  return ts_packet(kTsPatPid, with_pointer_field(pat_section(pmt_pid, program_number)),
                   {.unit_start = true});
}

inline TsBytes pmt_packet(uint16_t pmt_pid, std::span<const PmtEntry> entries) {
  return ts_packet(pmt_pid, with_pointer_field(pmt_section(entries)), {.unit_start = true});
}

inline void put_timestamp(TsBytes& out, uint8_t prefix, uint64_t t) {
  out.push_back(uint8_t(prefix << 4 | (t >> 29 & 0x0E) | 1));
  out.push_back(uint8_t(t >> 22));
  out.push_back(uint8_t((t >> 14 & 0xFE) | 1));
  out.push_back(uint8_t(t >> 7));
  out.push_back(uint8_t((t << 1 & 0xFE) | 1));
}

struct PesOptions {
  std::optional<uint64_t> pts;
  std::optional<uint64_t> dts;  // written only with a pts
  uint8_t stream_id = 0xE0;
  bool state_length = false;  // PES_packet_length set, else 0
  uint8_t extra_header = 0;   // stuffing bytes inside the PES header
};

inline TsBytes pes_bytes(const TsBytes& payload, PesOptions o = {}) {
  TsBytes h{0x00, 0x00, 0x01, o.stream_id, 0x00, 0x00, 0x80};
  const uint8_t flags = o.pts ? (o.dts ? 0xC0 : 0x80) : 0x00;
  h.push_back(flags);
  const std::size_t times = o.pts ? (o.dts ? 10 : 5) : 0;
  h.push_back(uint8_t(times + o.extra_header));
  if (o.pts) put_timestamp(h, o.dts ? 3 : 2, *o.pts);
  if (o.pts && o.dts) put_timestamp(h, 1, *o.dts);
  h.insert(h.end(), o.extra_header, 0xFF);
  append(h, payload);
  if (o.state_length) {
    const std::size_t length = h.size() - 6;
    h[4] = uint8_t(length >> 8);
    h[5] = uint8_t(length);
  }
  return h;
}

// The transport packets of one PES on `pid`, the first with
// payload_unit_start (and the random access flag), the last padded.
inline TsBytes pes_packets(uint16_t pid, std::span<const uint8_t> pes, bool random_access = false,
                           uint8_t first_continuity = 0) {
  TsBytes out;
  std::size_t at = 0;
  uint8_t cc = first_continuity;
  bool first = true;
  do {
    const std::size_t room = (first && random_access) ? kTsMaxPayload - 2 : kTsMaxPayload;
    const std::size_t n = std::min(room, pes.size() - at);
    append(out,
           ts_packet(
               pid, pes.subspan(at, n),
               {.unit_start = first, .random_access = first && random_access, .continuity = cc++}));
    at += n;
    first = false;
  } while (at < pes.size());
  return out;
}

inline TsBytes concat(std::initializer_list<TsBytes> parts) {
  TsBytes out;
  for (const TsBytes& piece : parts) append(out, piece);
  return out;
}

}  // namespace vantorel::test
