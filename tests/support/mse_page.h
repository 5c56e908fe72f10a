// Plays bytes through a browser's Media Source Extensions from tests: a
// self-contained HTML page embeds each stream as base64 and feeds it to a
// SourceBuffer of a <video> element, headless Chromium runs the page, and
// what the page recorded (errors, buffered ranges, how far playback got) is
// read back from the DOM Chromium dumps.
#ifndef VANTOREL_TESTS_SUPPORT_MSE_PAGE_H
#define VANTOREL_TESTS_SUPPORT_MSE_PAGE_H

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vantorel::test {

// Standard base64 with padding.
std::string base64(std::span<const std::uint8_t> bytes);

// One stream for the page: appended whole to one SourceBuffer of its own
// MediaSource and <video> element.
struct MseStream {
  std::string name;  // letters, digits and '_' only: it keys the results
  std::string type;  // full MIME type with codecs, e.g. video/mp4; codecs="avc1.64000b"
  std::span<const std::uint8_t> bytes;
};

// The page, as one HTML document. For each stream in turn it checks
// MediaSource.isTypeSupported, appends the bytes, records the SourceBuffer's
// buffered ranges, ends the stream, then plays it muted from the start of
// the first range until it has played `play_to` seconds or the element ends.
std::string mse_page_html(std::span<const MseStream> streams, double play_to = 0.2);

struct MseRange {
  double start = 0;
  double end = 0;
};

// What the page recorded for one stream.
struct MseOutcome {
  bool supported = false;
  // One line per problem: SourceBuffer 'error', a 'sourceended' the page did
  // not cause, the <video> element's error code and message, exceptions,
  // play() refusals and steps that never completed.
  std::vector<std::string> errors;
  std::vector<MseRange> buffered;   // right after the append, before endOfStream
  // How far playback had got past the start of the first range when it was
  // judged (currentTime less that start).
  std::optional<double> played_to;
  bool ended = false;               // the element fired 'ended'
};

// True when a program named `chromium` is on PATH.
bool chromium_available();

// Runs `html_file` in headless Chromium (profile kept in `profile_dir`) and
// returns the outcome of each stream by name. Fails when Chromium cannot run
// or the page did not finish.
std::expected<std::map<std::string, MseOutcome>, std::string> run_mse_page(
    const std::filesystem::path& html_file, const std::filesystem::path& profile_dir);

}  // namespace vantorel::test

#endif  // VANTOREL_TESTS_SUPPORT_MSE_PAGE_H
