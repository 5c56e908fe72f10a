// PSI tables: the PAT and PMT sections the reader follows.
// A section must fit in the transport packet that starts it.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "container/ts/ts_constants.h"

namespace vantorel {

// One elementary stream the PMT announces.
struct TsStreamEntry {
  uint16_t pid = 0;
  TsStreamKind kind = TsStreamKind::H264;

  friend bool operator==(const TsStreamEntry&, const TsStreamEntry&) = default;
};

// Checks the section that starts at `section` (table_id first, running to
// the end of the packet's payload): its table_id, its length against the
// bytes there and its CRC. Returns the section without its CRC, at least 12
// bytes long (a shorter one cannot hold what a PAT or PMT must say and is
// malformed). Malformed sections are reported as a CRC mismatch.
std::expected<std::span<const uint8_t>, TsError> check_psi_section(std::span<const uint8_t> section,
                                                                   uint8_t table_id);

// The section that a payload_unit_start packet's payload carries, located by
// the pointer_field and checked as above.
std::expected<std::span<const uint8_t>, TsError> section_in_payload(
    std::span<const uint8_t> payload, uint8_t table_id);

// The PMT PID of the first program of a checked PAT section.
uint16_t pat_first_pmt_pid(std::span<const uint8_t> pat);

// The streams a checked PMT section lists, in order, into `out`. Entries
// whose stream_type is not read are left out, as are repeats of a PID
// already listed. The loop stops at an entry whose descriptors run past the
// end of the section.
void pmt_streams(std::span<const uint8_t> pmt, std::vector<TsStreamEntry>& out);

}  // namespace vantorel
