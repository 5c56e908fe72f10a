// The VA-API video decoder behind every decode session: the frame shared by
// all codecs (open checks, end of stream, polling, release) around a tagged
// variant with one alternative per codec.
//
// A codec alternative is a class with
//   DecodeResult decode(const Packet& packet);   // a packet to decode
//   std::optional<VideoFrame> pop_frame();       // the oldest picture
//   void release();                              // gives back VA objects and queued pictures
// and optionally
//   void release_lent_slot();                    // run first in every push, poll and flush
// The frame answers Closed after flush and skips packets marked discard
// before `decode` sees them. A new codec joins by adding its class to
// Alternative and a case to make_alternative().
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <variant>

#include "decode/av1/av1_decoder.h"
#include "decode/h264/h264_decoder.h"
#include "decode/hevc/hevc_decoder.h"
#include "decode/vp9/vp9_decoder.h"
#include "decode/video_decoder.h"
#include "va/va_api.h"

namespace vantorel {

class VaapiVideoDecoder final : public VideoDecoder {
 public:
  using Alternative = std::variant<H264Decoder, HevcDecoder, Av1Decoder, Vp9Decoder>;

  // Checks the configuration (codec, option flag, time base, output mode,
  // in that order), opens the first VA display of `platform` and pre-loads
  // the parameter sets of the configuration.
  static std::expected<std::unique_ptr<VaapiVideoDecoder>, VideoDecodeError> open(
      const VideoDecodeConfig& config, const va::VaPlatform& platform);

  VaapiVideoDecoder(StreamInfo info, Alternative alternative)
      : info_(std::move(info)), alternative_(std::move(alternative)) {}

  const StreamInfo& stream_info() const override { return info_; }
  DecodeResult push_packet(const Packet& packet) override;
  DecodedPicture poll_frame() override;
  DecodeResult flush() override;
  void release() override;

  Alternative& alternative() { return alternative_; }

 private:
  void release_lent_slot();

  StreamInfo info_;
  Alternative alternative_;
  bool end_of_stream_ = false;
};

// The decoder behind vantorel_decode_session_open, on `platform`'s display.
std::expected<std::unique_ptr<VideoDecoder>, VideoDecodeError> open_video_decoder(
    const VideoDecodeConfig& config, const va::VaPlatform& platform);

}  // namespace vantorel
