// The HEVC alternative of the VA-API decoder: Annex B packets in, each
// picture decoded on the GPU and read back as packed NV12 inside its
// conformance window. Its subset: 8-bit 4:2:0 Main profile, one slice
// segment per picture, I and P slices, a P picture predicting from the
// previous reference picture only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "common/packet.h"
#include "decode/decoded_queue.h"
#include "decode/hevc/hevc_nal.h"
#include "decode/hevc/hevc_parameter_sets.h"
#include "decode/va_decode.h"
#include "decode/video_decoder.h"
#include "device/frame.h"
#include "va/va_display.h"

namespace vantorel {

// The VA objects of one stream, made on its first decodable slice, and the
// picture that later P pictures predict from.
struct HevcVaResources {
  static constexpr std::size_t kSurfaces = 3;
  DecodeVaResources va;
  struct Previous {
    std::size_t slot = 0;
    int32_t poc = 0;
  };
  std::optional<Previous> previous;
  uint64_t cursor = 0;  // rotation over the surfaces
};

class HevcDecoder {
 public:
  HevcDecoder(va::VaDisplay display, const VideoDecodeConfig& config);
  HevcDecoder(HevcDecoder&&) noexcept = default;
  HevcDecoder& operator=(HevcDecoder&&) noexcept = default;

  // The parameter sets of an Annex B codec configuration; units that do
  // not parse are skipped, and the last good SPS and PPS are kept.
  void preload(std::span<const uint8_t> codec_config);

  DecodeResult decode(const Packet& packet);
  std::optional<VideoFrame> pop_frame() { return queue_.pop(); }
  void release();

  const std::optional<HevcVaResources>& resources() const { return resources_; }

 private:
  DecodeResult decode_slice(const Packet& packet, std::span<const uint8_t> nal,
                            const HevcNalUnit& unit);
  DecodeResult prepare_resources(const HevcSps& sps);

  va::VaDisplay display_;
  uint32_t max_width_;
  uint32_t max_height_;
  std::optional<HevcSps> sps_;
  std::optional<HevcPps> pps_;
  int32_t prev_poc_msb_ = 0;
  uint32_t prev_poc_lsb_ = 0;
  std::optional<HevcVaResources> resources_;
  DecodedQueue<VideoFrame> queue_;
};

// Picture order count of a non-IDR picture from its LSB and the previous
// reference picture's MSB and LSB (8.3.1); nothing when it overflows.
struct HevcPoc {
  int32_t msb = 0;
  int32_t poc = 0;
};
std::optional<HevcPoc> hevc_picture_order_count(int32_t prev_msb, uint32_t prev_lsb, uint32_t lsb,
                                                uint32_t log2_max_lsb);

}  // namespace vantorel
