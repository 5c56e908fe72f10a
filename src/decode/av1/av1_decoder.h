// The AV1 alternative of the VA-API decoder: packets of OBUs with size
// fields in, each shown key frame decoded on the GPU into the stream's one
// surface and read back as packed NV12 at its own size. Its subset: 8-bit
// 4:2:0 Main profile, every frame a shown key frame, most coding tools off
// in the sequence header, no segmentation, one tile.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "common/packet.h"
#include "decode/av1/av1_headers.h"
#include "decode/decoded_queue.h"
#include "decode/va_decode.h"
#include "decode/video_decoder.h"
#include "device/frame.h"
#include "va/va_display.h"

namespace vantorel {

class Av1Decoder {
 public:
  Av1Decoder(va::VaDisplay display, const VideoDecodeConfig& config);
  Av1Decoder(Av1Decoder&&) noexcept = default;
  Av1Decoder& operator=(Av1Decoder&&) noexcept = default;

  // The first sequence header OBU (with a payload) of the codec
  // configuration: a plain OBU sequence, or an "av1C" record whose
  // configuration OBUs follow its four header bytes. A header that does not
  // parse leaves none.
  void preload(std::span<const uint8_t> codec_config);

  DecodeResult decode(const Packet& packet);
  std::optional<VideoFrame> pop_frame() { return queue_.pop(); }
  void release();

  const std::optional<Av1SequenceHeader>& sequence_header() const { return sequence_; }

 private:
  DecodeResult decode_frame(const Packet& packet, const Av1FrameHeader& header,
                            std::span<const uint8_t> tile_data);

  va::VaDisplay display_;
  uint32_t max_width_;
  uint32_t max_height_;
  std::optional<Av1SequenceHeader> sequence_;
  std::optional<Av1FrameHeader> pending_;
  std::optional<DecodeVaResources> resources_;
  DecodedQueue<VideoFrame> queue_;
};

}  // namespace vantorel
