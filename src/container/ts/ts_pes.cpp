/*
 * Reads a PES header's timestamps and locates its payload, refusing bytes too short for the header
 * they declare.
 */
#include "container/ts/ts_pes.h"

#include <cstddef>

namespace vantorel {
namespace {

constexpr uint8_t kPtsOnly = 2;
constexpr uint8_t kPtsAndDts = 3;

}  // namespace

uint64_t read_pes_timestamp(const uint8_t* field) {
  // Joins 3 + 8 + 7 + 8 + 7 = 33 bits, dropping the low bit of bytes 0, 2 and 4.
  return uint64_t((field[0] >> 1) & 0x07) << 30 | uint64_t(field[1]) << 22 |
         uint64_t(field[2] >> 1) << 15 | uint64_t(field[3]) << 7 | uint64_t(field[4] >> 1);
}

std::expected<PesPacket, TsError> parse_pes(const SharedBytes& pes, uint16_t pid,
                                            bool random_access) {
  const std::span<const uint8_t> b = pes.span();
  const auto bad = std::unexpected(TsError{TsErrorKind::BadPesStartCode});
  if (b.size() <= 8 || b[0] != 0x00 || b[1] != 0x00 || b[2] != 0x01) return bad;

  // PTS_DTS_flags are the top two bits of byte 7; the value 1 is read as no timestamps.
  const uint8_t flags = b[7] >> 6;
  const std::size_t header_size = kPesFixedHeader + b[8];
  const std::size_t needed = flags == kPtsAndDts ? kPesFixedHeader + 2 * kPesTimestampSize
                             : flags == kPtsOnly ? kPesFixedHeader + kPesTimestampSize
                                                 : kPesFixedHeader;
  // Example: flags 2 with PES_header_data_length 5 needs 14 bytes, and the payload starts at
  // offset 14.
  if (b.size() < needed || b.size() < header_size) return bad;

  PesPacket out;
  out.pid = pid;
  out.random_access = random_access;
  if (flags == kPtsOnly || flags == kPtsAndDts) out.pts = read_pes_timestamp(&b[kPesFixedHeader]);
  if (flags == kPtsAndDts) {
    out.has_dts = true;
    out.dts = read_pes_timestamp(&b[kPesFixedHeader + kPesTimestampSize]);
  }
  out.payload = pes.slice(header_size, b.size() - header_size);
  return out;
}

}  // namespace vantorel
