// The interface of audio encoders, behind vantorel_audio_encode_session:
// blocks of PCM in, one encoded packet per block out.
#pragma once

#include <expected>
#include <optional>

#include "common/codec_object.h"
#include "common/packet.h"
#include "common/stream_info.h"
#include "device/frame.h"
#include "encode/encoder_error.h"

namespace vantorel {

class AudioEncoder : public CodecObject {
 public:
  // The description of the encoded stream.
  virtual const StreamInfo& stream_info() const = 0;

  // Encodes one block; a refused block changes nothing.
  virtual std::expected<void, EncoderError> push_pcm(const AudioFrame& frame) = 0;

  // The oldest encoded packet, or nothing.
  virtual std::optional<Packet> poll_packet() = 0;

  // Ends the input: later pushes answer Closed; queued packets stay.
  virtual std::expected<void, EncoderError> flush() = 0;
};

}  // namespace vantorel
