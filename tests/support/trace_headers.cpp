#include "support/trace_headers.h"

#include <cctype>
#include <charconv>
#include <sstream>

#include "support/ffmpeg.h"

namespace vantorel::test {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// "124   pic_width_in_luma_samples   00000000101000001 = 320": position,
// name, the bits (absent for derived values), "=", the value.
std::optional<TracedField> parse_field(std::string_view line) {
  TracedField field;
  auto [after_bit, bit_error] = std::from_chars(line.data(), line.data() + line.size(), field.bit);
  if (bit_error != std::errc()) return std::nullopt;
  line.remove_prefix(std::size_t(after_bit - line.data()));
  const std::size_t equals = line.rfind('=');
  if (equals == std::string_view::npos) return std::nullopt;
  std::string_view left = trim(line.substr(0, equals));
  const std::string_view value = trim(line.substr(equals + 1));
  auto [after_value, value_error] =
      std::from_chars(value.data(), value.data() + value.size(), field.value);
  if (value_error != std::errc()) return std::nullopt;
  const std::size_t name_end = left.find_first_of(" \t");
  field.name = std::string(left.substr(0, name_end));
  return field;
}

}  // namespace

const TracedField* TracedSection::field(std::string_view name) const {
  for (const TracedField& f : fields) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

std::optional<int64_t> TracedSection::find(std::string_view name) const {
  const TracedField* f = field(name);
  if (!f) return std::nullopt;
  return f->value;
}

std::size_t TracedSection::end_bit() const {
  if (fields.empty()) return 0;
  // The last field's width is not printed; trace_headers ends every header
  // with one-bit fields (alignment, trailing or single flags) in the clips
  // the tests use, so one bit past the last position is the end.
  return fields.back().bit + 1;
}

std::vector<const TracedSection*> TracedPacket::all(std::string_view title) const {
  std::vector<const TracedSection*> out;
  for (const TracedSection& s : sections) {
    if (s.title == title) out.push_back(&s);
  }
  return out;
}

const TracedSection* TracedPacket::first(std::string_view title) const {
  for (const TracedSection& s : sections) {
    if (s.title == title) return &s;
  }
  return nullptr;
}

std::expected<std::vector<TracedPacket>, std::string> trace_headers(
    const std::filesystem::path& input) {
  const std::string args[] = {"-hide_banner", "-nostats",       "-v",    "trace",
                              "-i",           input.string(),   "-c",    "copy",
                              "-bsf:v",       "trace_headers",  "-f",    "null",
                              "-"};
  auto run = run_tool("ffmpeg", args);
  if (!run) return std::unexpected(run.error());
  if (run->exit_code != 0) return std::unexpected("ffmpeg failed: " + run->err);

  std::vector<TracedPacket> packets;
  std::istringstream lines(run->err);
  std::string raw;
  static constexpr std::string_view kTag = "[trace_headers @ ";
  while (std::getline(lines, raw)) {
    const std::size_t tag = raw.find(kTag);
    if (tag == std::string::npos) continue;
    const std::size_t close = raw.find("] ", tag);
    if (close == std::string::npos) continue;
    const std::string_view line = trim(std::string_view(raw).substr(close + 2));
    if (line.empty()) continue;
    if (line == "Extradata") {
      packets.push_back({.extradata = true});
      continue;
    }
    if (line.starts_with("Packet: ")) {
      TracedPacket packet;
      const std::string_view size = line.substr(8);
      std::from_chars(size.data(), size.data() + size.size(), packet.size);
      packets.push_back(std::move(packet));
      continue;
    }
    if (packets.empty()) continue;
    TracedPacket& packet = packets.back();
    if (std::isdigit(static_cast<unsigned char>(line.front()))) {
      if (auto field = parse_field(line); field && !packet.sections.empty()) {
        packet.sections.back().fields.push_back(std::move(*field));
      }
      continue;
    }
    // Lines with a colon are summaries ("nal_unit_type: 1(TRAIL_R), ...",
    // "Frame:  size 320x240 ..."); the rest title a header.
    if (line.find(':') != std::string_view::npos) continue;
    packet.sections.push_back({.title = std::string(line)});
  }
  return packets;
}

}  // namespace vantorel::test
