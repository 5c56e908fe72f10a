// One demux of one file through the library, as a C caller does it, in a
// process that does nothing else; demux_vs_libavformat runs it beside
// libavformat_demux_once and reads the line of figures it prints
// (demux_figures.h).
//
//   vantorel_demux_once mp4|webm|ts FILE
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "demux_figures.h"
#include "demux_inputs.h"
#include "file_demux.h"

int main(int argc, char** argv) {
  if (argc != 3 || !vantorel::bench::known_format(argv[1])) {
    std::fprintf(stderr, "usage: vantorel_demux_once mp4|webm|ts FILE\n");
    return 2;
  }
  const int fd = open(argv[2], O_RDONLY);
  if (fd < 0) {
    std::perror(argv[2]);
    return 1;
  }
  const int status = vantorel::bench::measure_and_print(
      [&] { return vantorel::bench::demux_file(argv[1], fd, [](uint64_t, uint64_t) {}); });
  close(fd);
  return status;
}
