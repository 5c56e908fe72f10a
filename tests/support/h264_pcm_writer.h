// The H.264 side of the stand-in VA encoder: from the sequence, picture and
// slice parameter buffers an encoder submits and the NV12 samples of the
// source surface, it writes a real Annex B access unit (SPS and PPS with a
// sequence buffer, then one slice NAL unit per slice buffer) in which every
// macroblock is I_PCM: the raw samples, so any decoder reproduces the
// surface exactly. Only what the samples need is supported: CAVLC, frame
// pictures, 8-bit 4:2:0, no weighted prediction; anything else is refused
// with a message so a test sees what the encoder sent.
#pragma once

#include <va/va.h>
#include <va/va_enc_h264.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vantorel::test {

// An NV12 picture in memory: a luma plane and an interleaved Cb,Cr plane,
// each with its own row pitch.
struct Nv12Planes {
  const uint8_t* luma = nullptr;
  std::size_t luma_pitch = 0;
  const uint8_t* chroma = nullptr;
  std::size_t chroma_pitch = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

// Packed NV12 bytes (width bytes per row, luma rows then chroma rows) as
// planes.
Nv12Planes packed_nv12_planes(std::span<const uint8_t> bytes, uint32_t width, uint32_t height);

// Escapes an RBSP into NAL unit payload bytes: 0x03 after every two zero
// bytes that a byte 0x00 to 0x03 follows (and after a final pair of zeros).
void append_escaped(std::span<const uint8_t> rbsp, std::vector<uint8_t>& out);

class H264PcmWriter {
 public:
  // Appends one access unit to `out`. `sequence` is given with IDR
  // pictures and is remembered for the pictures after it. The slices must
  // lie inside the picture and the picture inside `source`.
  std::expected<void, std::string> write(const VAEncSequenceParameterBufferH264* sequence,
                                         const VAEncPictureParameterBufferH264& picture,
                                         std::span<const VAEncSliceParameterBufferH264> slices,
                                         const Nv12Planes& source, std::vector<uint8_t>& out);

 private:
  std::expected<void, std::string> write_slice(const VAEncPictureParameterBufferH264& picture,
                                               const VAEncSliceParameterBufferH264& slice,
                                               const Nv12Planes& source, std::vector<uint8_t>& out);

  std::optional<VAEncSequenceParameterBufferH264> sequence_;
  std::vector<uint8_t> rbsp_;  // scratch, reused from picture to picture
};

}  // namespace vantorel::test
