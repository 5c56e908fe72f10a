/*
 * Locates a PSI section by its pointer field and checks its table_id, length and CRC. It then
 * reads the PAT's first PMT PID and the PMT's stream list from the checked bytes. The readers
 * index fixed offsets and rely on the check to guarantee at least 12 bytes before the CRC.
 */
#include "container/ts/ts_psi.h"

#include <algorithm>
#include <cstddef>

#include "common/byte_reader.h"
#include "common/crc32.h"

namespace vantorel {
namespace {

// table_id and the two bytes that hold section_length.
constexpr std::size_t kSectionLead = 3;
// table_id up to last_section_number, then the first two bytes a PAT or PMT
// reads (its first program entry's PID, or program_info_length), all before
// the CRC.
constexpr std::size_t kMinSection = 12;
constexpr std::size_t kPmtEntryHead = 5;

std::unexpected<TsError> malformed() { return std::unexpected(TsError{TsErrorKind::CrcMismatch}); }

// A 13-bit PID and a 12-bit length, each taken from two big-endian bytes with the upper flag bits
// masked off.
uint16_t pid_at(const uint8_t* p) { return uint16_t((p[0] & 0x1F) << 8 | p[1]); }
std::size_t length12_at(const uint8_t* p) { return std::size_t(p[0] & 0x0F) << 8 | p[1]; }

}  // namespace

std::expected<std::span<const uint8_t>, TsError> check_psi_section(std::span<const uint8_t> section,
                                                                   uint8_t table_id) {
  if (section.size() < kSectionLead) return malformed();
  if (section[0] != table_id) {
    return std::unexpected(TsError{TsErrorKind::UnexpectedTableId, table_id, section[0]});
  }
  const std::size_t section_length = length12_at(&section[1]);
  const std::size_t total = kSectionLead + section_length;
  // Example: section_length 13 gives a total of 16, the shortest accepted: 12 bytes plus the CRC.
  if (section_length == 0 || total > section.size() || total < kMinSection + kTsCrcSize) {
    return malformed();
  }

  const std::size_t crc_at = total - kTsCrcSize;
  const uint32_t stored = load_be32(&section[crc_at]);
  const uint32_t computed = crc32_mpeg_ts(section.first(crc_at));
  if (stored != computed)
    return std::unexpected(TsError{TsErrorKind::CrcMismatch, stored, computed});
  return section.first(crc_at);
}

std::expected<std::span<const uint8_t>, TsError> section_in_payload(
    std::span<const uint8_t> payload, uint8_t table_id) {
  if (payload.empty()) return malformed();
  // Skips the pointer_field byte and the bytes it counts; with a pointer of 0 the section starts
  // at offset 1.
  const std::size_t start = std::size_t{1} + payload[0];
  if (start + kSectionLead > payload.size()) return malformed();
  return check_psi_section(payload.subspan(start), table_id);
}

// Bytes 10 and 11 are the PID of the first program entry, whatever its program_number.
uint16_t pat_first_pmt_pid(std::span<const uint8_t> pat) { return pid_at(&pat[10]); }

void pmt_streams(std::span<const uint8_t> pmt, std::vector<TsStreamEntry>& out) {
  out.clear();
  // The stream loop follows PCR_PID and program_info_length, which end at byte 12.
  const std::size_t loop_start = kMinSection + length12_at(&pmt[10]);
  if (loop_start >= pmt.size()) return;
  ByteReader loop(pmt.subspan(loop_start));
  while (loop.remaining() >= kPmtEntryHead) {
    const uint8_t* entry = loop.rest().data();
    loop.skip(kPmtEntryHead);
    // The loop stops at descriptors that run past the section. The CRC was cut off before, so it
    // is never read as an entry.
    if (!loop.skip(length12_at(&entry[3]))) return;
    const auto kind = ts_stream_kind(entry[0]);
    const uint16_t pid = pid_at(&entry[1]);
    const auto same_pid = [pid](const TsStreamEntry& e) { return e.pid == pid; };
    if (kind && std::ranges::none_of(out, same_pid)) out.push_back({pid, *kind});
  }
}

}  // namespace vantorel
