// TsWriter: the transport packets of one program. It keeps the program's
// streams and the continuity counters, and turns a PAT with its PMT, or one
// access unit, into whole 188-byte packets appended to the caller's buffer.
// No PCR, no null packets and no other table are ever written.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "common/malloc_buffer.h"
#include "container/ts/ts_constants.h"

namespace vantorel {

// The PIDs a stream or the PMT may use. 0x0000 to 0x000F carry the PAT and
// the other fixed tables, 0x1FFF is the null PID that readers drop.
inline constexpr uint16_t kTsFirstStreamPid = 0x0010;
inline constexpr uint16_t kTsLastStreamPid = 0x1FFE;

// Every PMT is written in one packet: 184 payload bytes less the
// pointer_field hold a 12-byte section head, 5 bytes per stream and the CRC.
inline constexpr std::size_t kTsPmtFixedSize = 12 + kTsCrcSize;
inline constexpr std::size_t kTsPmtStreamSize = 5;
inline constexpr std::size_t kTsMaxStreams =
    (kTsMaxPayload - 1 - kTsPmtFixedSize) / kTsPmtStreamSize;

// Why TsWriter::create refused a PID: TsError kind InvalidPid carries the PID
// in `first` and one of these in `second`.
enum class TsPidRefusal : uint32_t {
  OutOfRange = 0,  // a fixed-table PID (below 0x0010), the null PID, or above it
  Duplicate = 1,   // a stream PID given twice
  PmtPid = 2,      // a stream on the PMT's own PID
  PmtFull = 3,     // the first stream beyond what one PMT packet holds
};

struct TsProgramStream {
  uint16_t pid = 0;
  TsStreamKind kind = TsStreamKind::H264;
};

// A PES header: 14 bytes with a PTS, 19 with a PTS and a DTS.
struct TsPesHeader {
  std::array<uint8_t, 19> bytes{};
  std::size_t size = 0;

  std::span<const uint8_t> span() const { return {bytes.data(), size}; }
};

// The 4-bit prefixes of the PES timestamp fields.
inline constexpr uint8_t kTsPtsOnlyPrefix = 2;
inline constexpr uint8_t kTsPtsWithDtsPrefix = 3;
inline constexpr uint8_t kTsDtsPrefix = 1;

class TsWriter {
 public:
  // Error InvalidPid (see TsPidRefusal) for a PMT or stream PID outside
  // 0x0010 ... 0x1FFE, a stream PID used twice or equal to the PMT PID, and
  // for more streams than one PMT packet lists.
  static std::expected<TsWriter, TsError> create(uint16_t program_number, uint16_t pmt_pid,
                                                 std::span<const TsProgramStream> streams);

  // Appends one PAT packet on PID 0 and one PMT packet on the PMT PID.
  void write_pat_pmt(MallocBuffer& out);

  // Appends the packets of one PES on `pid`. Error UnknownPid (nothing
  // written, counters unchanged) when no stream has the PID.
  std::expected<void, TsError> write_access_unit(uint16_t pid, std::span<const uint8_t> payload,
                                                 uint64_t pts, std::optional<uint64_t> dts,
                                                 bool random_access, MallocBuffer& out);

  std::size_t stream_count() const { return stream_count_; }

  // ---- Builders, each appending to `out` or writing into fixed storage.

  // The 9-byte PAT body: one program entry.
  static void build_pat(uint16_t program_number, uint16_t pmt_pid, MallocBuffer& out);
  // The PMT body: no PCR PID, no descriptors, one entry per stream.
  static void build_pmt(uint16_t program_number, std::span<const TsProgramStream> streams,
                        MallocBuffer& out);
  // table_id, section_length, `body` and the CRC-32. A body whose
  // section_length would not fit the PSI limit of 1021 is a fault.
  static void build_psi_section(uint8_t table_id, std::span<const uint8_t> body, MallocBuffer& out);
  static TsPesHeader build_pes_header(TsStreamKind kind, std::size_t payload_length, uint64_t pts,
                                      std::optional<uint64_t> dts);
  // Five bytes at `out`: the low 33 bits of `value` behind a 4-bit prefix.
  static void write_pes_timestamp(uint8_t prefix, uint64_t value, uint8_t* out);
  // Cuts `head` followed by `body` into packets on `pid`, starting with
  // continuity counter `counter` and advancing it; only the first packet
  // has payload_unit_start and, when asked, the random_access_indicator.
  static void packetize(uint16_t pid, uint8_t& counter, bool random_access,
                        std::span<const uint8_t> head, std::span<const uint8_t> body,
                        MallocBuffer& out);

 private:
  struct Entry {
    uint16_t pid = 0;
    TsStreamKind kind = TsStreamKind::H264;
    uint8_t counter = 0;
  };

  TsWriter(uint16_t program_number, uint16_t pmt_pid, std::span<const TsProgramStream> streams);

  Entry* find(uint16_t pid);
  void write_section(uint16_t pid, uint8_t& counter, uint8_t table_id,
                     std::span<const uint8_t> body, MallocBuffer& out);

  std::array<Entry, kTsMaxStreams> entries_{};
  std::size_t stream_count_ = 0;
  uint16_t program_number_ = 0;
  uint16_t pmt_pid_ = 0;
  uint8_t pat_counter_ = 0;
  uint8_t pmt_counter_ = 0;
};

}  // namespace vantorel
