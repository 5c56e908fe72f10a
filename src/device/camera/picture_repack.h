// Turning a captured picture, rows padded to the driver's stride, into the
// packed picture of a VideoFrame (the layouts of PixelFormat). Every size
// and offset is computed in 64 bits from the driver's answers and checked
// against the bytes the driver says it filled, so a short or lying buffer
// never leads to a read beyond it: such a picture is simply not produced.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "common/malloc_buffer.h"
#include "common/shared_bytes.h"
#include "device/frame.h"

namespace vantorel {

// Appends `row_count` rows of `row_length` bytes to `out`, row i taken at
// offset i x `stride` of `source`. Answers false, without finishing, as
// soon as a row would end beyond the source; true once all rows are
// appended (at once when `row_count` is 0). With a row length of 0 nothing
// is appended and the answer is whether (row_count - 1) x stride lies
// within the source.
bool copy_plane_rows(std::span<const uint8_t> source, MallocBuffer& out, uint64_t row_length,
                     uint64_t row_count, uint64_t stride);

// The layout the driver granted.
struct CaptureLayout {
  PixelFormat format = PixelFormat::Yuyv;
  uint32_t width = 0;
  uint32_t height = 0;
  uint64_t stride = 0;  // bytes per luma (YUYV: per packed) row
};

// The packed picture of `filled` (the buffer's bytes up to its bytes-used
// count), or none when the stride is shorter than a row or the bytes end
// before the rows the layout needs. Allocates once, exactly the packed
// size, and copies each row once.
std::optional<SharedBytes> repack_picture(const CaptureLayout& layout,
                                          std::span<const uint8_t> filled);

}  // namespace vantorel
