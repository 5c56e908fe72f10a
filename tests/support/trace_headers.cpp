/*
 * Runs ffmpeg with the trace_headers bitstream filter on the first video stream and turns its
 * stderr report into packets, sections and fields. Each line is cut down to the text after the
 * filter's prefix. An "Extradata" or "Packet: " line opens a new packet, a field line joins the
 * newest section of the newest packet, and any other line opens a new section titled by its text.
 * The lookups on TracedSection and TracedPacket return pointers into these vectors, so the
 * pointers stay valid only while the packets vector is left unchanged.
 */
#include "support/trace_headers.h"

#include <cctype>
#include <charconv>
#include <sstream>
#include <stdexcept>

#include "support/ffmpeg.h"

namespace vantorel::test {
namespace {

// Only the fixed start is matched: the address after "@ " differs between runs, so trace_text
// looks for the "] " that closes it.
constexpr std::string_view kPrefix = "[trace_headers @ ";

std::string_view trim(std::string_view text) {
  // The cast to unsigned char is needed because std::isspace is undefined for negative char values
  // other than EOF.
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

template <typename T>
bool parse_number(std::string_view text, T& out) {
  // The parse succeeds only when from_chars consumes the whole text: "12x", an empty text and a
  // value out of T's range all fail. A leading '-' is accepted only for signed T, so a negative
  // position never parses.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// "<position> <name> <bits> = <value>"; nothing when the line is not a field.
std::optional<TracedField> parse_field(std::string_view line) {
  // The value is taken after the last " = ". For "  120  frame_num  0001 = 1" the value is 1 and
  // `before` is "120  frame_num  0001".
  const std::size_t equals = line.rfind(" = ");
  if (equals == std::string_view::npos) return std::nullopt;
  TracedField field;
  if (!parse_number(trim(line.substr(equals + 3)), field.value)) return std::nullopt;
  const std::string_view before = trim(line.substr(0, equals));
  const std::size_t first_space = before.find_first_of(" \t");
  const std::size_t last_space = before.find_last_of(" \t");
  if (first_space == std::string_view::npos) return std::nullopt;
  if (!parse_number(before.substr(0, first_space), field.position)) return std::nullopt;
  const std::string_view bits = before.substr(last_space + 1);
  // The last token counts as bits only when it is a separate token made of 0s and 1s. In the
  // example above, "0001" gives bit_count 4 and the name "frame_num". "300 tile_cols_log2 = 0" has
  // a single space, so the name is "tile_cols_log2" and bit_count stays 0.
  if (first_space == last_space || bits.find_first_not_of("01") != std::string_view::npos) {
    // A value derived from others ("tile_cols_log2 = 0" in VP9, "obu_size"
    // in AV1) is printed without bits.
    field.name = std::string(trim(before.substr(first_space)));
  } else {
    field.bit_count = bits.size();
    field.name = std::string(trim(before.substr(first_space, last_space - first_space)));
  }
  // A line with no name is not a field, so the caller turns it into a section title instead.
  if (field.name.empty()) return std::nullopt;
  return field;
}

// The text after the "[trace_headers @ 0x...] " prefix, if the line has one.
std::optional<std::string_view> trace_text(std::string_view line) {
  const std::size_t at = line.find(kPrefix);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t close = line.find("] ", at);
  if (close == std::string_view::npos) return std::nullopt;
  // The 2 skips the "] " itself.
  return line.substr(close + 2);
}

void read_summary(std::string_view text, TracedPacket& packet) {
  packet.summary = std::string(text);
  // The caller has already checked the "Packet: " start. For "Packet: 1438 bytes, key frame" the
  // first token is 1438. When there is no space, npos takes the whole rest. If the token does not
  // parse, size stays 0, because the result of parse_number is ignored.
  std::string_view rest = text.substr(std::string_view("Packet: ").size());
  const std::size_t space = rest.find(' ');
  parse_number(rest.substr(0, space), packet.size);
  packet.key_frame = text.find("key frame") != std::string_view::npos;
}

}  // namespace

const TracedField* TracedSection::find(std::string_view name, std::size_t nth) const {
  for (const TracedField& field : fields) {
    // nth counts down only on fields whose name matches, and it is compared before the decrement.
    // With nth 1, the first match takes it to 0 and the second match is returned.
    if (field.name == name && nth-- == 0) return &field;
  }
  return nullptr;
}

std::optional<int64_t> TracedSection::get(std::string_view name, std::size_t nth) const {
  const TracedField* field = find(name, nth);
  if (field == nullptr) return std::nullopt;
  return field->value;
}

// Always the first match. A missing field throws, where get() returns nullopt instead.
int64_t TracedSection::at(std::string_view name) const {
  const TracedField* field = find(name);
  if (field == nullptr) {
    throw std::out_of_range("no field " + std::string(name) + " in " + title);
  }
  return field->value;
}

uint64_t TracedSection::end_position() const {
  if (fields.empty()) return 0;
  // A last field at position 300 with 1 bit gives 301. A last field printed without bits adds
  // nothing, and an empty section gives 0.
  return fields.back().position + fields.back().bit_count;
}

std::vector<const TracedSection*> TracedPacket::with_title(std::string_view title) const {
  std::vector<const TracedSection*> out;
  for (const TracedSection& section : sections) {
    if (section.title == title) out.push_back(&section);
  }
  return out;
}

std::vector<const TracedSection*> traced_sections(const std::vector<TracedPacket>& packets,
                                                  std::string_view title) {
  std::vector<const TracedSection*> out;
  for (const TracedPacket& packet : packets) {
    for (const TracedSection* section : packet.with_title(title)) out.push_back(section);
  }
  return out;
}

std::expected<std::vector<TracedPacket>, std::string> trace_headers(
    const std::filesystem::path& input, std::span<const std::string> input_options) {
  // -hide_banner and -nostats keep the banner and progress lines out of the stderr text parsed
  // below.
  std::vector<std::string> args{"-hide_banner", "-nostdin", "-nostats", "-v", "info"};
  args.insert(args.end(), input_options.begin(), input_options.end());
  // -c copy passes the packets through unchanged and -f null discards the output, so only the
  // filter's stderr report matters.
  args.insert(args.end(), {"-i", input.string(), "-map", "0:v:0", "-c", "copy", "-bsf:v",
                           "trace_headers", "-f", "null", "-"});
  auto ran = run_tool("ffmpeg", args);
  if (!ran) return std::unexpected(ran.error());
  if (ran->exit_code != 0) {
    // The stderr text goes into the error, so a failed run shows ffmpeg's own complaint.
    return std::unexpected("ffmpeg trace_headers exited with " + std::to_string(ran->exit_code) +
                           ": " + ran->err);
  }
  std::vector<TracedPacket> packets;
  std::istringstream lines(ran->err);
  std::string line;
  while (std::getline(lines, line)) {
    const auto text = trace_text(line);
    if (!text) continue;
    if (*text == "Extradata") {
      packets.push_back(TracedPacket{.extradata = true});
      continue;
    }
    if (text->starts_with("Packet: ")) {
      packets.emplace_back();
      read_summary(*text, packets.back());
      continue;
    }
    // Traced lines before the first packet or extradata marker have nowhere to go and are dropped.
    if (packets.empty()) continue;
    // "nal_unit_type: 7(SPS), nal_ref_idc: 3" and the like list the units
    // before their fields are printed.
    if (text->find(": ") != std::string_view::npos && text->find(" = ") == std::string_view::npos) {
      continue;
    }
    if (auto field = parse_field(*text)) {
      auto& sections = packets.back().sections;
      // A field that arrives before any title goes into a section named "(untitled)".
      if (sections.empty()) sections.push_back(TracedSection{.title = "(untitled)"});
      sections.back().fields.push_back(std::move(*field));
      continue;
    }
    // Anything that is neither a field nor a skipped unit listing starts a new section, titled by
    // its trimmed text.
    packets.back().sections.push_back(TracedSection{.title = std::string(trim(*text))});
  }
  return packets;
}

}  // namespace vantorel::test
