// One demux of one file through libavformat, the peer the library is
// measured against: avformat_open_input, av_read_frame until the end,
// av_packet_unref on every packet, in a process that does nothing else.
// demux_vs_libavformat runs it beside vantorel_demux_once and reads the line
// of figures it prints (demux_figures.h). Built only for the benchmarks; the
// library never links libavformat.
//
//   libavformat_demux_once FILE
extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <cstdio>
#include <string>

#include "demux_figures.h"
#include "keep.h"

namespace {

std::string describe(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  return text;
}

vantorel::bench::LoopResult demux(const char* file) {
  AVFormatContext* context = nullptr;
  const int opened = avformat_open_input(&context, file, nullptr, nullptr);
  if (opened < 0) return {0, "open: " + describe(opened)};
  vantorel::bench::LoopResult result;
  AVPacket* packet = av_packet_alloc();
  int read = 0;
  while ((read = av_read_frame(context, packet)) >= 0) {
    vantorel::bench::keep(packet->data);
    av_packet_unref(packet);
    ++result.packets;
  }
  if (read != AVERROR_EOF) result.error = "read: " + describe(read);
  av_packet_free(&packet);
  avformat_close_input(&context);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: libavformat_demux_once FILE\n");
    return 2;
  }
  av_log_set_level(AV_LOG_FATAL);
  return vantorel::bench::measure_and_print([&] { return demux(argv[1]); });
}
