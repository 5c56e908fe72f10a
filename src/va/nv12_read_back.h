// Packing the NV12 picture of a mapped VA image into one buffer without
// padding: `height` luma rows of `width` bytes, then height / 2 chroma rows
// of `width` bytes (interleaved U, V).
#pragma once

#include <cstdint>
#include <span>

#include "common/shared_bytes.h"

namespace vantorel::va {

// Where a plane starts in the mapped image and how far apart its rows are.
struct Nv12Plane {
  uint64_t offset = 0;
  uint64_t pitch = 0;
};

// Copies each row whole; a row the mapping does not hold entirely, and every
// row of its plane after it, is left zero. Rows that are copied are not
// cleared first.
SharedBytes read_back_nv12(std::span<const uint8_t> mapped, uint32_t width, uint32_t height,
                           Nv12Plane luma, Nv12Plane chroma);

}  // namespace vantorel::va
