// The VP9 alternative of the VA-API decoder: one frame per packet (the
// first frame's header is read, the whole payload goes to the driver),
// VP9's eight reference slots over a pool of nine surfaces, each frame read
// back as packed NV12 at its own size. Its subset: profile 0, shown frames,
// no lossless mode, no segmentation, one tile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "common/packet.h"
#include "decode/decoded_queue.h"
#include "decode/va_decode.h"
#include "decode/video_decoder.h"
#include "decode/vp9/vp9_header.h"
#include "device/frame.h"
#include "va/va_display.h"

namespace vantorel {

class Vp9Decoder {
 public:
  static constexpr std::size_t kSurfaces = 9;

  Vp9Decoder(va::VaDisplay display, const VideoDecodeConfig& config);
  Vp9Decoder(Vp9Decoder&&) noexcept = default;
  Vp9Decoder& operator=(Vp9Decoder&&) noexcept = default;

  DecodeResult decode(const Packet& packet);
  std::optional<VideoFrame> pop_frame() { return queue_.pop(); }
  void release();

  const Vp9RefSlots& slots() const { return slots_; }
  const std::optional<DecodeVaResources>& resources() const { return resources_; }

 private:
  va::VaDisplay display_;
  uint32_t max_width_;
  uint32_t max_height_;
  Vp9RefSlots slots_{};
  std::optional<DecodeVaResources> resources_;
  DecodedQueue<VideoFrame> queue_;
};

}  // namespace vantorel
