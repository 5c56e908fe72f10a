// What every VA-API decoder does per stream and per picture, written once:
// choosing a profile the driver decodes, creating the stream's VA objects,
// submitting one picture's buffers and waiting for it, and reading a
// decoded surface back as packed NV12 (cropped to the picture's visible
// rectangle).
//
// A picture that fails after its surface was chosen leaves that surface in
// the pool as it is: it holds no reference (its slot was empty or its
// reference already dropped), the next picture decoded into it overwrites
// it whole, and it stays one of the context's render targets. Destroying
// and re-making it would destroy a render target of a live context, which
// drivers refuse, and the new surface would not be a render target at all.
#pragma once

#include <va/va.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "common/packet.h"
#include "common/shared_bytes.h"
#include "decode/nv12_read_back.h"
#include "decode/video_decoder.h"
#include "device/frame.h"
#include "va/va_display.h"
#include "va/va_resources.h"

namespace vantorel {

// The largest coded picture any decoder accepts, whatever the caller
// configures: H.264 level 6.2's frame size (139264 macroblocks, 8192 x 4352)
// and 8192 on either side. Checked before any surface is made.
inline constexpr uint32_t kMaxCodedDimension = 8192;
inline constexpr uint64_t kMaxCodedPixels = uint64_t{139264} * 256;

// Whether a coded size is within the library's cap and, when both
// configured maxima are nonzero, within them rounded up to `alignment`.
bool coded_size_allowed(uint32_t width, uint32_t height, uint32_t max_width, uint32_t max_height,
                        uint32_t alignment);

// The VA objects of one decoded stream and what reading back needs.
struct DecodeVaResources {
  va::VaResources objects;
  VAImageFormat nv12_format{};
  uint32_t width = 0;  // coded size of the surfaces
  uint32_t height = 0;
};

// The first of `profiles` that the driver lists and decodes (VLD); its
// config, `surface_count` NV12 surfaces of the coded size and a context
// over them; and the driver's NV12 image format. A failed VA call is a
// back-end failure; no listed profile with VLD, or no NV12 image format,
// is unsupported. A failure releases whatever was made.
std::expected<DecodeVaResources, VideoDecodeError> create_decode_resources(
    const va::VaDisplay& display, std::span<const VAProfile> profiles, uint32_t width,
    uint32_t height, uint32_t surface_count);

// One parameter or data buffer of a picture.
struct DecodeBuffer {
  VABufferType type;
  std::size_t size;
  const void* data;
};

// Creates the buffers in order, then begin, render (all of them), end and
// sync on `surface`. Any failed call is a back-end failure. The buffers are
// destroyed before returning.
DecodeResult submit_decode(const DecodeVaResources& resources, VASurfaceID surface,
                           std::span<const DecodeBuffer> buffers);

// Reads `surface` back through an image of the coded size and packs the
// rectangle `rect` (inside the coded size, x and y even) as NV12. A failed
// image creation, get or map is a back-end failure.
std::expected<SharedBytes, VideoDecodeError> read_back_picture(const DecodeVaResources& resources,
                                                               VASurfaceID surface,
                                                               const PictureRect& rect);

// A picture read back as packed NV12, with the pts and duration of the
// packet that made it.
VideoFrame nv12_frame(SharedBytes pixels, uint32_t width, uint32_t height, const Packet& packet);

}  // namespace vantorel
