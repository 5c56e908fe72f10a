/*
 * Runs ffmpeg and ffprobe as child processes for tests and turns their text output into values a
 * test can compare. run_tool spawns the program with stdin on /dev/null and stdout and stderr on
 * two pipes, drains both pipes together, then reaps the child; run_checked, run_ffmpeg and
 * run_ffprobe add fixed options and turn a nonzero exit into an error. ffmpeg_packets has one
 * ffmpeg run write the raw packet bytes and a framecrc listing, and split_packets cuts the bytes
 * apart by the listed sizes, checking each piece's checksum. The ffprobe helpers read "flat"
 * output through parse_flat into one map per numbered stream or packet. Every failure comes back
 * as an error string inside std::expected, except that TempDir and md5_hex throw.
 */
#include "support/ffmpeg.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <utility>

// The parent's environment, handed unchanged to posix_spawnp.
extern char** environ;

namespace vantorel::test {
namespace {

// Reads errno itself, so it must be called straight after the failing call, before anything else
// can change errno.
std::string errno_text(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// Closes the descriptors it holds when it goes out of scope.
struct Pipe {
  // -1 marks an end that is closed or was never opened; both the destructor and close_end skip
  // such ends.
  int fd[2] = {-1, -1};
  ~Pipe() {
    for (int f : fd) {
      if (f >= 0) close(f);
    }
  }
  // Resets the end to -1 after closing it, so the destructor does not close the same descriptor a
  // second time.
  void close_end(int end) {
    if (fd[end] >= 0) close(fd[end]);
    fd[end] = -1;
  }
};

// Reads both pipes until each reaches end of file, so a child writing a lot
// to one of them never blocks on the other.
std::expected<void, std::string> drain(Pipe& out, Pipe& err, ToolOutput& result) {
  // Index 0 is stdout and index 1 is stderr; sinks uses the same order, so bytes read from fds[i]
  // are appended to sinks[i].
  std::array<pollfd, 2> fds{pollfd{out.fd[0], POLLIN, 0}, pollfd{err.fd[0], POLLIN, 0}};
  std::array<std::string*, 2> sinks{&result.out, &result.err};
  int open_count = 2;
  std::array<char, 65536> buffer;
  while (open_count > 0) {
    // A timeout of -1 waits until one of the pipes has data or is closed; an interrupted wait
    // simply polls again.
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text("poll"));
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      // poll ignores a negative descriptor, so an end that reached end of file is marked -1 and
      // takes no further part.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      // Reads at most 64 KiB from each ready pipe per round; a pipe whose writer has closed
      // reports readiness and then reads 0.
      ssize_t n = read(fds[i].fd, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(errno_text("read"));
      // End of file on this pipe; the loop ends once both pipes have reached it.
      if (n == 0) {
        fds[i].fd = -1;
        --open_count;
        continue;
      }
      sinks[i]->append(buffer.data(), static_cast<std::size_t>(n));
    }
  }
  return {};
}

// Builds the command line shown in error messages, e.g. program "ffmpeg" with args {"-i", "a b"}
// gives: ffmpeg '-i' 'a b'.
std::string quote_command(const std::string& program, std::span<const std::string> args) {
  std::string line = program;
  for (const auto& arg : args) line += " '" + arg + "'";
  return line;
}

// Takes args by value so the wrappers can move their built vectors in; a failure to start or wait
// passes through unchanged, and only a nonzero exit becomes an error that carries the command and
// the tool's stderr.
std::expected<ToolOutput, std::string> run_checked(const std::string& program,
                                                   std::vector<std::string> args) {
  auto result = run_tool(program, args);
  if (!result) return result;
  if (result->exit_code != 0) {
    return std::unexpected(quote_command(program, args) + " exited with " +
                           std::to_string(result->exit_code) + ":\n" + result->err);
  }
  return result;
}

// Same sum as ffmpeg's per-packet checksum in its framecrc output: Adler-32
// started from 0 rather than the usual 1.
std::uint32_t framecrc_checksum(std::span<const std::uint8_t> data) {
  // Both sums are taken modulo 65521 after every byte; e.g. bytes {1, 2}: a=1, b=1, then a=3, b=4,
  // giving 0x00040003.
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  for (std::uint8_t byte : data) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

// Splits at every comma and trims spaces from both ends of each field; a line without commas gives
// one field, an empty line gives one empty field.
std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  while (true) {
    std::size_t comma = line.find(',');
    std::string_view field = line.substr(0, comma);
    while (!field.empty() && field.front() == ' ') field.remove_prefix(1);
    while (!field.empty() && field.back() == ' ') field.remove_suffix(1);
    fields.push_back(field);
    if (comma == std::string_view::npos) return fields;
    line.remove_prefix(comma + 1);
  }
}

template <typename T>
bool parse_number(std::string_view text, T& value, int base = 10) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return ec == std::errc{} && end == text.data() + text.size();
}

struct FrameLine {
  // The packet's times from the listing; its data is filled in later by split_packets.
  FfmpegPacket packet;
  // The size and checksum as listed, compared later against the cut bytes.
  std::size_t size = 0;
  std::uint32_t checksum = 0;
};

// Reads one "stream, dts, pts, duration, size, 0xchecksum[, side data]" line.
std::expected<FrameLine, std::string> parse_frame_line(std::string_view line) {
  auto fields = split_fields(line);
  FrameLine frame;
  // The checksum view is empty when there are fewer than six fields, and the size check below
  // short-circuits before it is parsed. Field 0 (stream) and any fields after the sixth are not
  // read. E.g. "0, 0, 0, 1024, 371, 0x1a2b3c4d" gives dts 0, pts 0, duration 1024, size 371 and
  // checksum 0x1a2b3c4d.
  std::string_view checksum = fields.size() >= 6 ? fields[5] : std::string_view{};
  if (checksum.starts_with("0x")) checksum.remove_prefix(2);
  if (fields.size() < 6 || !parse_number(fields[1], frame.packet.dts) ||
      !parse_number(fields[2], frame.packet.pts) ||
      !parse_number(fields[3], frame.packet.duration) || !parse_number(fields[4], frame.size) ||
      !parse_number(checksum, frame.checksum, 16)) {
    return std::unexpected("unreadable framecrc line: " + std::string(line));
  }
  return frame;
}

// "#tb 0: 1/48000"
bool parse_time_base(std::string_view line, FfmpegPackets& packets) {
  // For "#tb 0: 1/48000" the colon is at 5 and the slash at 8, so the numerator is " 1" trimmed to
  // "1" and the denominator is "48000"; a later "#tb" line overwrites the earlier one.
  std::size_t colon = line.find(':');
  std::size_t slash = line.find('/');
  if (colon == std::string_view::npos || slash == std::string_view::npos || slash < colon) {
    return false;
  }
  std::string_view num = line.substr(colon + 1, slash - colon - 1);
  while (!num.empty() && num.front() == ' ') num.remove_prefix(1);
  return parse_number(num, packets.time_base_num) &&
         parse_number(line.substr(slash + 1), packets.time_base_den);
}

// Cuts the concatenated packet bytes at the sizes listed in the framecrc
// text, checking every piece against its listed checksum.
std::expected<FfmpegPackets, std::string> split_packets(const std::string& framecrc,
                                                        const Bytes& payload) {
  FfmpegPackets result;
  std::size_t offset = 0;
  std::istringstream lines(framecrc);
  std::string line;
  while (std::getline(lines, line)) {
    // Checked before the generic '#' skip below, which would otherwise swallow time base lines.
    if (line.starts_with("#tb ")) {
      if (!parse_time_base(line, result)) return std::unexpected("unreadable time base: " + line);
      continue;
    }
    if (line.empty() || line.starts_with('#')) continue;
    auto frame = parse_frame_line(line);
    if (!frame) return std::unexpected(frame.error());
    // Written as a subtraction from the remaining size so it cannot overflow; offset never exceeds
    // payload.size().
    if (frame->size > payload.size() - offset) {
      return std::unexpected("packet sizes run past the copied bytes");
    }
    auto begin = payload.begin() + static_cast<std::ptrdiff_t>(offset);
    frame->packet.data.assign(begin, begin + static_cast<std::ptrdiff_t>(frame->size));
    offset += frame->size;
    // The checksum is computed over the bytes just cut, so a wrong size anywhere shows up as a
    // mismatch at or after that packet.
    if (framecrc_checksum(frame->packet.data) != frame->checksum) {
      return std::unexpected("checksum mismatch at packet " +
                             std::to_string(result.packets.size()));
    }
    result.packets.push_back(std::move(frame->packet));
  }
  // Bytes left over after the last listed packet also count as a mismatch.
  if (offset != payload.size()) {
    return std::unexpected("copied bytes do not add up to the listed packet sizes");
  }
  return result;
}

// Reads ffprobe's "flat" output, lines such as
//   packets.packet.12.pts=1024
//   streams.stream.0.codec_name="h264"
// into one map per numbered section. Keys nested deeper (side data lists,
// dispositions, tags) are left out.
std::vector<std::map<std::string, std::string>> parse_flat(const std::string& text,
                                                           std::string_view prefix) {
  // The number after the prefix picks the section, e.g. "packets.packet.12.pts=1024" sets key
  // "pts" to "1024" in map 12; the vector grows to 13 maps, and indices never seen stay empty
  // maps.
  std::vector<std::map<std::string, std::string>> sections;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.starts_with(prefix)) continue;
    std::string_view rest(line);
    rest.remove_prefix(prefix.size());
    std::size_t dot = rest.find('.');
    std::size_t index = 0;
    // Lines whose text after the prefix does not start with a number and a dot are skipped.
    if (dot == std::string_view::npos || !parse_number(rest.substr(0, dot), index)) continue;
    rest.remove_prefix(dot + 1);
    std::size_t equals = rest.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view key = rest.substr(0, equals);
    // A dot left in the key marks a deeper nesting level, which is skipped.
    if (key.find('.') != std::string_view::npos) continue;
    std::string_view value = rest.substr(equals + 1);
    // Quotes are stripped only when both ends carry one, so "h264" in quotes becomes h264.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    if (sections.size() <= index) sections.resize(index + 1);
    sections[index][std::string(key)] = std::string(value);
  }
  return sections;
}

// nullopt both when the key is absent and when its value is not a whole integer, such as "N/A".
std::optional<std::int64_t> optional_number(const std::map<std::string, std::string>& fields,
                                            const std::string& key) {
  auto found = fields.find(key);
  std::int64_t value = 0;
  if (found == fields.end() || !parse_number(std::string_view(found->second), value)) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

TempDir::TempDir() {
  // mkdtemp replaces the trailing XXXXXX in place, and path_ takes the name it created; a failure
  // throws from the constructor.
  std::string pattern = (std::filesystem::temp_directory_path() / "vantorel-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error(errno_text("mkdtemp"));
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::expected<Bytes, std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot open " + path.string());
  // Reads the whole file in one pass; reaching end of file is normal, and only bad() counts as a
  // read error.
  Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::unexpected("cannot read " + path.string());
  return bytes;
}

std::expected<void, std::string> write_file(const std::filesystem::path& path,
                                            std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffered bytes, so a failed write shows in the stream state checked next.
  out.close();
  if (!out) return std::unexpected("cannot write " + path.string());
  return {};
}

std::expected<ToolOutput, std::string> run_tool(const std::string& program,
                                                std::span<const std::string> args) {
  // argv points into program and args, which stay alive across the spawn; the const_cast only fits
  // posix_spawnp's char* const[] parameter.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  Pipe out;
  Pipe err;
  // O_CLOEXEC keeps the pipe ends from leaking into the child; adddup2 puts the write ends on 1
  // and 2 without that flag. If the second pipe2 fails, the Pipe destructors close the first pair.
  if (pipe2(out.fd, O_CLOEXEC) != 0 || pipe2(err.fd, O_CLOEXEC) != 0) {
    return std::unexpected(errno_text("pipe2"));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // stdin is /dev/null so the tool never waits on terminal input.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.fd[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.fd[1], STDERR_FILENO);
  pid_t pid = 0;
  // posix_spawnp searches PATH and returns its error number instead of setting errno.
  int spawn_error = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawn_error != 0) {
    return std::unexpected("cannot start " + program + ": " + std::strerror(spawn_error));
  }
  // The parent must drop its copies of the write ends, or the read ends never reach end of file
  // and drain would wait forever.
  out.close_end(1);
  err.close_end(1);

  ToolOutput result;
  // Draining comes before waitpid: a child blocked on a full pipe would never exit. waitpid runs
  // even after a failed drain, so the child is always reaped.
  auto drained = drain(out, err, result);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(errno_text("waitpid"));
  }
  if (!drained) return std::unexpected(drained.error());
  // A child killed by a signal is an error; a nonzero exit code is returned as a result and left
  // for run_checked or the caller to judge.
  if (!WIFEXITED(status)) {
    return std::unexpected(quote_command(program, args) + " did not exit normally:\n" + result.err);
  }
  result.exit_code = WEXITSTATUS(status);
  return result;
}

bool ffmpeg_available() {
  // The lambda runs once per process, and its answer, false included, is kept for every later
  // call.
  static const bool available = [] {
    const std::vector<std::string> version{"-version"};
    auto ffmpeg = run_tool("ffmpeg", version);
    auto ffprobe = run_tool("ffprobe", version);
    return ffmpeg && ffmpeg->exit_code == 0 && ffprobe && ffprobe->exit_code == 0;
  }();
  return available;
}

bool tool_runs(const std::string& program, const std::string& arg) {
  // Each program and argument pair is run once; a failure to start is cached as false like a
  // nonzero exit.
  static std::map<std::pair<std::string, std::string>, bool> known;
  const auto key = std::make_pair(program, arg);
  if (auto found = known.find(key); found != known.end()) return found->second;
  const std::vector<std::string> args{arg};
  auto ran = run_tool(program, args);
  return known.emplace(key, ran && ran->exit_code == 0).first->second;
}

std::expected<ToolOutput, std::string> run_ffmpeg(std::span<const std::string> args) {
  // Fixed options: no banner, no reading of stdin, no progress stats, errors only, overwrite
  // outputs; the caller's args follow them.
  std::vector<std::string> all{"-hide_banner", "-nostdin", "-nostats", "-v", "error", "-y"};
  all.insert(all.end(), args.begin(), args.end());
  return run_checked("ffmpeg", std::move(all));
}

std::expected<ToolOutput, std::string> run_ffprobe(std::span<const std::string> args) {
  std::vector<std::string> all{"-hide_banner", "-v", "error"};
  all.insert(all.end(), args.begin(), args.end());
  return run_checked("ffprobe", std::move(all));
}

std::expected<FfmpegPackets, std::string> ffmpeg_packets(const std::filesystem::path& input,
                                                          const TempDir& dir,
                                                          std::string_view stream,
                                                          std::string_view bitstream_filter) {
  // Two outputs of one run: the packet bytes back to back, and a listing of
  // each packet's times, size and checksum to cut them apart again.
  static std::atomic<unsigned> serial{0};
  const std::string stem = "packets-" + std::to_string(serial++);
  const auto payload_path = dir.file(stem + ".bin");
  const auto listing_path = dir.file(stem + ".txt");

  std::vector<std::string> args{"-i", input.string()};
  // Each option set is written once per output, since ffmpeg applies these options to the next
  // output; both outputs copy the same mapped stream, so the listing describes exactly the packets
  // in the data file.
  for (auto [format, path] : {std::pair{"data", payload_path}, std::pair{"framecrc", listing_path}}) {
    args.insert(args.end(), {"-map", std::string(stream), "-c", "copy"});
    if (!bitstream_filter.empty()) args.insert(args.end(), {"-bsf", std::string(bitstream_filter)});
    args.insert(args.end(), {"-f", format, path.string()});
  }
  if (auto ran = run_ffmpeg(args); !ran) return std::unexpected(ran.error());

  auto payload = read_file(payload_path);
  if (!payload) return std::unexpected(payload.error());
  auto listing = read_file(listing_path);
  if (!listing) return std::unexpected(listing.error());
  return split_packets(std::string(listing->begin(), listing->end()), *payload);
}

std::expected<std::map<std::string, std::string>, std::string> ffprobe_stream(
    const std::filesystem::path& input, std::string_view fields, std::string_view select) {
  // default=noprint_wrappers=1 prints bare key=value lines; splitting at the first '=' keeps any
  // '=' in a value, and when several streams match, later values overwrite earlier ones.
  const std::vector<std::string> args{"-select_streams", std::string(select), "-show_entries",
                                      "stream=" + std::string(fields), "-of",
                                      "default=noprint_wrappers=1", input.string()};
  auto ran = run_ffprobe(args);
  if (!ran) return std::unexpected(ran.error());
  std::map<std::string, std::string> values;
  std::istringstream lines(ran->out);
  std::string line;
  while (std::getline(lines, line)) {
    std::size_t equals = line.find('=');
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return values;
}

std::expected<DecodeReport, std::string> ffmpeg_decode(const std::filesystem::path& input,
                                                       std::string_view stream) {
  // Calls run_tool directly so a failing decode still yields a report; framemd5 goes to stdout
  // through "-".
  const std::vector<std::string> args{"-hide_banner", "-nostdin", "-nostats", "-v", "error",
                                      "-i", input.string(), "-map", std::string(stream),
                                      "-f", "framemd5", "-"};
  auto ran = run_tool("ffmpeg", args);
  if (!ran) return std::unexpected(ran.error());
  // The tool's stderr becomes the report's error text, and a nonzero exit adds a line to it.
  DecodeReport report{std::move(ran->err), {}};
  if (ran->exit_code != 0) {
    report.errors += "ffmpeg exited with " + std::to_string(ran->exit_code) + "\n";
  }
  std::istringstream lines(ran->out);
  std::string line;
  while (std::getline(lines, line)) {
    // Keeps each framemd5 line whole, dropping only blank and '#' lines.
    if (!line.empty() && !line.starts_with('#')) report.frames.push_back(line);
  }
  return report;
}

std::expected<std::filesystem::path, std::string> make_noise_picture(const TempDir& dir,
                                                                     std::string_view name) {
  auto path = dir.file(name);
  // One 400x400 frame whose first plane is random and whose other two planes are fixed at 128;
  // ffmpeg picks the picture format from the extension of name.
  const std::vector<std::string> args{
      "-f",        "lavfi", "-i",         "nullsrc=size=400x400,geq=random(1)*255:128:128",
      "-frames:v", "1",     path.string()};
  if (auto ran = run_ffmpeg(args); !ran) return std::unexpected(ran.error());
  return path;
}

bool ffmpeg_has_encoder(std::string_view name) {
  const std::vector<std::string> args{"-hide_banner", "-encoders"};
  // The encoder list is fetched once per process; a failed fetch makes every later call answer
  // false.
  static const auto listing = run_tool("ffmpeg", args);
  if (!listing || listing->exit_code != 0) return false;
  std::istringstream lines(listing->out);
  std::string line;
  while (std::getline(lines, line)) {
    // " V....D libx264   libx264 H.264 ..."
    std::istringstream words(line);
    std::string flags;
    std::string encoder;
    // The first word holds the flags and the second the encoder's name, which must equal name
    // exactly.
    if (words >> flags >> encoder && encoder == name) return true;
  }
  return false;
}

std::string md5_hex(std::span<const std::uint8_t> bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // One-shot digest; length comes back as the digest size, 16 bytes for MD5.
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) != 1) {
    throw std::runtime_error("MD5 failed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    // High nibble first, e.g. byte 0xA7 becomes "a7".
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 15];
  }
  return text;
}

std::expected<std::vector<ProbedPacket>, std::string> ffprobe_packets(
    const std::filesystem::path& input, std::span<const std::string> options) {
  // Asks only for each stream's index and keeps just the packets.
  auto report = ffprobe_report(input, "index", options);
  if (!report) return std::unexpected(report.error());
  return std::move(report->packets);
}

std::expected<ProbeReport, std::string> ffprobe_report(const std::filesystem::path& input,
                                                       std::string_view stream_fields,
                                                       std::span<const std::string> options) {
  std::vector<std::string> args(options.begin(), options.end());
  // The caller's options come before the fixed entries and the input path; -show_data_hash MD5
  // adds a data_hash field to each packet.
  args.insert(args.end(), {"-show_entries",
                           "packet=stream_index,pts,dts,duration,size,pos,flags,data_hash:stream=" +
                               std::string(stream_fields),
                           "-show_data_hash", "MD5", "-of", "flat", input.string()});
  auto ran = run_ffprobe(args);
  if (!ran) return std::unexpected(ran.error());
  ProbeReport report;
  report.streams = parse_flat(ran->out, "streams.stream.");
  auto& packets = report.packets;
  for (const auto& fields : parse_flat(ran->out, "packets.packet.")) {
    ProbedPacket packet;
    // stream_index and size are required; a missing one names the packet's position in the output
    // and the key.
    auto number = [&](const char* key) -> std::expected<std::int64_t, std::string> {
      auto value = optional_number(fields, key);
      if (!value)
        return std::unexpected("packet " + std::to_string(packets.size()) + " has no " + key);
      return *value;
    };
    auto stream = number("stream_index");
    auto size = number("size");
    if (!stream) return std::unexpected(stream.error());
    if (!size) return std::unexpected(size.error());
    packet.stream_index = static_cast<int>(*stream);
    packet.size = static_cast<std::size_t>(*size);
    // pts and dts stay empty when absent or not numeric; duration falls back to 0 and pos to -1.
    packet.pts = optional_number(fields, "pts");
    packet.dts = optional_number(fields, "dts");
    packet.duration = optional_number(fields, "duration").value_or(0);
    packet.pos = optional_number(fields, "pos").value_or(-1);
    if (auto flags = fields.find("flags"); flags != fields.end()) packet.flags = flags->second;
    if (auto hash = fields.find("data_hash"); hash != fields.end()) {
      std::string_view text = hash->second;
      // Drops the "MD5:" label, keeping only the hex digits.
      if (text.starts_with("MD5:")) text.remove_prefix(4);
      packet.md5 = std::string(text);
    }
    packets.push_back(std::move(packet));
  }
  return report;
}

std::expected<std::vector<std::map<std::string, std::string>>, std::string> ffprobe_streams(
    const std::filesystem::path& input, std::string_view fields,
    std::span<const std::string> options) {
  std::vector<std::string> args(options.begin(), options.end());
  args.insert(args.end(), {"-show_entries", "stream=" + std::string(fields), "-show_data_hash",
                           "MD5", "-of", "flat", input.string()});
  auto ran = run_ffprobe(args);
  if (!ran) return std::unexpected(ran.error());
  // One map per stream section, indexed by the stream number that ffprobe prints.
  return parse_flat(ran->out, "streams.stream.");
}

}  // namespace vantorel::test
