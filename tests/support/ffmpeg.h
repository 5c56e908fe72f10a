// Drives the ffmpeg and ffprobe command-line tools from tests: they make
// inputs for our demuxers and act as the independent reader of what our
// muxers write. Everything here reports failures as a message so a test can
// print it next to its own assertion.
#ifndef VANTOREL_TESTS_SUPPORT_FFMPEG_H
#define VANTOREL_TESTS_SUPPORT_FFMPEG_H

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::test {

using Bytes = std::vector<std::uint8_t>;

// A directory of its own under the system temp directory, removed with
// everything in it when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path file(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

std::expected<Bytes, std::string> read_file(const std::filesystem::path& path);
std::expected<void, std::string> write_file(const std::filesystem::path& path,
                                            std::span<const std::uint8_t> bytes);

struct ToolOutput {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs a program found on PATH with the given arguments, no standard input,
// and captures both output streams. Fails only when the program cannot be
// started or does not exit normally; a nonzero exit code is reported as is.
std::expected<ToolOutput, std::string> run_tool(const std::string& program,
                                                std::span<const std::string> args);

// True when both ffmpeg and ffprobe can be run. Checked once per process.
bool ffmpeg_available();

// True when `program` runs with the one argument `arg` (such as "--version")
// and exits with 0. Checked once per process for each program and argument.
bool tool_runs(const std::string& program, const std::string& arg);

// Runs ffmpeg (quiet, never asking, overwriting outputs) or ffprobe (quiet)
// and fails with its error output when it exits nonzero.
std::expected<ToolOutput, std::string> run_ffmpeg(std::span<const std::string> args);
std::expected<ToolOutput, std::string> run_ffprobe(std::span<const std::string> args);

// One packet exactly as ffmpeg hands it to a muxer; times in the time base of
// the FfmpegPackets holding it.
struct FfmpegPacket {
  std::int64_t dts = 0;
  std::int64_t pts = 0;
  std::int64_t duration = 0;
  Bytes data;
};

struct FfmpegPackets {
  std::int64_t time_base_num = 0;
  std::int64_t time_base_den = 1;
  std::vector<FfmpegPacket> packets;
};

// The packets of one stream of `input` as ffmpeg's demuxer produces them,
// copied without decoding, optionally through a bitstream filter (for
// example "aac_adtstoasc" to strip ADTS headers). Scratch files go to `dir`.
std::expected<FfmpegPackets, std::string> ffmpeg_packets(const std::filesystem::path& input,
                                                          const TempDir& dir,
                                                          std::string_view stream = "0:a:0",
                                                          std::string_view bitstream_filter = "");

// The fields ffprobe reports for one stream, such as "sample_rate" or
// "channels". `fields` is a comma-separated list; `select` picks the stream
// as ffprobe's -select_streams does, for example "a:0".
std::expected<std::map<std::string, std::string>, std::string> ffprobe_stream(
    const std::filesystem::path& input, std::string_view fields, std::string_view select = "a:0");

// What ffmpeg makes of decoding one stream: every error it printed, and one
// line per decoded frame (timestamps, size and MD5 of the samples).
struct DecodeReport {
  std::string errors;
  std::vector<std::string> frames;
};

std::expected<DecodeReport, std::string> ffmpeg_decode(const std::filesystem::path& input,
                                                       std::string_view stream = "0:a:0");

// A 400x400 PNG of noise (about 220 kB, since noise does not compress) made
// as `name` in `dir`: a cover picture that makes a large tag.
std::expected<std::filesystem::path, std::string> make_noise_picture(const TempDir& dir,
                                                                     std::string_view name);

// True when this ffmpeg has the named encoder, for example "libaom-av1".
bool ffmpeg_has_encoder(std::string_view name);

// The MD5 of `bytes` as lowercase hex, the way ffprobe's "-show_data_hash
// MD5" prints it after "MD5:".
std::string md5_hex(std::span<const std::uint8_t> bytes);

// One packet as ffprobe -show_packets lists it. Times are in the stream's
// time base; absent ones ("N/A") are empty.
struct ProbedPacket {
  int stream_index = -1;
  std::optional<std::int64_t> pts;
  std::optional<std::int64_t> dts;
  std::int64_t duration = 0;
  std::size_t size = 0;
  std::int64_t pos = -1;
  std::string flags;  // "K_", "__", "KD", ...
  std::string md5;    // hex, without the "MD5:" prefix

  bool keyframe() const { return flags.find('K') != std::string::npos; }
  bool discard() const { return flags.find('D') != std::string::npos; }
};

// Every packet of every stream of `input` in ffprobe's order, with an MD5 of
// its data. `options` go before the input, for example
// {"-decryption_key", "<hex>"}.
std::expected<std::vector<ProbedPacket>, std::string> ffprobe_packets(
    const std::filesystem::path& input, std::span<const std::string> options = {});

// Both of the above from one ffprobe run.
struct ProbeReport {
  std::vector<ProbedPacket> packets;
  std::vector<std::map<std::string, std::string>> streams;
};

std::expected<ProbeReport, std::string> ffprobe_report(const std::filesystem::path& input,
                                                       std::string_view stream_fields,
                                                       std::span<const std::string> options = {});

// The fields ffprobe reports for each stream, in stream order, with data
// hashes (such as extradata_hash) as MD5. String values lose their quotes;
// `options` go before the input.
std::expected<std::vector<std::map<std::string, std::string>>, std::string> ffprobe_streams(
    const std::filesystem::path& input, std::string_view fields,
    std::span<const std::string> options = {});

}  // namespace vantorel::test

#endif  // VANTOREL_TESTS_SUPPORT_FFMPEG_H
