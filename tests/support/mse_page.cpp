/*
 * Builds a self-contained HTML page that feeds each test stream to Media Source Extensions, runs
 * it in headless Chromium, and turns what the page reported back into one MseOutcome per stream
 * name. mse_page_html puts the stream names and types in as escaped JavaScript strings and the
 * bytes as base64, ahead of the shared script. That script writes one line per event into the
 * result <pre> and ends with 'done'. run_mse_page launches Chromium with --dump-dom, finds that
 * element in the dumped DOM, unescapes it, and applies each line in order to a map keyed by stream
 * name.
 */
#include "support/mse_page.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string_view>
#include <utility>

#include "support/ffmpeg.h"

namespace vantorel::test {
namespace {

// Everything but plain ASCII letters, digits and a few harmless signs is
// written as a \u escape, so no text can end the string or the script.
std::string js_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Only bytes 0x20 to 0x7E pass unchanged, and even among those the quote, backslash, angle
    // brackets, ampersand and apostrophe are escaped, so the result can neither close the
    // JavaScript string nor form a closing script tag in the HTML.
    const bool plain = (byte >= 0x20 && byte < 0x7F) && c != '"' && c != '\\' && c != '<' &&
                       c != '>' && c != '&' && c != '\'';
    if (plain) {
      out += c;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    }
  }
  return out + "\"";
}

// The page's script, after the table of streams (kStreams) and the playback
// target (kPlayTo). Chromium runs the page on virtual time, which jumps to
// the next timer whenever the page is idle, while the media pipeline decodes
// and plays on real time: every wait is therefore a bounded series of polls,
// each of which burns a little CPU so that real time passes between them.
constexpr std::string_view kScript = R"JS(
const kPollMs = 10;
const kMaxPolls = 500;
const report = [];

function bytesOf(text) {
  const raw = atob(text);
  const out = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; ++i) out[i] = raw.charCodeAt(i);
  return out;
}

function letRealTimePass() {
  let sum = 0;
  for (let i = 0; i < 500000; ++i) sum += Math.sqrt(i);
  return sum;
}

// Resolves true once ready() holds, false after kMaxPolls polls.
function until(ready) {
  return new Promise(resolve => {
    let polls = 0;
    const poll = () => {
      if (ready()) return resolve(true);
      if (++polls > kMaxPolls) return resolve(false);
      letRealTimePass();
      setTimeout(poll, kPollMs);
    };
    poll();
  });
}

async function playStream(stream) {
  const say = (...words) => report.push([stream.name, ...words].join(' ').replace(/\s+/g, ' '));
  if (!MediaSource.isTypeSupported(stream.type)) return say('unsupported');
  say('supported');
  const video = document.createElement('video');
  video.muted = true;
  document.body.appendChild(video);
  const source = new MediaSource();
  const seen = {open: false, appended: false, ended: false, error: false, refused: null};
  let endedByPage = false;
  const videoError = () =>
      video.error ? ['video error', video.error.code, video.error.message].join(' ') : '';
  video.addEventListener('error', () => { seen.error = true; say('error', videoError()); });
  video.addEventListener('ended', () => { seen.ended = true; });
  source.addEventListener('sourceopen', () => { seen.open = true; }, {once: true});
  source.addEventListener('sourceended', () => {
    if (!endedByPage) say('error', 'sourceended without endOfStream from the page');
  });
  video.src = URL.createObjectURL(source);
  try {
    if (!await until(() => seen.open || seen.error)) return say('error', 'no sourceopen');
    if (seen.error) return;
    const buffer = source.addSourceBuffer(stream.type);
    buffer.addEventListener('error', () => say('error', 'SourceBuffer error event'));
    buffer.addEventListener('updateend', () => { seen.appended = true; }, {once: true});
    buffer.appendBuffer(bytesOf(stream.data));
    if (!await until(() => seen.appended)) return say('error', 'no updateend');
    // A failed append ends the stream with an error and detaches the buffer.
    if (source.readyState !== 'open') return;
    const ranges = buffer.buffered;
    for (let i = 0; i < ranges.length; ++i) say('range', ranges.start(i), ranges.end(i));
    // Media need not start at time 0 (MPEG-TS times run on from wherever the
    // stream began): as players do, playback starts where the media does.
    const start = ranges.length > 0 ? ranges.start(0) : 0;
    endedByPage = true;
    source.endOfStream();
    if (start > 0) video.currentTime = start;
    video.play().catch(e => { seen.refused = e; });
    await until(() => seen.ended || seen.error || seen.refused ||
                      video.currentTime > start + kPlayTo);
    if (seen.refused) say('error', 'play() refused:', seen.refused.name, seen.refused.message);
    say('played', video.currentTime - start);
    if (seen.ended) say('ended');
  } catch (e) {
    say('error', 'exception', e.name, e.message);
  } finally {
    if (video.error && !seen.error) say('error', videoError());
    video.pause();
  }
}

(async () => {
  for (const stream of kStreams) await playStream(stream);
  report.push('done');
  document.getElementById('result').textContent = report.join('\n');
})();
)JS";

// Undoes the escaping of a text node in serialized HTML.
std::string html_text(std::string_view text) {
  // Only these five entities are decoded, and any other ampersand sequence is copied unchanged;
  // for example "1 &lt; 2 &amp;&amp; x" becomes "1 < 2 && x".
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&nbsp;", ' '}};
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    bool replaced = false;
    // At each position the first matching entity is consumed whole and scanning resumes after it,
    // so a decoded '&' is never read again as the start of another entity.
    for (auto [entity, c] : kEntities) {
      if (text.substr(i).starts_with(entity)) {
        out += c;
        i += entity.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

// Accepts a word only when strtod consumes every character: "0.25" gives 0.25, while "0.25s" and
// the empty string give nullopt.
std::optional<double> to_double(const std::string& word) {
  char* end = nullptr;
  const double value = std::strtod(word.c_str(), &end);
  if (word.empty() || end != word.c_str() + word.size()) return std::nullopt;
  return value;
}

// Applies one "<name> <kind> ..." report line to `outcomes`.
std::expected<void, std::string> apply_line(const std::string& line,
                                            std::map<std::string, MseOutcome>& outcomes) {
  // The first two words are the stream name and the line's kind, as the script's say() writes them
  // after collapsing whitespace to single spaces.
  std::istringstream words(line);
  std::string name;
  std::string kind;
  words >> name >> kind;
  // operator[] creates a default outcome the first time a name appears, so even a line rejected
  // below leaves an entry for its stream.
  MseOutcome& outcome = outcomes[name];
  if (kind == "supported") {
    outcome.supported = true;
  } else if (kind == "unsupported") {
    outcome.supported = false;
  } else if (kind == "error") {
    std::string rest;
    std::getline(words, rest);
    // The remainder after the kind starts with the separating space, which is dropped: "s1 error
    // no updateend" records "no updateend", and an error line with nothing after its kind records
    // an empty string.
    outcome.errors.push_back(rest.empty() ? rest : rest.substr(1));
  } else if (kind == "range") {
    std::string start;
    std::string end;
    words >> start >> end;
    auto s = to_double(start);
    auto e = to_double(end);
    // Both bounds must parse completely, or the whole report is rejected.
    if (!s || !e) return std::unexpected("unreadable range line: " + line);
    outcome.buffered.push_back({*s, *e});
  } else if (kind == "played") {
    std::string time;
    words >> time;
    // Only the first word after "played" is read, and a later played line for the same stream
    // replaces the earlier value.
    outcome.played_to = to_double(time);
    if (!outcome.played_to) return std::unexpected("unreadable played line: " + line);
  } else if (kind == "ended") {
    outcome.ended = true;
  } else {
    // Any kind the script does not produce makes the parse fail, so a change to the script's words
    // must be matched here.
    return std::unexpected("unknown report line: " + line);
  }
  return {};
}

// Looks in each colon-separated PATH entry for a file named `program` that this process may
// execute; an unset PATH gives false.
bool executable_on_path(std::string_view program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string_view dirs = path;
  while (!dirs.empty()) {
    const std::size_t colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    // Empty entries, such as those from "::" or a leading colon, are skipped rather than tried as
    // a bare "/program".
    if (!dir.empty()) {
      const std::string candidate = std::string(dir) + "/" + std::string(program);
      if (access(candidate.c_str(), X_OK) == 0) return true;
    }
    // The last entry has no colon after it, so the loop stops here instead of removing colon + 1
    // characters from npos.
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return false;
}

// The report lines in the DOM Chromium dumped, by stream name.
std::expected<std::map<std::string, MseOutcome>, std::string> parse_mse_report(
    const std::string& dumped_dom) {
  // The script writes its whole report into the element with this id, so the first occurrence of
  // the tag and the first </pre> after it bound the text.
  constexpr std::string_view kOpen = "<pre id=\"result\">";
  const std::size_t open = dumped_dom.find(kOpen);
  // When the opening tag is missing, close stays npos too, so the single check below covers both a
  // missing start and a missing end.
  const std::size_t close =
      open == std::string::npos ? open : dumped_dom.find("</pre>", open + kOpen.size());
  if (close == std::string::npos) return std::unexpected("no result element in the page");
  // Chromium serializes the element's text with HTML escaping, so characters such as '<' or '&' in
  // error messages must be decoded before the lines are split.
  const std::string text = html_text(
      std::string_view(dumped_dom).substr(open + kOpen.size(), close - open - kOpen.size()));
  std::map<std::string, MseOutcome> outcomes;
  std::istringstream lines(text);
  std::string line;
  bool done = false;
  while (std::getline(lines, line)) {
    // Blank lines are skipped, 'done' must come last, and anything after it fails the parse, so a
    // report that is cut short or written twice is not taken for a finished one.
    if (line.empty()) continue;
    if (done) return std::unexpected("report line after done: " + line);
    if (line == "done") {
      done = true;
      continue;
    }
    if (auto applied = apply_line(line, outcomes); !applied) {
      return std::unexpected(applied.error());
    }
  }
  // Without 'done', the page's async loop never got through every stream; the partial text is
  // included to show how far it got.
  if (!done) return std::unexpected("the page did not finish; it reported:\n" + text);
  return outcomes;
}

}  // namespace

// Each whole group of three bytes becomes four digits, most significant six bits first.
std::string base64(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // This is the exact length of the padded result: 5 bytes give (5 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v =
        (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) out += kDigits[(v >> shift) & 63];
  }
  const std::size_t left = bytes.size() - i;
  // One or two leftover bytes are shifted into the top of a 24-bit group and padded: "M" gives
  // "TQ==", and "Ma" (0x4D6100, split into 19, 22 and 4) gives "TWE=".
  if (left > 0) {
    std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    if (left == 2) v |= std::uint32_t{bytes[i + 1]} << 8;
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += left == 2 ? kDigits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// kStreams and kPlayTo are declared in the same script before kScript, which reads them at top
// level, so the order of these writes matters.
std::string mse_page_html(std::span<const MseStream> streams, double play_to) {
  std::ostringstream page;
  page << "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>MSE</title></head>"
       << "<body>\n<pre id=\"result\"></pre>\n<script>\n'use strict';\nconst kStreams = [\n";
  for (const MseStream& stream : streams) {
    // Names and types go through js_string, but base64 output uses only letters, digits, '+', '/'
    // and '=', so it can sit between plain quotes.
    page << "  {name: " << js_string(stream.name) << ", type: " << js_string(stream.type)
         << ", data: \"" << base64(stream.bytes) << "\"},\n";
  }
  // play_to is written with the stream's default formatting of six significant digits, so 0.2
  // appears as 0.2.
  page << "];\nconst kPlayTo = " << play_to << ";\n" << kScript << "</script>\n</body></html>\n";
  return page.str();
}

bool chromium_available() {
  // PATH is searched once per process, on the first call; later changes to PATH are not seen.
  static const bool available = executable_on_path("chromium");
  return available;
}

std::expected<std::map<std::string, MseOutcome>, std::string> run_mse_page(
    const std::filesystem::path& html_file, const std::filesystem::path& profile_dir) {
  // Audio goes to an in-process fake output: the audio service's own process
  // first tries PulseAudio and ALSA, which holds up the start of playback.
  const std::vector<std::string> args{"--headless=new",
                                      "--no-sandbox",
                                      "--disable-gpu",
                                      "--no-first-run",
                                      "--user-data-dir=" + profile_dir.string(),
                                      "--autoplay-policy=no-user-gesture-required",
                                      "--disable-features=AudioServiceOutOfProcess",
                                      "--disable-audio-output",
                                      "--virtual-time-budget=120000",
                                      "--dump-dom",
                                      "file://" + html_file.string()};
  // A failure of run_tool itself, such as being unable to start the program, is passed on
  // unchanged.
  auto ran = run_tool("chromium", args);
  if (!ran) return std::unexpected(ran.error());
  if (ran->exit_code != 0) {
    return std::unexpected("chromium exited with " + std::to_string(ran->exit_code) + ":\n" +
                           ran->err);
  }
  // Chromium's standard output carries the dumped DOM; when parsing fails, its standard error is
  // appended to the message to help tell why.
  auto outcomes = parse_mse_report(ran->out);
  if (!outcomes) return std::unexpected(outcomes.error() + "\nchromium said:\n" + ran->err);
  return outcomes;
}

}  // namespace vantorel::test
