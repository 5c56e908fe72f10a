// The H.264 alternative of the VA-API decoder: Annex B packets in, one
// picture per slice NAL unit decoded on the GPU, read back as packed NV12
// (or lent out as DMA-BUF). Its subset: Baseline and Main profile
// progressive frames, picture order count type 0, one slice per picture,
// I and P slices, one list-0 reference (the newest), CAVLC P slices, no
// weighted prediction, list modification or adaptive marking.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "common/packet.h"
#include "decode/decoded_queue.h"
#include "decode/h264/h264_dpb.h"
#include "decode/h264/h264_nal.h"
#include "decode/h264/h264_parameter_sets.h"
#include "decode/h264/h264_poc.h"
#include "decode/h264/h264_slice_header.h"
#include "decode/va_decode.h"
#include "decode/video_decoder.h"
#include "device/frame.h"
#include "va/va_display.h"

namespace vantorel {

// A queued picture and, for a DMA-BUF picture, the slot it stays lent from.
struct H264OutputEntry {
  VideoFrame frame;
  bool lent = false;
  std::size_t slot = 0;
};

// The VA objects and tables of one stream, made on its first slice.
struct H264VaResources {
  DecodeVaResources va;
  H264Dpb dpb;
  // The SPS values the surfaces were made for; a slice of another SPS must
  // match them.
  uint32_t coded_width = 0;
  uint32_t coded_height = 0;
  uint32_t max_num_ref_frames = 0;
  uint8_t profile_idc = 0;
};

class H264Decoder {
 public:
  H264Decoder(va::VaDisplay display, const VideoDecodeConfig& config);
  H264Decoder(H264Decoder&&) noexcept = default;
  H264Decoder& operator=(H264Decoder&&) noexcept = default;

  // The parameter sets of an Annex B codec configuration; units that do
  // not parse are skipped, and the last good SPS and PPS are kept.
  void preload(std::span<const uint8_t> codec_config);

  DecodeResult decode(const Packet& packet);
  std::optional<VideoFrame> pop_frame();
  // Ends the lending of the picture polled last (DMA-BUF mode).
  void release_lent_slot();
  void release();

  // For tests: the decoder's state.
  const std::optional<H264VaResources>& resources() const { return resources_; }
  std::size_t queued() const { return queue_.size(); }

 private:
  // Bytes of a slice NAL unit unescaped to read its header.
  static constexpr std::size_t kSliceHeaderBytes = 512;

  DecodeResult decode_slice(const Packet& packet, std::span<const uint8_t> nal, uint8_t nal_ref_idc,
                            bool idr);
  std::expected<H264SliceHeader, VideoDecodeError> read_slice_header(std::span<const uint8_t> nal,
                                                                     uint8_t nal_ref_idc,
                                                                     bool idr) const;
  DecodeResult create_resources(const H264Sps& sps);
  DecodeResult check_resources_fit(const H264Sps& sps) const;

  va::VaDisplay display_;
  DecoderOutputMode output_mode_;
  uint32_t max_width_;
  uint32_t max_height_;
  std::optional<H264Sps> sps_;
  std::optional<H264Pps> pps_;
  H264PocState poc_state_;
  std::optional<H264VaResources> resources_;
  DecodedQueue<H264OutputEntry> queue_;
  std::optional<std::size_t> lent_slot_;
};

}  // namespace vantorel
