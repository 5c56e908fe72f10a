/*
 * Validates a program's PIDs in create, then keeps one Entry per stream with its own continuity
 * counter, beside separate counters for the PAT and the PMT. write_pat_pmt builds each table body,
 * wraps it in a PSI section with pointer_field and CRC-32, and hands it to packetize.
 * write_access_unit builds a PES header with PTS and optional DTS and packetizes that header
 * followed by the payload. packetize is the one place where bytes are cut into 188-byte packets: a
 * random-access PES reserves room in its first packet, and the last packet is padded with
 * adaptation-field stuffing.
 */
#include "container/ts/ts_writer.h"

#include <algorithm>
#include <cstring>

#include "common/byte_writer.h"
#include "common/checked_math.h"
#include "common/crc32.h"
#include "common/fault.h"

namespace vantorel {
namespace {

// section_length is 12 bits, and a PSI section may not make it exceed 1021.
constexpr std::size_t kMaxSectionLength = 1021;
// An adaptation field that carries only its length and the flags byte.
constexpr std::size_t kFlagsOnlyAdaptation = 2;
constexpr uint8_t kRandomAccessFlag = 0x40;
constexpr uint8_t kVideoStreamId = 0xE0;
constexpr uint8_t kAudioStreamId = 0xC0;
constexpr uint64_t kMaxPesPacketLength = 0xFFFF;

// Both ends are included: 0x0010 and 0x1FFE pass, 0x000F and 0x1FFF do not.
bool is_stream_pid(uint16_t pid) { return pid >= kTsFirstStreamPid && pid <= kTsLastStreamPid; }

TsError refused(uint16_t pid, TsPidRefusal why) {
  return TsError{TsErrorKind::InvalidPid, pid, static_cast<uint32_t>(why)};
}

// The first problem found is returned. The stream at index kTsMaxStreams is refused as PmtFull
// before its own range is checked. For streams {0x100, 0x100}, the second one is refused as
// Duplicate with PID 0x100.
std::optional<TsError> check_streams(uint16_t pmt_pid, std::span<const TsProgramStream> streams) {
  if (!is_stream_pid(pmt_pid)) return refused(pmt_pid, TsPidRefusal::OutOfRange);
  for (std::size_t i = 0; i < streams.size(); ++i) {
    const uint16_t pid = streams[i].pid;
    if (i == kTsMaxStreams) return refused(pid, TsPidRefusal::PmtFull);
    if (!is_stream_pid(pid)) return refused(pid, TsPidRefusal::OutOfRange);
    if (pid == pmt_pid) return refused(pid, TsPidRefusal::PmtPid);
    const auto earlier = streams.first(i);
    if (std::ranges::any_of(earlier, [pid](const TsProgramStream& s) { return s.pid == pid; })) {
      return refused(pid, TsPidRefusal::Duplicate);
    }
  }
  return std::nullopt;
}

// 13 bits of PID behind the 3 reserved bits, as PAT and PMT entries carry it.
void put_reserved_pid(ByteWriter& w, uint16_t pid) { w.be16(uint16_t(0xE000 | (pid & 0x1FFF))); }

// The bytes of a PES: its header, then its payload, taken in order.
class TwoPartCursor {
 public:
  // Only views are held, so both spans must outlive the cursor.
  TwoPartCursor(std::span<const uint8_t> head, std::span<const uint8_t> body)
      : head_(head), body_(body) {}

  // Head bytes are used first. With a 14-byte head and n = 184, 14 bytes come from the head and
  // 170 from the body; later calls read only the body. The caller must not ask for more than
  // remains in both parts.
  void copy_to(uint8_t* out, std::size_t n) {
    const std::size_t from_head = std::min(n, head_.size());
    if (from_head != 0) std::memcpy(out, head_.data(), from_head);
    head_ = head_.subspan(from_head);
    const std::size_t from_body = n - from_head;
    if (from_body != 0) std::memcpy(out + from_head, body_.data(), from_body);
    body_ = body_.subspan(from_body);
  }

 private:
  std::span<const uint8_t> head_;
  std::span<const uint8_t> body_;
};

// How many packets carry `total` bytes when the first one gives up
// `first_reserved` bytes to its adaptation field.
uint64_t packet_count(uint64_t total, uint64_t first_reserved) {
  // With total 414 and first_reserved 2, first_room is 182 and rest is 232: 1 + 1 + 1 gives 3
  // packets. A total of 0 still counts one packet, matching packetize's do-while loop.
  const uint64_t first_room = kTsMaxPayload - first_reserved;
  if (total <= first_room) return 1;
  const uint64_t rest = total - first_room;
  return 1 + rest / kTsMaxPayload + (rest % kTsMaxPayload != 0 ? 1 : 0);
}

// Writes an adaptation field of `size` bytes at `p`: a lone length byte when
// `size` is 1, otherwise length, flags and stuffing.
void write_adaptation(uint8_t* p, std::size_t size, uint8_t flags) {
  // adaptation_field_length does not count itself. Size 1 therefore gives a length of 0, the only
  // way to pad exactly one byte.
  p[0] = uint8_t(size - 1);
  if (size == 1) return;
  p[1] = flags;
  std::memset(p + 2, 0xFF, size - 2);
}

}  // namespace

std::expected<TsWriter, TsError> TsWriter::create(uint16_t program_number, uint16_t pmt_pid,
                                                  std::span<const TsProgramStream> streams) {
  // Checking before construction lets the constructor's bound hold for every TsWriter that create
  // returns.
  if (auto error = check_streams(pmt_pid, streams)) return std::unexpected(*error);
  return TsWriter(program_number, pmt_pid, streams);
}

TsWriter::TsWriter(uint16_t program_number, uint16_t pmt_pid,
                   std::span<const TsProgramStream> streams)
    : stream_count_(streams.size()), program_number_(program_number), pmt_pid_(pmt_pid) {
  ensure(streams.size() <= kTsMaxStreams, "more streams than one PMT holds");
  for (std::size_t i = 0; i < streams.size(); ++i) {
    entries_[i] = Entry{streams[i].pid, streams[i].kind, 0};
  }
}

// The PAT is appended before the PMT. The body buffer is reused and cleared in between.
void TsWriter::write_pat_pmt(MallocBuffer& out) {
  MallocBuffer body;
  build_pat(program_number_, pmt_pid_, body);
  write_section(kTsPatPid, pat_counter_, kTsPatTableId, body.span(), out);

  // Entries are copied back into TsProgramStream form because build_pmt takes that span, not
  // Entry.
  std::array<TsProgramStream, kTsMaxStreams> streams{};
  for (std::size_t i = 0; i < stream_count_; ++i) {
    streams[i] = TsProgramStream{entries_[i].pid, entries_[i].kind};
  }
  body.clear();
  build_pmt(program_number_, std::span(streams).first(stream_count_), body);
  write_section(pmt_pid_, pmt_counter_, kTsPmtTableId, body.span(), out);
}

void TsWriter::write_section(uint16_t pid, uint8_t& counter, uint8_t table_id,
                             std::span<const uint8_t> body, MallocBuffer& out) {
  MallocBuffer section;
  section.append_byte(0x00);  // pointer_field: the section starts right after it
  build_psi_section(table_id, body, section);
  // A section never sets random access. Given kTsMaxStreams, each PMT fits one packet, so one
  // packet is written per table.
  packetize(pid, counter, false, section.span(), {}, out);
}

std::expected<void, TsError> TsWriter::write_access_unit(uint16_t pid,
                                                         std::span<const uint8_t> payload,
                                                         uint64_t pts, std::optional<uint64_t> dts,
                                                         bool random_access, MallocBuffer& out) {
  Entry* entry = find(pid);
  // The lookup fails before any header is built or any counter advances.
  if (entry == nullptr) return std::unexpected(TsError{TsErrorKind::UnknownPid, pid});
  const TsPesHeader header = build_pes_header(entry->kind, payload.size(), pts, dts);
  // The entry's counter is taken by reference, so this stream's next PES continues from where this
  // one stopped.
  packetize(pid, entry->counter, random_access, header.span(), payload, out);
  return {};
}

TsWriter::Entry* TsWriter::find(uint16_t pid) {
  const auto used = std::span(entries_).first(stream_count_);
  // Only the first stream_count_ entries are searched, so unused zeroed slots never match.
  const auto found = std::ranges::find(used, pid, &Entry::pid);
  return found == used.end() ? nullptr : &*found;
}

void TsWriter::build_pat(uint16_t program_number, uint16_t pmt_pid, MallocBuffer& out) {
  ByteWriter w(out);
  w.be16(0x0001);  // transport_stream_id
  w.u8(0xC1);      // reserved bits, version 0, current_next_indicator 1
  w.u8(0x00);      // section_number
  w.u8(0x00);      // last_section_number
  w.be16(program_number);
  put_reserved_pid(w, pmt_pid);
}

void TsWriter::build_pmt(uint16_t program_number, std::span<const TsProgramStream> streams,
                         MallocBuffer& out) {
  ByteWriter w(out);
  w.be16(program_number);
  w.u8(0xC1);                       // reserved bits, version 0, current_next_indicator 1
  w.u8(0x00);                       // section_number
  w.u8(0x00);                       // last_section_number
  put_reserved_pid(w, kTsNullPid);  // PCR_PID: no PCR is carried
  w.be16(0xF000);                   // program_info_length 0
  for (const TsProgramStream& stream : streams) {
    w.u8(ts_stream_type(stream.kind));
    put_reserved_pid(w, stream.pid);
    w.be16(0xF000);  // ES_info_length 0
  }
}

void TsWriter::build_psi_section(uint8_t table_id, std::span<const uint8_t> body,
                                 MallocBuffer& out) {
  // section_length counts the body and the CRC, but not table_id or the length field. For the
  // 9-byte PAT body it is 13.
  const uint64_t section_length = uint64_t{body.size()} + kTsCrcSize;
  ensure(section_length <= kMaxSectionLength, "PSI section longer than section_length allows");
  const std::size_t start = out.size();
  ByteWriter w(out);
  w.u8(table_id);
  // section_syntax_indicator 1, '0', reserved bits, then 12 bits of length.
  w.be16(uint16_t(0xB000 | section_length));
  w.bytes(body);
  // The CRC covers the bytes appended since start: table_id, the length field and the body.
  w.be32(crc32_mpeg_ts(out.span().subspan(start)));
}

TsPesHeader TsWriter::build_pes_header(TsStreamKind kind, std::size_t payload_length, uint64_t pts,
                                       std::optional<uint64_t> dts) {
  // H264 and Hevc get stream_id 0xE0; every other kind gets 0xC0.
  const bool video = kind == TsStreamKind::H264 || kind == TsStreamKind::Hevc;
  const std::size_t data_length = dts ? 2 * kPesTimestampSize : kPesTimestampSize;
  // PES_packet_length counts from the flags bytes on; 0 (unbounded) when
  // that does not fit 16 bits.
  const uint64_t counted = uint64_t{payload_length} + 3 + data_length;
  // The check subtracts instead of adding. With a PTS only (data_length 5), a payload of up to
  // 65527 bytes fits, giving 65535; 65528 bytes writes 0.
  const bool fits = uint64_t{payload_length} <= kMaxPesPacketLength - 3 - data_length;

  TsPesHeader header;
  uint8_t* p = header.bytes.data();
  p[0] = 0x00;
  p[1] = 0x00;
  p[2] = 0x01;
  p[3] = video ? kVideoStreamId : kAudioStreamId;
  store_be16(p + 4, fits ? uint16_t(counted) : uint16_t{0});
  p[6] = 0x80;                  // marker bits '10', no scrambling, no flags
  // 0xC0 says PTS and DTS follow, 0x80 says PTS only.
  p[7] = dts ? 0xC0 : 0x80;     // PTS_DTS_flags
  p[8] = uint8_t(data_length);  // PES_header_data_length
  write_pes_timestamp(dts ? kTsPtsWithDtsPrefix : kTsPtsOnlyPrefix, pts, p + kPesFixedHeader);
  if (dts) write_pes_timestamp(kTsDtsPrefix, *dts, p + kPesFixedHeader + kPesTimestampSize);
  header.size = kPesFixedHeader + data_length;
  return header;
}

void TsWriter::write_pes_timestamp(uint8_t prefix, uint64_t value, uint8_t* out) {
  // Bits 32..30 sit in bits 3..1 of the first byte. The following bytes hold bits 29..22, 21..15,
  // 14..7 and 6..0, and bit 0 of bytes 0, 2 and 4 is the marker bit 1.
  out[0] = uint8_t((prefix << 4) | ((value >> 29) & 0x0E) | 1);
  out[1] = uint8_t(value >> 22);
  out[2] = uint8_t((value >> 14) | 1);
  out[3] = uint8_t(value >> 7);
  out[4] = uint8_t((value << 1) | 1);
}

void TsWriter::packetize(uint16_t pid, uint8_t& counter, bool random_access,
                         std::span<const uint8_t> head, std::span<const uint8_t> body,
                         MallocBuffer& out) {
  const auto total = checked_add<uint64_t>(head.size(), body.size());
  ensure(total.has_value(), "PES larger than 64 bits can count");
  // A random-access PES gives up 2 bytes of its first packet to an adaptation field that carries
  // only the flags byte.
  const std::size_t first_reserved = random_access ? kFlagsOnlyAdaptation : 0;
  const auto bytes = checked_mul<uint64_t>(packet_count(*total, first_reserved), kTsPacketSize);
  ensure(bytes && *bytes <= SIZE_MAX, "transport packets would not fit in memory");
  // The output space for every packet is reserved once, before the loop grows the buffer packet by
  // packet.
  out.reserve_more(static_cast<std::size_t>(*bytes));

  TwoPartCursor data(head, body);
  uint64_t remaining = *total;
  bool first = true;
  // The do-while writes at least one packet, even for empty data.
  do {
    const std::size_t reserved = first ? first_reserved : 0;
    const std::size_t n =
        static_cast<std::size_t>(std::min<uint64_t>(kTsMaxPayload - reserved, remaining));
    // The last packet's adaptation field takes up whatever its data leaves empty. With 48 bytes
    // left this is 136 bytes. With 183 left it is 1, a lone length byte. A random-access PES that
    // fits one packet has n ≤ 182, so its field keeps the flags byte.
    const std::size_t adaptation = n == remaining ? kTsMaxPayload - n : reserved;

    uint8_t* p = out.grow(kTsPacketSize);
    p[0] = kTsSyncByte;
    p[1] = uint8_t((first ? 0x40 : 0x00) | ((pid >> 8) & 0x1F));
    p[2] = uint8_t(pid);
    // 0x30 means adaptation field and payload, 0x10 means payload only; the low 4 bits carry the
    // continuity counter.
    p[3] = uint8_t((adaptation > 0 ? 0x30 : 0x10) | (counter & 0x0F));
    if (adaptation > 0) {
      // Only the first packet may carry the random-access flag. A padded last packet that is not
      // also the first writes flags 0.
      write_adaptation(p + kTsHeaderSize, adaptation,
                       first && random_access ? kRandomAccessFlag : 0x00);
    }
    data.copy_to(p + kTsHeaderSize + adaptation, n);
    remaining -= n;
    // The counter wraps from 15 back to 0.
    counter = uint8_t((counter + 1) & 0x0F);
    first = false;
  } while (remaining > 0);
}

}  // namespace vantorel
