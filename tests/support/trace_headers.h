// What ffmpeg's trace_headers bitstream filter prints for every header of a
// video stream (H.264, HEVC, VP9, AV1): the independent reading of syntax
// elements that header parsers and decoder parameter buffers are checked
// against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::test {

struct TracedField {
  std::size_t bit = 0;  // position in the unit, header bytes included
  std::string name;     // as printed, e.g. "delta_poc_s0_minus1[0]"
  int64_t value = 0;
};

// One header as trace_headers titles it ("Sequence Parameter Set", "Slice
// Segment Header", "Frame", "Frame Header", "OBU header", ...).
struct TracedSection {
  std::string title;
  std::vector<TracedField> fields;

  // The first field of that name, or nothing.
  std::optional<int64_t> find(std::string_view name) const;
  const TracedField* field(std::string_view name) const;
  // Bit position just after the last field (where the next header or the
  // payload begins, counted like the fields' positions).
  std::size_t end_bit() const;
};

struct TracedPacket {
  bool extradata = false;  // the codec configuration, traced before the packets
  std::size_t size = 0;
  std::vector<TracedSection> sections;

  // The sections of that title, in order.
  std::vector<const TracedSection*> all(std::string_view title) const;
  const TracedSection* first(std::string_view title) const;
};

// Runs `ffmpeg -i input -c copy -bsf:v trace_headers -f null -` and returns
// the traced headers, one entry per packet (and one for extradata, first,
// when there is any).
std::expected<std::vector<TracedPacket>, std::string> trace_headers(
    const std::filesystem::path& input);

}  // namespace vantorel::test
