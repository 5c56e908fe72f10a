/*
 * Computes an Opus packet's duration in 48 kHz samples from its TOC byte: the upper five bits pick
 * the frame size and the low two bits the frame count.
 */
#include "container/ogg/opus_packet_duration.h"

#include <algorithm>

namespace vantorel {
namespace {

constexpr int64_t kSilkFrameSizes[4] = {480, 960, 1920, 2880};  // 10, 20, 40, 60 ms
constexpr unsigned kLastSilkConfig = 11;
constexpr unsigned kLastHybridConfig = 15;
constexpr uint8_t kFrameCountMask = 0x3F;

int64_t frame_size(unsigned config) {
  if (config <= kLastSilkConfig) return kSilkFrameSizes[config & 3];
  if (config <= kLastHybridConfig) return int64_t{480} << (config & 1);
  return int64_t{120} << (config & 3);  // CELT-only: 2.5 to 20 ms
}

}  // namespace

int64_t opus_packet_duration(std::span<const uint8_t> packet) {
  if (packet.empty()) return 0;
  const uint8_t toc = packet[0];
  const unsigned code = toc & 3;  // 0: one frame, 1 and 2: two frames, 3: a counted run
  if (code >= 2 && packet.size() < 2) return 0;
  int64_t frames = code == 0 ? 1 : 2;
  // Example: TOC 0xFB (config 31, code 3) with count byte 0x05 gives 5 frames of 960, so 4800
  // samples.
  if (code == 3) frames = std::max<int64_t>(packet[1] & kFrameCountMask, 1);
  return frame_size(toc >> 3) * frames;
}

}  // namespace vantorel
