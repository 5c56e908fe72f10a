#include "device/camera/picture_repack.h"

#include <array>
#include <cstring>
#include <utility>

#include "common/checked_math.h"

namespace vantorel {
namespace {

// Whether `rows` rows of `row_length` bytes at `stride` lie within
// `length` bytes: the last row's end, computed without overflow.
bool rows_fit(uint64_t length, uint64_t row_length, uint64_t rows, uint64_t stride) {
  if (rows == 0) return true;
  const auto last_start = checked_mul(rows - 1, stride);
  if (!last_start) return false;
  if (row_length == 0) return *last_start <= length;
  const auto last_end = checked_add(*last_start, row_length);
  return last_end && *last_end <= length;
}

// One plane to copy: rows at `offset` of the filled bytes.
struct PlaneCopy {
  uint64_t offset = 0;
  uint64_t row_length = 0;
  uint64_t rows = 0;
  uint64_t stride = 0;
};

// Up to three planes, in output order.
struct RepackPlan {
  std::array<PlaneCopy, 3> planes{};
  std::size_t count = 0;

  void add(PlaneCopy plane) { planes[count++] = plane; }
};

// The planes a picture needs, following the checks of each layout in
// order: a stride shorter than a row skips the picture; bytes that end
// before a plane's rows drop it. Both answer none.
std::optional<RepackPlan> plan_repack(const CaptureLayout& layout, uint64_t used) {
  const uint64_t w = layout.width;
  const uint64_t h = layout.height;
  const uint64_t s = layout.stride;
  RepackPlan plan;
  if (layout.format == PixelFormat::Yuyv) {
    if (2 * w > s || 2 * w > used) return std::nullopt;
    plan.add({0, 2 * w, h, s});
    return plan;
  }
  // NV12 and YU12 begin with the luma plane.
  if (w > s || w > used) return std::nullopt;
  plan.add({0, w, h, s});
  const auto luma_size = checked_mul(s, h);
  if (!luma_size || *luma_size > used) return std::nullopt;
  uint64_t rest = used - *luma_size;
  const uint64_t chroma_rows = h / 2;
  if (chroma_rows == 0) return plan;
  if (layout.format == PixelFormat::Nv12) {
    if (w > rest) return std::nullopt;
    plan.add({*luma_size, w, chroma_rows, s});
    return plan;
  }
  const uint64_t chroma_stride = s / 2;
  if (w / 2 > rest) return std::nullopt;
  plan.add({*luma_size, w / 2, chroma_rows, chroma_stride});
  const uint64_t u_size = chroma_stride * chroma_rows;  // at most s x h / 4
  if (u_size > rest) return std::nullopt;
  plan.add({*luma_size + u_size, w / 2, chroma_rows, chroma_stride});
  return plan;
}

}  // namespace

bool copy_plane_rows(std::span<const uint8_t> source, MallocBuffer& out, uint64_t row_length,
                     uint64_t row_count, uint64_t stride) {
  if (row_count == 0) return true;
  if (row_length == 0) return rows_fit(source.size(), 0, row_count, stride);
  // Rows that fit are appended in one reservation; the first that does
  // not ends the copy.
  uint64_t fitting = row_count;
  if (!rows_fit(source.size(), row_length, row_count, stride)) {
    fitting = 0;
    while (fitting < row_count && rows_fit(source.size(), row_length, fitting + 1, stride)) {
      ++fitting;
    }
  }
  if (fitting > 0) {
    uint8_t* to = out.grow(row_length * fitting);
    const uint8_t* from = source.data();
    for (uint64_t row = 0; row < fitting; ++row) {
      std::memcpy(to, from, row_length);
      to += row_length;
      from += stride;
    }
  }
  return fitting == row_count;
}

std::optional<SharedBytes> repack_picture(const CaptureLayout& layout,
                                          std::span<const uint8_t> filled) {
  const auto plan = plan_repack(layout, filled.size());
  if (!plan) return std::nullopt;
  uint64_t total = 0;
  for (std::size_t i = 0; i < plan->count; ++i) {
    const PlaneCopy& plane = plan->planes[i];
    const std::span<const uint8_t> from = filled.subspan(plane.offset);
    if (!rows_fit(from.size(), plane.row_length, plane.rows, plane.stride)) return std::nullopt;
    total += plane.row_length * plane.rows;  // within the filled bytes, so no overflow
  }
  MallocBuffer packed;
  packed.reserve_more(total);
  for (std::size_t i = 0; i < plan->count; ++i) {
    const PlaneCopy& plane = plan->planes[i];
    copy_plane_rows(filled.subspan(plane.offset), packed, plane.row_length, plane.rows,
                    plane.stride);
  }
  return SharedBytes::adopt(std::move(packed));
}

}  // namespace vantorel
