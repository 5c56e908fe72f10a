// The raw media records that pass between the capture workers, the codecs
// and the C interface: one picture (VideoFrame) and one block of PCM
// (AudioFrame). Both are plain values moved between owners; dropping one
// releases its bytes or its owned DMA-BUF description.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

#include "common/shared_bytes.h"
#include "device/dmabuf_descriptor.h"

namespace vantorel {

// Picture layouts (vantorel_pixel_format). Rows are packed without padding;
// halving rounds down.
enum class PixelFormat : uint8_t {
  Nv12 = 0,  // h rows of w luma bytes, then h/2 rows of w interleaved U,V
  I420 = 1,  // h rows of w luma, h/2 rows of w/2 U, h/2 rows of w/2 V
  Yuyv = 4,  // h rows of 2w bytes, Y0 U Y1 V per pixel pair
};

// Sample layouts (vantorel_sample_format): 2, interleaved little-endian
// 32-bit float, is the only one produced or accepted.
inline constexpr uint8_t kSampleFormatF32 = 2;

// Bytes of a packed CPU picture; none for a value outside the numbering.
// Every product fits in 64 bits for 32-bit sizes.
std::optional<uint64_t> packed_picture_size(uint8_t pixel_format, uint32_t width,
                                            uint32_t height);

// A picture outside the library, named by the caller's words (kinds 0 to 6
// of vantorel_external_handle_kind). The frame owns nothing for it.
struct ExternalHandle {
  uint32_t kind = 0;
  uint32_t index = 0;
  uint64_t handle = 0;
  uint64_t handle2 = 0;

  friend bool operator==(const ExternalHandle&, const ExternalHandle&) = default;
};

// The external-handle kind under which a frame owns a DmaBufDescriptor. It
// is never handed through the C interface.
inline constexpr uint32_t kOwnedDmaBufKind = 7;

// The payload of a picture: packed CPU bytes, a caller's external handle,
// or an owned DMA-BUF description (external kind 7).
using FrameData = std::variant<SharedBytes, ExternalHandle, std::unique_ptr<DmaBufDescriptor>>;

struct VideoFrame {
  int64_t pts = 0;
  int64_t duration = 0;
  FrameData data;
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t pixel_format = 0;  // a PixelFormat value
};

struct AudioFrame {
  SharedBytes samples;  // whole sample frames of channels x 4 bytes for format 2
  int64_t pts = 0;
  int64_t duration = 0;  // in sample frames
  uint32_t sample_rate = 0;
  uint16_t channels = 0;
  uint8_t sample_format = kSampleFormatF32;
};

}  // namespace vantorel
