/*
 * Writes a packed CPU picture as NV12 rows at a destination's pitches. required_picture_bytes
 * gives the size a picture of each format must have. write_as_nv12 checks the input against that
 * size, then dispatches to the YUYV, I420 or NV12 row writer. Each writer reads its source packed,
 * with no row padding.
 */
#include "encode/nv12_picture.h"

#include <cstring>

#include "common/fault.h"
#include "device/frame.h"
#include "encode/encode_sizes.h"

namespace vantorel {

namespace {

void copy_nv12(const uint8_t* src, std::size_t w, std::size_t h, const Nv12Target& t) {
  // Source rows are w bytes apart, while destination rows use the target pitch. The interleaved
  // chroma starts right after the w x h luma bytes and has h / 2 rows of w bytes each.
  for (std::size_t i = 0; i < h; ++i) std::memcpy(t.luma + i * t.luma_pitch, src + i * w, w);
  const uint8_t* chroma = src + w * h;
  for (std::size_t j = 0; j < h / 2; ++j)
    std::memcpy(t.chroma + j * t.chroma_pitch, chroma + j * w, w);
}

void convert_i420(const uint8_t* src, std::size_t w, std::size_t h, const Nv12Target& t) {
  for (std::size_t i = 0; i < h; ++i) std::memcpy(t.luma + i * t.luma_pitch, src + i * w, w);
  // With an odd width, cw drops the last column. For w = 5, cw = 2: bytes 0 to 3 of each chroma
  // row come from U and V, and byte 4 is set to 128.
  const std::size_t cw = w / 2;
  const uint8_t* u = src + w * h;
  const uint8_t* v = u + cw * (h / 2);
  for (std::size_t j = 0; j < h / 2; ++j) {
    uint8_t* row = t.chroma + j * t.chroma_pitch;
    const uint8_t* ur = u + j * cw;
    const uint8_t* vr = v + j * cw;
    for (std::size_t i = 0; i < cw; ++i) {
      row[2 * i] = ur[i];
      row[2 * i + 1] = vr[i];
    }
    if (w % 2 != 0) row[w - 1] = 128;
  }
}

void convert_yuyv(const uint8_t* src, std::size_t w, std::size_t h, const Nv12Target& t) {
  // YUYV holds Y0 U Y1 V for each two pixels, 2 bytes per pixel, so luma sits at the even offsets.
  const std::size_t stride = 2 * w;
  for (std::size_t i = 0; i < h; ++i) {
    const uint8_t* in = src + i * stride;
    uint8_t* out = t.luma + i * t.luma_pitch;
    for (std::size_t x = 0; x < w; ++x) out[x] = in[2 * x];
  }
  const std::size_t pairs = w / 2;
  for (std::size_t j = 0; j < h / 2; ++j) {
    // Chroma row j averages source rows 2j and 2j+1, with U of pair i at byte 4i+1 and V at byte
    // 4i+3. Example: U samples 10 and 13 give (10 + 13 + 1) / 2 = 12.
    const uint8_t* a = src + 2 * j * stride;
    const uint8_t* b = a + stride;
    uint8_t* row = t.chroma + j * t.chroma_pitch;
    for (std::size_t i = 0; i < pairs; ++i) {
      row[2 * i] = static_cast<uint8_t>((a[4 * i + 1] + b[4 * i + 1] + 1) / 2);
      row[2 * i + 1] = static_cast<uint8_t>((a[4 * i + 3] + b[4 * i + 3] + 1) / 2);
    }
    if (w % 2 != 0) row[w - 1] = 128;
  }
}

}  // namespace

uint64_t required_picture_bytes(uint8_t pixel_format, uint32_t width, uint32_t height) {
  switch (static_cast<PixelFormat>(pixel_format)) {
    case PixelFormat::Yuyv:
    case PixelFormat::I420:
      return *packed_picture_size(pixel_format, width, height);
    default:
      return nv12_frame_size(width, height);
  }
}

void write_as_nv12(std::span<const uint8_t> data, uint8_t pixel_format, uint32_t width,
                   uint32_t height, const Nv12Target& target) {
  // Every writer reads the full packed size, so the length is checked before dispatch.
  ensure(data.size() >= required_picture_bytes(pixel_format, width, height),
         "picture shorter than its format");
  switch (static_cast<PixelFormat>(pixel_format)) {
    case PixelFormat::Yuyv:
      convert_yuyv(data.data(), width, height, target);
      return;
    case PixelFormat::I420:
      convert_i420(data.data(), width, height, target);
      return;
    default:
      copy_nv12(data.data(), width, height, target);
      return;
  }
}

}  // namespace vantorel
