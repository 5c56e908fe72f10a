// Sizes the VA-API encoders derive from the caller's picture size, all in
// 64 bits, so that no product wraps before it is checked against what
// libva can take.
#pragma once

#include <va/va.h>

#include <cstdint>
#include <optional>

namespace vantorel {

// Bytes of a packed NV12 picture as the encoders count them:
// width x height + (width x height) / 2.
constexpr uint64_t nv12_frame_size(uint32_t width, uint32_t height) {
  const uint64_t pixels = uint64_t{width} * height;
  return pixels + pixels / 2;
}

// The coded buffer made for each picture: max(4096, 2 x NV12 frame size),
// or nothing when that does not fit libva's unsigned buffer size.
std::optional<unsigned int> coded_buffer_size(uint64_t frame_size);

// True when a mapped image of `image` holds an NV12 picture of this size:
// each plane's pitch covers a row of `width` bytes and its rows end inside
// the image's data.
bool image_holds_nv12(const VAImage& image, uint32_t width, uint32_t height);

}  // namespace vantorel
