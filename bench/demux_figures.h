// The figures a one-file demux program (vantorel_demux_once,
// libavformat_demux_once) prints as one line on its standard output, and
// their reading back by the program that ran it. The program measures only
// its demux loop: processor time and minor page faults from opening the
// input to closing it; its peak memory is the whole process's, which the
// parent takes from wait4.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "fresh_process.h"

namespace vantorel::bench {

// What a demux loop reports: the packets it handed out, and why it stopped
// early ("" when it reached the end of the input).
struct LoopResult {
  uint64_t packets = 0;
  std::string error;
};

struct DemuxFigures {
  LoopResult loop;
  double seconds = 0;      // processor time of the loop
  long faults = 0;         // minor page faults during the loop
  long start_rss_kib = 0;  // peak resident set before the loop began
};

// Runs LOOP (a callable returning a LoopResult) once, measured, and prints
// its figures; the program's exit status.
template <typename Loop>
int measure_and_print(Loop&& loop) {
  DemuxFigures figures;
  figures.start_rss_kib = peak_rss_kib();
  const long faults = minor_faults();
  const double start = process_seconds();
  figures.loop = loop();
  figures.seconds = process_seconds() - start;
  figures.faults = minor_faults() - faults;
  std::printf("packets %llu seconds %.6f faults %ld start_rss_kib %ld error %s\n",
              (unsigned long long)figures.loop.packets, figures.seconds, figures.faults,
              figures.start_rss_kib, figures.loop.error.empty() ? "-" : figures.loop.error.c_str());
  return 0;
}

// The figures in LINE as measure_and_print wrote them; nothing when it does
// not hold them.
inline std::optional<DemuxFigures> parse_figures(const std::string& line) {
  DemuxFigures figures;
  unsigned long long packets = 0;
  int error_at = 0;
  if (std::sscanf(line.c_str(), "packets %llu seconds %lf faults %ld start_rss_kib %ld error %n",
                  &packets, &figures.seconds, &figures.faults, &figures.start_rss_kib,
                  &error_at) < 4 ||
      error_at == 0) {
    return std::nullopt;
  }
  figures.loop.packets = packets;
  figures.loop.error = line.substr(std::size_t(error_at));
  while (!figures.loop.error.empty() && figures.loop.error.back() == '\n') {
    figures.loop.error.pop_back();
  }
  if (figures.loop.error == "-") figures.loop.error.clear();
  return figures;
}

}  // namespace vantorel::bench
