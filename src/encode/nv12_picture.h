// CPU pictures as the encoders take them: NV12 rows written into a
// destination with pitches (a mapped VA image), converting YUYV and I420
// pictures on the way so that the upload is the only pass over the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vantorel {

// Where the NV12 rows go: `height` luma rows and `height / 2` interleaved
// Cb,Cr rows, each `width` bytes, at the given pitches.
struct Nv12Target {
  uint8_t* luma = nullptr;
  std::size_t luma_pitch = 0;
  uint8_t* chroma = nullptr;
  std::size_t chroma_pitch = 0;
};

// The bytes a CPU picture must hold to be encoded: the packed size of a
// YUYV (2 x w x h) or I420 (w x h + 2 x (w/2) x (h/2)) picture; for every
// other pixel format the NV12 frame size, as those bytes are taken as NV12.
uint64_t required_picture_bytes(uint8_t pixel_format, uint32_t width, uint32_t height);

// Writes the picture as NV12 rows into `target`. `data` holds at least
// required_picture_bytes (a shorter run is a fault).
//  - YUYV: luma from every Y; the chroma of row pair 2j, 2j+1 is the
//    rounded mean (a + b + 1) / 2 of the two rows' U (and V) samples.
//  - I420: luma copied, U and V interleaved.
//  - any other value: taken as packed NV12, rows copied.
// With an odd width the last chroma byte of each row, which no pair
// covers, is 128.
void write_as_nv12(std::span<const uint8_t> data, uint8_t pixel_format, uint32_t width,
                   uint32_t height, const Nv12Target& target);

}  // namespace vantorel
