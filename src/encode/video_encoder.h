// The interface of video encoders, behind vantorel_auto_encoder and inside
// encode sessions: pictures in, one encoded packet per picture out.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "common/codec_object.h"
#include "common/packet.h"
#include "common/stream_info.h"
#include "device/frame.h"
#include "encode/encoder_error.h"

namespace vantorel {

class VideoEncoder : public CodecObject {
 public:
  // The description of the encoded stream; valid while the encoder lives.
  virtual const StreamInfo& stream_info() const = 0;

  // Encodes one picture; the caller keeps the frame.
  virtual std::expected<void, EncoderError> push_frame(const VideoFrame& frame) = 0;

  // The oldest encoded packet, or nothing.
  virtual std::optional<Packet> poll_packet() = 0;

  // Ends the input: later pushes answer Closed; queued packets stay.
  virtual std::expected<void, EncoderError> flush() = 0;

  // Changes nothing: the VA-API encoders run at a constant quantiser and
  // answer Unsupported.
  virtual std::expected<void, EncoderError> set_bitrate(uint32_t bits_per_second) = 0;
};

}  // namespace vantorel
