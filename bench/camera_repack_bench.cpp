// The camera's repack of one captured picture (rows at the driver's stride
// into a packed picture of its own) against a plain memcpy of the same
// number of bytes, in the same run: 1920 x 1080 YUYV with padded rows and
// 1920 x 1080 NV12. At the end the program prints each repack's bandwidth
// as a share of memcpy's (the aim: at least 0.5).
//
// The repack is internal to the library, so this program links its objects
// rather than calling it through the C interface.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "device/camera/picture_repack.h"
#include "ratio_reporter.h"

namespace {

using vantorel::CaptureLayout;
using vantorel::PixelFormat;

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;

struct Picture {
  CaptureLayout layout;
  std::vector<uint8_t> memory;  // as the driver filled it, padding included
  std::size_t packed = 0;
};

Picture yuyv_padded() {
  Picture p{{PixelFormat::Yuyv, kWidth, kHeight, kWidth * 2 + 128}, {}, 0};
  p.memory.assign(p.layout.stride * kHeight, 0x5A);
  p.packed = std::size_t{kWidth} * 2 * kHeight;
  return p;
}

Picture nv12() {
  Picture p{{PixelFormat::Nv12, kWidth, kHeight, 2048}, {}, 0};
  p.memory.assign(p.layout.stride * (kHeight + kHeight / 2), 0x5A);
  p.packed = std::size_t{kWidth} * kHeight * 3 / 2;
  return p;
}

void repack(benchmark::State& state, const Picture& picture) {
  for (auto _ : state) {
    auto packed = vantorel::repack_picture(picture.layout, picture.memory);
    if (!packed || packed->size() != picture.packed) {
      state.SkipWithError("repack failed");
      return;
    }
    benchmark::DoNotOptimize(packed->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * picture.packed));
}

// The same bytes copied in one piece into a buffer that already exists.
void copy(benchmark::State& state, const Picture& picture) {
  std::vector<uint8_t> source(picture.packed, 0x5A);
  std::vector<uint8_t> sink(picture.packed);
  for (auto _ : state) {
    std::memcpy(sink.data(), source.data(), picture.packed);
    benchmark::DoNotOptimize(sink.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * picture.packed));
}

void BM_RepackYuyvPadded(benchmark::State& state) {
  static const Picture picture = yuyv_padded();
  repack(state, picture);
}
void BM_MemcpyYuyvPadded(benchmark::State& state) {
  static const Picture picture = yuyv_padded();
  copy(state, picture);
}
void BM_RepackNv12(benchmark::State& state) {
  static const Picture picture = nv12();
  repack(state, picture);
}
void BM_MemcpyNv12(benchmark::State& state) {
  static const Picture picture = nv12();
  copy(state, picture);
}

BENCHMARK(BM_RepackYuyvPadded);
BENCHMARK(BM_MemcpyYuyvPadded);
BENCHMARK(BM_RepackNv12);
BENCHMARK(BM_MemcpyNv12);

}  // namespace

// memcpy's time over the repack's is the repack's share of memcpy's
// bandwidth.
int main(int argc, char** argv) {
  return vantorel::bench::run_with_ratios(
      argc, argv,
      {{"YUYV padded repack bandwidth / memcpy bandwidth", "BM_MemcpyYuyvPadded",
        "BM_RepackYuyvPadded", "at least 0.5"},
       {"NV12 repack bandwidth / memcpy bandwidth", "BM_MemcpyNv12", "BM_RepackNv12",
        "at least 0.5"}});
}
