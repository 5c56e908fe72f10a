// A 1080p H.264 stream decoded through the C interface on the stand-in VA
// driver (whose image copy is one memcpy), against a plain memcpy of the
// same picture bytes in the same run. Each iteration pushes one access
// unit, polls its picture (1920 x 1080 NV12, 3 110 400 bytes) and frees it;
// the bytes counted are the pictures'. At the end the program prints the
// decode bandwidth as a ratio of memcpy's: the library's own cost per
// picture (headers, buffers, read-back, the copy at the C boundary) should
// stay within about four picture copies, a ratio of at least 0.25.
//
// The clip is made with ffmpeg (libx264) when the program starts.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <vantorel/pipeline.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "capi/pipeline/decode_session_handle.h"
#include "ratio_reporter.h"
#include "support/stand_in_va.h"

namespace {

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;
constexpr std::size_t kPictureBytes = std::size_t{kWidth} * kHeight * 3 / 2;

// The clip's access units: every NAL unit up to and including a slice.
std::vector<std::vector<uint8_t>> make_clip() {
  char path[] = "/tmp/vantorel-bench-XXXXXX.h264";
  const int fd = mkstemps(path, 5);
  if (fd < 0) std::abort();
  close(fd);
  const std::string command =
      "ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 30 -c:v libx264 "
      "-profile:v main -coder 0 -bf 1 -refs 1 -x264-params "
      "b-bias=-100:b-adapt=1:weightp=0:b-pyramid=0 -pix_fmt yuv420p " +
      std::string(path);
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "h264_decode_bench: ffmpeg could not make the clip\n");
    std::exit(1);
  }
  std::vector<uint8_t> bytes;
  if (FILE* file = std::fopen(path, "rb")) {
    uint8_t chunk[65536];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
      bytes.insert(bytes.end(), chunk, chunk + n);
    }
    std::fclose(file);
  }
  std::remove(path);
  std::vector<std::vector<uint8_t>> units;
  std::vector<uint8_t> current;
  // `start` is where the current unit's 00 00 01 begins; nothing before the
  // first start code belongs to a unit.
  std::size_t start = bytes.size();
  auto flush_unit = [&](std::size_t end) {
    if (start >= end) return;
    current.insert(current.end(), bytes.begin() + static_cast<std::ptrdiff_t>(start),
                   bytes.begin() + static_cast<std::ptrdiff_t>(end));
    const uint8_t type = bytes[start + 3] & 0x1F;
    if (type == 1 || type == 5) units.push_back(std::exchange(current, {}));
  };
  for (std::size_t i = 0; i + 3 < bytes.size(); ++i) {
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
      flush_unit(i);
      start = i;
      i += 2;
    }
  }
  flush_unit(bytes.size());
  return units;
}

const std::vector<std::vector<uint8_t>>& clip() {
  static const auto units = make_clip();
  return units;
}

void BM_Memcpy1080(benchmark::State& state) {
  // Two pictures' worth apart from each other, as a read-back writes a
  // fresh buffer from an image the driver filled.
  std::vector<uint8_t> source(kPictureBytes, 0x5A);
  std::vector<uint8_t> target(kPictureBytes);
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), kPictureBytes);
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPictureBytes));
}
BENCHMARK(BM_Memcpy1080);

void BM_DecodeSession1080(benchmark::State& state) {
  vantorel::test::StandInVa va;
  va.set_recording(false);
  const auto& units = clip();
  const auto config =
      vantorel_auto_video_decode_config_new(VANTOREL_CODEC_H264, 0, 0, 1, 25, nullptr, 0);
  vantorel_decode_session* session = nullptr;
  if (vantorel::capi::decode_session_open_on(&config, &session, va.platform()) != 0) {
    state.SkipWithError("open failed");
    return;
  }
  std::size_t next = 0;
  std::size_t pictures = 0;
  for (auto _ : state) {
    vantorel_packet packet{};
    packet.data = const_cast<uint8_t*>(units[next].data());
    packet.size = units[next].size();
    packet.pts = static_cast<int64_t>(pictures);
    next = (next + 1) % units.size();
    if (const uint32_t status = vantorel_decode_session_push_packet(session, &packet)) {
      state.SkipWithError(("push answered " + std::to_string(status)).c_str());
      break;
    }
    vantorel_decoded_video_frame frame;
    bool has_frame = false;
    if (vantorel_decode_session_poll_frame(session, &frame, &has_frame) != 0 || !has_frame ||
        frame.size != kPictureBytes) {
      state.SkipWithError("no picture of 1920 x 1080");
      break;
    }
    benchmark::DoNotOptimize(frame.data);
    vantorel_decoded_video_frame_free(&frame);
    ++pictures;
  }
  vantorel_decode_session_close(session);
  state.SetBytesProcessed(static_cast<int64_t>(pictures * kPictureBytes));
}
BENCHMARK(BM_DecodeSession1080);


}  // namespace

int main(int argc, char** argv) {
  clip();  // made before any timing
  // Both run one 1080p picture per iteration, so the ratio of their times
  // is the ratio of their bandwidths.
  return vantorel::bench::run_with_ratios(argc, argv, {{"1080p decode / memcpy bandwidth", "BM_Memcpy1080", "BM_DecodeSession1080", "at least 0.25"}});
}
