// Reads what ffmpeg's trace_headers bitstream filter prints for a video
// stream: every header syntax element of H.264, HEVC, VP9 and AV1, with its
// bit position. The field oracle for our own header parsers and for the
// parameter buffers our decoders send.
#ifndef VANTOREL_TESTS_SUPPORT_TRACE_HEADERS_H
#define VANTOREL_TESTS_SUPPORT_TRACE_HEADERS_H

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::test {

// One syntax element: "<position> <name> <bits> = <value>".
struct TracedField {
  std::string name;       // as printed, e.g. "frame_num" or "ref_frame_idx[0]"
  uint64_t position = 0;  // bit position in the unit (H.264/HEVC: the NAL header's first bit is 0)
  std::size_t bit_count = 0;
  int64_t value = 0;
};

// One titled block of fields: one header ("Sequence Parameter Set", "Slice
// Header", "Frame Header", ...) or a part of one that trace_headers titles on
// its own (an SEI message, "User Data Unregistered").
struct TracedSection {
  std::string title;
  std::vector<TracedField> fields;

  // The `nth` field of that name, if any.
  const TracedField* find(std::string_view name, std::size_t nth = 0) const;
  std::optional<int64_t> get(std::string_view name, std::size_t nth = 0) const;
  // The value of the first field of that name; std::out_of_range naming the
  // field and the section when there is none.
  int64_t at(std::string_view name) const;
  // The bit just after the last field printed: for an H.264 slice header the
  // start of the slice data, counted from the NAL header's first bit in the
  // RBSP (emulation prevention bytes not counted).
  uint64_t end_position() const;
};

// What trace_headers printed for one packet (or for the codec configuration).
struct TracedPacket {
  bool extradata = false;  // the codec configuration block before the packets
  std::string summary;     // "Packet: 1438 bytes, key frame, ..." (empty for extradata)
  std::size_t size = 0;    // bytes, from the summary
  bool key_frame = false;
  std::vector<TracedSection> sections;

  // The sections of that title, in order.
  std::vector<const TracedSection*> with_title(std::string_view title) const;
};

// Runs `ffmpeg -i input -map 0:v:0 -c copy -bsf:v trace_headers -f null -`
// and parses its report: the extradata block first when ffmpeg prints one,
// then one entry per packet in stream order. `input_options` go before -i
// (for example {"-f", "h264"}).
std::expected<std::vector<TracedPacket>, std::string> trace_headers(
    const std::filesystem::path& input, std::span<const std::string> input_options = {});

// Every section of that title across the packets, in order (extradata
// included).
std::vector<const TracedSection*> traced_sections(const std::vector<TracedPacket>& packets,
                                                  std::string_view title);

}  // namespace vantorel::test

#endif  // VANTOREL_TESTS_SUPPORT_TRACE_HEADERS_H
