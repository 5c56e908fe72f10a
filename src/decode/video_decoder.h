// The interface of video decoders, behind vantorel_decode_session:
// compressed packets in, decoded pictures out, in decode order.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "common/codec_object.h"
#include "common/packet.h"
#include "common/shared_bytes.h"
#include "common/stream_info.h"
#include "decode/video_decode_error.h"
#include "device/frame.h"

namespace vantorel {

// How a decoder hands out its pictures.
enum class DecoderOutputMode : uint8_t {
  DmaBuf = 0,  // the surface exported as DMA-BUF and lent (H.264 only)
  Cpu = 1,     // copied into packed NV12 bytes (the only mode the C interface opens)
};

// What a decoder is opened with.
struct VideoDecodeConfig {
  SharedBytes codec_config;  // parameter sets to pre-load; empty when none
  uint64_t time_base_num = 0;
  uint32_t time_base_den = 0;
  uint32_t max_width = 0;  // both nonzero: the largest coded size accepted
  uint32_t max_height = 0;
  DecoderOutputMode output_mode = DecoderOutputMode::Cpu;
  uint8_t option_flag = 0;  // nonzero is refused
  uint8_t codec = 0;        // a Codec value; above 3 is refused
};

using DecodeResult = std::expected<void, VideoDecodeError>;
using DecodedPicture = std::expected<std::optional<VideoFrame>, VideoDecodeError>;

class VideoDecoder : public CodecObject {
 public:
  // The description built at open (configured maximum size, not the
  // stream's own).
  virtual const StreamInfo& stream_info() const = 0;

  // Decodes one packet, queueing every picture it finishes. The payload is
  // only read during the call: a decoder copies whatever it keeps.
  virtual DecodeResult push_packet(const Packet& packet) = 0;

  // The oldest decoded picture, or nothing.
  virtual DecodedPicture poll_frame() = 0;

  // Ends the input: later pushes answer Closed; queued pictures stay.
  virtual DecodeResult flush() = 0;
};

}  // namespace vantorel
