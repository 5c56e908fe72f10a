// 1080p HEVC, VP9 and AV1 streams decoded through the C interface on the
// stand-in VA driver (whose image copy is one memcpy), against a plain
// memcpy of the same picture bytes in the same run. Each iteration pushes
// one packet, polls its picture (1920 x 1080 NV12) and frees it; at the end
// the program prints each codec's decode bandwidth as a ratio of memcpy's
// (aim: at least 0.25, the library's own cost within about four picture
// copies). The clips are made with ffmpeg when the program starts.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <vantorel/pipeline.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "capi/pipeline/decode_session_handle.h"
#include "decode/av1/av1_obu.h"
#include "ratio_reporter.h"
#include "support/stand_in_va.h"

namespace {

constexpr std::size_t kPictureBytes = std::size_t{1920} * 1080 * 3 / 2;
const char kSource[] = "-f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 12 -pix_fmt yuv420p ";

std::vector<uint8_t> encode(const std::string& options, const char* suffix) {
  std::string path = std::string("/tmp/vantorel-bench-XXXXXX") + suffix;
  const int fd = mkstemps(path.data(), int(std::strlen(suffix)));
  if (fd < 0) std::abort();
  close(fd);
  const std::string command = "ffmpeg -v error -y " + std::string(kSource) + options + " " + path;
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "codec_decode_bench: ffmpeg could not make %s\n", suffix);
    std::exit(1);
  }
  std::vector<uint8_t> bytes;
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    uint8_t chunk[65536];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
      bytes.insert(bytes.end(), chunk, chunk + n);
    }
    std::fclose(file);
  }
  std::remove(path.c_str());
  return bytes;
}

using Packets = std::vector<std::vector<uint8_t>>;

// HEVC: every NAL unit up to and including a slice.
Packets hevc_clip() {
  const auto bytes = encode(
      "-c:v libx265 -x265-params keyint=2:min-keyint=2:scenecut=0:bframes=0:ref=1:wpp=0:"
      "open-gop=0:weightp=0:log-level=error",
      ".hevc");
  Packets packets;
  std::vector<uint8_t> current;
  std::size_t start = bytes.size();
  auto flush_unit = [&](std::size_t end) {
    if (start >= end) return;
    current.insert(current.end(), bytes.begin() + std::ptrdiff_t(start),
                   bytes.begin() + std::ptrdiff_t(end));
    if (((bytes[start + 3] >> 1) & 0x3F) < 32) packets.push_back(std::exchange(current, {}));
  };
  for (std::size_t i = 0; i + 3 < bytes.size(); ++i) {
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
      flush_unit(i);
      start = i;
      i += 2;
    }
  }
  flush_unit(bytes.size());
  return packets;
}

// VP9: the frames of an IVF file.
Packets vp9_clip() {
  const auto bytes = encode(
      "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -b:v 2M -g 15 -auto-alt-ref 0 "
      "-lag-in-frames 0 -tile-columns 0 -tile-rows 0 -row-mt 0 -aq-mode 0 -f ivf",
      ".ivf");
  Packets packets;
  for (std::size_t pos = 32; pos + 12 <= bytes.size();) {
    const std::size_t size =
        bytes[pos] | bytes[pos + 1] << 8 | bytes[pos + 2] << 16 | std::size_t(bytes[pos + 3]) << 24;
    pos += 12;
    if (bytes.size() - pos < size) break;
    packets.emplace_back(bytes.begin() + std::ptrdiff_t(pos),
                         bytes.begin() + std::ptrdiff_t(pos + size));
    pos += size;
  }
  return packets;
}

// AV1: temporal units of a low-overhead OBU stream.
Packets av1_clip() {
  const auto bytes = encode(
      "-c:v libaom-av1 -cpu-used 8 -usage realtime -g 1 -crf 35 -b:v 0 -tiles 1x1 -row-mt 0 "
      "-aq-mode 0 -enable-cdef 0 -enable-restoration 0 -enable-global-motion 0 "
      "-enable-filter-intra 0 -enable-intra-edge-filter 0 -enable-dual-filter 0 "
      "-enable-interintra-comp 0 -enable-masked-comp 0 -enable-dist-wtd-comp 0 "
      "-enable-ref-frame-mvs 0 -aom-params "
      "enable-warped-motion=0:enable-order-hint=0:enable-tpl-model=0 -f obu",
      ".obu");
  Packets packets;
  auto obus = vantorel::split_av1_obus(bytes);
  if (!obus) return packets;
  std::size_t unit_start = 0;
  for (const auto& obu : *obus) {
    // The OBU's header and size field sit just before its payload.
    std::size_t header_start = obu.payload_start - 1;
    while (header_start > 0 && (bytes[header_start] & 0x80) != 0) --header_start;
    --header_start;
    if (obu.obu_type == 2 && header_start > unit_start) {
      packets.emplace_back(bytes.begin() + std::ptrdiff_t(unit_start),
                           bytes.begin() + std::ptrdiff_t(header_start));
      unit_start = header_start;
    }
  }
  packets.emplace_back(bytes.begin() + std::ptrdiff_t(unit_start), bytes.end());
  return packets;
}

const Packets& clip(vantorel_codec codec) {
  static std::map<vantorel_codec, Packets> made;
  auto found = made.find(codec);
  if (found == made.end()) {
    Packets packets = codec == VANTOREL_CODEC_HEVC  ? hevc_clip()
                      : codec == VANTOREL_CODEC_VP9 ? vp9_clip()
                                                    : av1_clip();
    found = made.emplace(codec, std::move(packets)).first;
  }
  return found->second;
}

void BM_Memcpy1080(benchmark::State& state) {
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

void decode_1080(benchmark::State& state, vantorel_codec codec) {
  vantorel::test::StandInVa va;
  va.set_recording(false);
  const Packets& packets = clip(codec);
  const auto config = vantorel_auto_video_decode_config_new(codec, 0, 0, 1, 25, nullptr, 0);
  vantorel_decode_session* session = nullptr;
  if (packets.empty() ||
      vantorel::capi::decode_session_open_on(&config, &session, va.platform()) != 0) {
    state.SkipWithError("no clip or open failed");
    return;
  }
  std::size_t next = 0, pictures = 0;
  for (auto _ : state) {
    vantorel_packet packet{};
    packet.data = const_cast<uint8_t*>(packets[next].data());
    packet.size = packets[next].size();
    next = (next + 1) % packets.size();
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
BENCHMARK_CAPTURE(decode_1080, Hevc, VANTOREL_CODEC_HEVC);
BENCHMARK_CAPTURE(decode_1080, Vp9, VANTOREL_CODEC_VP9);
BENCHMARK_CAPTURE(decode_1080, Av1, VANTOREL_CODEC_AV1);


}  // namespace

int main(int argc, char** argv) {
  for (vantorel_codec codec : {VANTOREL_CODEC_HEVC, VANTOREL_CODEC_VP9, VANTOREL_CODEC_AV1}) {
    clip(codec);  // made before any timing
  }
  // Both run one 1080p picture per iteration, so the ratio of their times
  // is the ratio of their bandwidths.
  return vantorel::bench::run_with_ratios(argc, argv, {
      {"decode_1080/Hevc / memcpy bandwidth", "BM_Memcpy1080", "decode_1080/Hevc", "at least 0.25"},
      {"decode_1080/Vp9 / memcpy bandwidth", "BM_Memcpy1080", "decode_1080/Vp9", "at least 0.25"},
      {"decode_1080/Av1 / memcpy bandwidth", "BM_Memcpy1080", "decode_1080/Av1", "at least 0.25"}});
}
