// What every VA-API encoder shares: opening the display and the encode
// objects, the sizes checked at open, the state each codec variant keeps
// (VaEncodeStream), the checks on a CPU picture, and the submission of one
// picture with its coded buffer read back. A codec variant adds its
// reference structure and its parameter buffers.
#pragma once

#include <va/va.h>

#include <cstdint>
#include <expected>
#include <span>

#include "common/fifo.h"
#include "common/packet.h"
#include "common/shared_bytes.h"
#include "common/stream_info.h"
#include "device/frame.h"
#include "encode/encoder_error.h"
#include "encode/video_encoder_config.h"
#include "va/va_api.h"
#include "va/va_display.h"
#include "va/va_objects.h"
#include "va/va_resources.h"

namespace vantorel {

// The display of the first render node that initialises; none is a
// back-end failure.
std::expected<va::VaDisplay, EncoderError> open_encode_display(const va::VaPlatform& platform);

// True when the driver reports reference frames for encoding `profile` at
// EncSlice (EncMaxRefFrames with a nonzero low 31 bits); a failed query
// counts as none.
bool encoder_has_references(const va::VaDisplay& display, VAProfile profile);

// The sizes an encoder derives from its picture size, checked in 64 bits:
// a coded buffer that does not fit libva's unsigned size is InvalidInput.
struct EncodeSizes {
  uint64_t frame_size = 0;      // NV12 bytes
  unsigned int coded_size = 0;  // bytes of each picture's coded buffer
};
std::expected<EncodeSizes, EncoderError> encode_sizes(uint32_t width, uint32_t height);

// The config (constant quantiser), `surface_count` NV12 encode surfaces of
// the picture size and the context over them; a failure releases what was
// made and is a back-end failure.
std::expected<va::VaResources, EncoderError> create_encode_resources(
    const va::VaDisplay& display, VAProfile profile, VAEntrypoint entrypoint, uint32_t width,
    uint32_t height, uint32_t surface_count);

// One parameter buffer of a picture: its type and the libva struct's bytes.
struct ParamBlock {
  VABufferType type;
  const void* data;
  unsigned int size;
};

// The state every VA-API encoder variant holds.
struct VaEncodeStream {
  va::VaResources resources;  // released context, surfaces, config, display
  StreamInfo info;
  EncodeSizes sizes;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bitrate = 0;
  uint32_t gop_length = 1;  // effective
  Fifo<Packet> packets;
  bool finishing = false;

  // The frame's CPU bytes when the frame has the stream's size and holds
  // at least what its pixel format needs (required_picture_bytes); else
  // InvalidInput. A frame without CPU bytes is InvalidInput too.
  std::expected<std::span<const uint8_t>, EncoderError> cpu_picture(const VideoFrame& frame) const;

  // The coded buffer of one picture.
  std::expected<va::VaBuffer, EncoderError> create_coded_buffer() const;

  // Encodes one picture from `target`: makes the parameter buffers, renders
  // them in order between vaBeginPicture and vaEndPicture, waits for the
  // surface and reads the coded buffer's segments into one owned run. Every
  // buffer made here is destroyed before returning; any failing call is a
  // back-end failure.
  std::expected<SharedBytes, EncoderError> submit(VASurfaceID target, const va::VaBuffer& coded,
                                                  std::span<const ParamBlock> params) const;

  // Queues the packet of one picture: pts and dts the frame's pts, its
  // duration, track 0.
  void queue_packet(SharedBytes payload, const VideoFrame& frame, bool keyframe);

  // Gives back everything in reverse order of creation, then drops the
  // queued packets.
  void release();
};

// The stream state of a newly opened encoder: its VA objects, a video
// stream description of `codec` with the configured time base and size,
// the sizes, the configured bitrate and the effective GOP length.
VaEncodeStream make_encode_stream(va::VaResources resources, Codec codec,
                                  const VideoEncoderConfig& config, const EncodeSizes& sizes,
                                  uint32_t gop_length);

}  // namespace vantorel
