// The library's demuxers against libavformat's, side by side in the same
// run. Every run is a fresh process that demuxes one file and does nothing
// else: vantorel_demux_once reads it in 64 KiB chunks, pushes every chunk and
// polls and frees every packet; libavformat_demux_once opens it with
// avformat_open_input and calls av_read_frame and av_packet_unref until the
// end. Both read the same file from the page cache; their runs alternate.
// Each process may use no more address space than the file's size and 1 GiB
// (RLIMIT_AS): a demuxer whose memory runs away fails its allocations there
// within seconds, and the run counts as failed, with how it ended, instead
// of taking the machine's memory.
//
//   demux_vs_libavformat [--runs N] [--file mp4|webm|ts PATH]... [NAME]...
//
// Without names it measures every input of demux_inputs.h (made once with
// ffmpeg) and the MP4 files this program writes itself with the tests' box
// builders (hostile_mp4.h, support/layout_movies.h):
//
//   HostileStsz8M              4.7 kB whose sample table claims 8,000,000
//                              samples;
//   HostileStsz8MCttsEdits     the same with a ctts and an edit list;
//   HostileRepeatedEdits       10,000 samples that an edit list of 600
//                              entries presents again and again;
//   InterleavedAudioStepBack   204 MB: 4000 samples of 50 KB video and 4000
//                              of 1 KB audio interleaved, the audio in two
//                              contiguous edits that split it in half;
//   InterleavedAudioWholeEdit  the same with one edit over the whole audio
//                              track, which never steps back;
//   RepeatedSample1M           5.2 MB: one 1 MiB sample listed 2^20 times,
//                              behind another track's only sample, which
//                              lies beyond the end of the file;
//   RepeatedSample1MEdits      13.6 MB: the same sample listed once and
//                              presented by 2^20 one-sample edits;
//   ManyTracks100K             44 MB: 100,000 tracks of one sample each.
//
// They are written into the cache beside the others once, and again when
// this program was built after them (a change to a builder rebuilds it).
// Names pick some of the inputs.
//
// Per input it prints each run, then a Markdown table of the medians:
// packets handed out by each, the processor time of each demux loop and the
// ratio libavformat's time / ours (above 1: ours is faster; also of the
// fastest runs, which other work on the machine disturbs least), minor page
// faults per packet during the loop, and the peak resident set of each
// process (ru_maxrss from wait4) with what the loop added to it. A side whose
// run failed stops there; the notes under the table say how it failed.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "demux_figures.h"
#include "demux_inputs.h"
#include "fresh_process.h"
#include "hostile_mp4.h"
#include "support/layout_movies.h"

namespace {

using namespace vantorel::bench;
namespace test = vantorel::test;

struct Run {
  DemuxFigures figures;
  long peak_kib = 0;
};

// One demuxer's runs on one input.
struct Side {
  const char* label;
  std::vector<Run> runs;
  std::string failure;  // why a run did not complete; the side then stops
};

double mebibytes(long kib) { return double(kib) / 1024; }

std::string size_text(uintmax_t bytes) {
  char text[32];
  if (bytes >= 1000000) {
    std::snprintf(text, sizeof text, "%.1f MB", double(bytes) / 1e6);
  } else {
    std::snprintf(text, sizeof text, "%.1f kB", double(bytes) / 1e3);
  }
  return text;
}

double faults_per_packet(const DemuxFigures& figures) {
  return double(figures.faults) / double(std::max<uint64_t>(figures.loop.packets, 1));
}

// The median of VALUE over the runs (the upper one of an even count).
template <typename Value>
double median(const std::vector<Run>& runs, Value value) {
  std::vector<double> values;
  for (const Run& run : runs) values.push_back(double(value(run)));
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

double median_seconds(const Side& side) {
  return median(side.runs, [](const Run& r) { return r.figures.seconds; });
}

double best_seconds(const Side& side) {
  double best = 1e30;
  for (const Run& run : side.runs) best = std::min(best, run.figures.seconds);
  return best;
}

// The address space a demuxing process of FILE may use: the file's size and
// 1 GiB, which is far more than a demuxer needs whatever it keeps of its
// input. A process that tries to allocate what a table claims fails within
// seconds, and the machine keeps its memory.
rlim_t address_space_limit(const fs::path& file) {
  constexpr rlim_t kHeadroom = rlim_t(1) << 30;
  std::error_code error;
  const uintmax_t size = fs::file_size(file, error);
  return kHeadroom + (error ? 0 : rlim_t(size));
}

void run_once(Side& side, int index, const std::vector<std::string>& argv,
              rlim_t address_space) {
  if (!side.failure.empty()) return;
  const std::optional<Child> child = run_child(argv, address_space);
  if (!child) {
    side.failure = "cannot start " + argv[0];
  } else if (!child->succeeded()) {
    char figures[96];
    std::snprintf(figures, sizeof figures, " after %.2f s, peak %.0f MiB", child->seconds(),
                  mebibytes(child->peak_rss_kib()));
    side.failure = child->failure() + figures + ", address space limited to " +
                   std::to_string(address_space >> 20) + " MiB";
  } else if (const auto figures = parse_figures(child->output)) {
    side.runs.push_back({*figures, child->peak_rss_kib()});
    std::printf(
        "  run %d  %-11s %9llu packets  %9.1f ms  %7.2f faults/packet  peak %7.1f MiB"
        "  (%.1f MiB at start)%s%s\n",
        index, side.label, (unsigned long long)figures->loop.packets, figures->seconds * 1e3,
        faults_per_packet(*figures), mebibytes(child->peak_rss_kib()),
        mebibytes(figures->start_rss_kib),
        figures->loop.error.empty() ? "" : "  stopped: ", figures->loop.error.c_str());
  } else {
    side.failure = "printed no figures";
  }
  if (!side.failure.empty()) {
    std::printf("  run %d  %-11s failed: %s\n", index, side.label, side.failure.c_str());
  }
  std::fflush(stdout);
}

struct Row {
  std::string name;
  Side ours{"vantorel", {}, {}};
  Side peer{"libavformat", {}, {}};
};

// "a / b" of the two sides' medians; "failed" for a side without runs.
template <typename Value>
std::string pair(const Row& row, const char* format, Value value) {
  auto cell = [&](const Side& side) {
    if (side.runs.empty()) return std::string("failed");
    char text[64];
    std::snprintf(text, sizeof text, format, median(side.runs, value));
    return std::string(text);
  };
  return cell(row.ours) + " / " + cell(row.peer);
}

// What the table cannot show of a side: how it failed, or why its loop
// stopped before the end of the input.
void add_notes(const Row& row, const Side& side, std::vector<std::string>& notes) {
  const std::string who = row.name + ", " + side.label;
  if (!side.failure.empty()) notes.push_back(who + ": a run failed (" + side.failure + ")");
  for (const Run& run : side.runs) {
    if (run.figures.loop.error.empty()) continue;
    notes.push_back(who + ": stopped before the end (" + run.figures.loop.error + ")");
    break;
  }
}

// libavformat's time over ours, "-" when a side has no runs.
std::string ratio_text(const Row& row, double (*seconds)(const Side&)) {
  if (row.ours.runs.empty() || row.peer.runs.empty()) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.2fx", seconds(row.peer) / std::max(seconds(row.ours), 1e-9));
  return text;
}

void print_row(const Row& row) {
  std::printf("| %s | %s | %s | %s | %s | %s | %s | %s |\n", row.name.c_str(),
              pair(row, "%.0f", [](const Run& r) { return r.figures.loop.packets; }).c_str(),
              pair(row, "%.1f", [](const Run& r) { return r.figures.seconds * 1e3; }).c_str(),
              ratio_text(row, median_seconds).c_str(), ratio_text(row, best_seconds).c_str(),
              pair(row, "%.2f", [](const Run& r) { return faults_per_packet(r.figures); }).c_str(),
              pair(row, "%.1f", [](const Run& r) { return mebibytes(r.peak_kib); }).c_str(),
              pair(row, "%.1f", [](const Run& r) {
                return mebibytes(r.peak_kib - r.figures.start_rss_kib);
              }).c_str());
}

void print_table(const std::vector<Row>& rows, int runs) {
  std::printf(
      "\nMedians of %d runs each. ratio = libavformat's time / ours (above 1: ours is faster);\n"
      "best ratio: the same of each side's fastest run, which a busy machine disturbs least.\n"
      "time: processor time of the demux loop; faults: minor page faults of the loop per packet;\n"
      "peak: the process's maximum resident set, shared libraries included; growth: peak less\n"
      "the peak before the loop began (what the demuxing itself added). Every process may use\n"
      "an address space of the file's size and 1 GiB; \"failed\": a run did not finish (notes).\n\n",
      runs);
  std::printf(
      "| input | packets (ours / libavformat) | time ms (ours / libavformat) | ratio | "
      "best ratio | "
      "faults/packet (ours / libavformat) | peak MiB (ours / libavformat) | "
      "growth MiB (ours / libavformat) |\n"
      "|---|---|---|---|---|---|---|---|\n");
  std::vector<Run> ours;
  std::vector<Run> peer;
  std::vector<std::string> notes;
  for (const Row& row : rows) {
    print_row(row);
    ours.insert(ours.end(), row.ours.runs.begin(), row.ours.runs.end());
    peer.insert(peer.end(), row.peer.runs.begin(), row.peer.runs.end());
    add_notes(row, row.ours, notes);
    add_notes(row, row.peer, notes);
  }
  auto at_start = [](const Run& r) { return mebibytes(r.figures.start_rss_kib); };
  std::printf("\nBefore its loop a process held %.1f MiB (ours) and %.1f MiB (libavformat).\n",
              median(ours, at_start), median(peer, at_start));
  for (const std::string& note : notes) std::printf("%s\n", note.c_str());
}

// An input this program writes itself: its name, its file in the cache and
// the builder of its bytes.
struct WrittenInput {
  const char* name;
  const char* file;
  test::Bytes (*bytes)();
};

const WrittenInput kWrittenInputs[] = {
    {"HostileStsz8M", "hostile_stsz_8M_samples.mp4", [] { return hostile_mp4({}); }},
    {"HostileStsz8MCttsEdits", "hostile_stsz_8M_samples_ctts_elst.mp4",
     [] { return hostile_mp4({.ctts_and_edit_list = true}); }},
    {"HostileRepeatedEdits", "hostile_600_edits_of_10000_samples.mp4",
     [] {
       constexpr uint32_t kSamples = 10'000;
       return hostile_mp4({.samples = kSamples,
                           .mdat_payload = kSamples * HostileTable{}.sample_size,
                           .repeating_edits = 600});
     }},
    {"InterleavedAudioStepBack", "interleaved_4000_50KB_video_1KB_audio_audio_edits_split.mp4",
     [] {
       return test::interleaved_movie({.audio_edits = test::InterleavedMovie::Edits::SplitInHalf});
     }},
    {"InterleavedAudioWholeEdit", "interleaved_4000_50KB_video_1KB_audio_audio_edit_whole.mp4",
     [] { return test::interleaved_movie({.audio_edits = test::InterleavedMovie::Edits::Whole}); }},
    {"RepeatedSample1M", "one_1MiB_sample_listed_1M_times_behind_a_lost_one.mp4",
     [] { return test::repeated_sample_file({}); }},
    {"RepeatedSample1MEdits", "one_1MiB_sample_in_1M_edits_behind_a_lost_one.mp4",
     [] { return test::repeated_sample_file({.through_edit_list = true}); }},
    {"ManyTracks100K", "100000_tracks_of_one_sample.mp4",
     [] { return test::many_tracks_movie(100'000); }},
};

// INPUT's file, written when it is missing or older than this program: a
// change to a builder rebuilds the program, and its files are made again
// once. Each is written under a fresh name and renamed, so that an
// interrupted run leaves no partial file under the final name.
Case written_case(const WrittenInput& input) {
  Case c{input.name, "mp4", cache_dir() / input.file, {}, 0};
  std::error_code error;
  const auto made = fs::last_write_time(c.file, error);
  std::error_code no_program;
  const auto built = fs::last_write_time("/proc/self/exe", no_program);
  if (!error && !no_program && made >= built) return c;
  std::fprintf(stderr, "demux_vs_libavformat: making %s\n", c.file.c_str());
  fs::create_directories(c.file.parent_path());
  const fs::path temporary = c.file.string() + ".part" + std::to_string(getpid());
  // Made in a process of its own: building a large file here would leave
  // this process a larger resident set, which every demux process forked
  // after it would start with and count in its peak.
  const pid_t maker = fork();
  if (maker == 0) {
    const test::Bytes bytes = input.bytes();
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    out.close();
    _exit(out ? 0 : 1);
  }
  int status = 0;
  const bool made_it = maker > 0 && waitpid(maker, &status, 0) == maker && WIFEXITED(status) &&
                       WEXITSTATUS(status) == 0;
  if (!made_it) {
    fs::remove(temporary, error);
    c.error = "cannot write " + c.file.string();
  } else {
    fs::rename(temporary, c.file);
  }
  return c;
}

// An input by name, made only when it is asked for.
struct Input {
  std::string name;
  std::function<Case()> make;
};

std::vector<Input> all_inputs() {
  std::vector<Input> inputs;
  for (const NamedInput& input : kPeerInputs) inputs.push_back({input.name, input.make});
  for (const WrittenInput& input : kWrittenInputs) {
    inputs.push_back({input.name, [&input] { return written_case(input); }});
  }
  return inputs;
}

int usage() {
  std::fprintf(stderr,
               "usage: demux_vs_libavformat [--runs N] [--file mp4|webm|ts PATH]... [NAME]...\n"
               "names:");
  for (const Input& input : all_inputs()) std::fprintf(stderr, " %s", input.name.c_str());
  std::fprintf(stderr, "\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  std::vector<Case> cases;
  std::vector<std::string> names;
  for (int arg = 1; arg < argc; ++arg) {
    if (std::strcmp(argv[arg], "--runs") == 0 && arg + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++arg]));
    } else if (std::strcmp(argv[arg], "--file") == 0 && arg + 2 < argc) {
      if (!known_format(argv[arg + 1])) return usage();
      Case c{argv[arg + 2], argv[arg + 1], argv[arg + 2], {}, 0};
      c.packets = ffprobe_packets(c.file);
      cases.push_back(c);
      arg += 2;
    } else if (argv[arg][0] == '-') {
      return usage();
    } else {
      names.emplace_back(argv[arg]);
    }
  }
  const bool every_input = cases.empty() && names.empty();
  for (const Input& input : all_inputs()) {
    if (every_input) cases.push_back(input.make());
    if (std::find(names.begin(), names.end(), input.name) != names.end()) {
      cases.push_back(input.make());
      std::erase(names, input.name);
    }
  }
  if (!names.empty()) return usage();

  const std::string ours = program_beside_this("vantorel_demux_once");
  const std::string peer = program_beside_this("libavformat_demux_once");
  std::vector<Row> rows;
  for (const Case& c : cases) {
    std::printf("%s (%s, %s, ffprobe: %s packets)\n", c.name.c_str(), c.file.c_str(),
                c.error.empty() ? size_text(fs::file_size(c.file)).c_str() : "missing",
                c.packets > 0 ? std::to_string(c.packets).c_str() : "-");
    if (!c.error.empty()) {
      std::printf("  skipped: %s\n", c.error.c_str());
      continue;
    }
    warm(c.file);
    const rlim_t address_space = address_space_limit(c.file);
    Row row{c.name};
    for (int i = 1; i <= runs; ++i) {
      // Each side goes first in every other run.
      const bool ours_first = i % 2 == 1;
      for (int turn = 0; turn < 2; ++turn) {
        if ((turn == 0) == ours_first) {
          run_once(row.ours, i, {ours, c.format, c.file.string()}, address_space);
        } else {
          run_once(row.peer, i, {peer, c.file.string()}, address_space);
        }
      }
    }
    rows.push_back(row);
  }
  print_table(rows, runs);
  return 0;
}
