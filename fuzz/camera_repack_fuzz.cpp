// Fuzz target for the camera's repack of a captured picture: the layout a
// driver answers (pixel format, width, height, bytes per line) and the bytes
// it says it filled are hostile input.
//
// Input: 1 byte pixel format (modulo 3: YUYV, NV12, I420), width and height
// (32-bit little-endian), stride (64-bit little-endian), then the filled
// bytes, copied into an allocation of exactly their length so that any read
// beyond them is caught. A plain independent walk, in 128-bit arithmetic,
// says whether the picture fits and which bytes it packs; the repack must
// agree byte for byte and never allocate more than the input holds.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "device/camera/picture_repack.h"
#include "fuzz_require.h"

namespace {

using u128 = unsigned __int128;

uint64_t le(const uint8_t* p, int bytes) {
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | p[i];
  return value;
}

struct Plane {
  u128 offset, row_length, rows, stride;
};

// The camera's rules, walked plainly: the planes of the packed picture, or
// none when the stride is shorter than a row or the bytes end too soon.
std::optional<std::vector<uint8_t>> expected(vantorel::PixelFormat format, u128 w, u128 h, u128 s,
                                             std::span<const uint8_t> filled) {
  const u128 used = filled.size();
  std::vector<Plane> planes;
  if (format == vantorel::PixelFormat::Yuyv) {
    if (2 * w > s || 2 * w > used) return std::nullopt;
    planes.push_back({0, 2 * w, h, s});
  } else {
    if (w > s || w > used) return std::nullopt;
    planes.push_back({0, w, h, s});
    if (s * h > used) return std::nullopt;
    const u128 rest = used - s * h;
    if (h / 2 > 0) {
      if (format == vantorel::PixelFormat::Nv12) {
        if (w > rest) return std::nullopt;
        planes.push_back({s * h, w, h / 2, s});
      } else {
        if (w / 2 > rest) return std::nullopt;
        planes.push_back({s * h, w / 2, h / 2, s / 2});
        if ((s / 2) * (h / 2) > rest) return std::nullopt;
        planes.push_back({s * h + (s / 2) * (h / 2), w / 2, h / 2, s / 2});
      }
    }
  }
  std::vector<uint8_t> packed;
  for (const Plane& plane : planes) {
    if (plane.rows == 0) continue;
    const u128 length = used - plane.offset;
    if ((plane.rows - 1) * plane.stride + plane.row_length > length) return std::nullopt;
  }
  for (const Plane& plane : planes) {
    if (plane.row_length == 0) continue;  // rows of nothing, however many
    for (u128 row = 0; row < plane.rows; ++row) {
      const auto start = static_cast<std::size_t>(plane.offset + row * plane.stride);
      packed.insert(packed.end(), filled.begin() + start,
                    filled.begin() + start + static_cast<std::size_t>(plane.row_length));
    }
  }
  return packed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  constexpr std::size_t kHeader = 17;
  if (size < kHeader) return 0;
  static constexpr vantorel::PixelFormat kFormats[] = {
      vantorel::PixelFormat::Yuyv, vantorel::PixelFormat::Nv12, vantorel::PixelFormat::I420};
  const vantorel::PixelFormat format = kFormats[data[0] % 3];
  const auto width = static_cast<uint32_t>(le(data + 1, 4));
  const auto height = static_cast<uint32_t>(le(data + 5, 4));
  const uint64_t stride = le(data + 9, 8);
  const std::vector<uint8_t> filled(data + kHeader, data + size);

  const auto packed = vantorel::repack_picture({format, width, height, stride}, filled);
  const auto wanted = expected(format, width, height, stride, filled);
  FUZZ_REQUIRE(packed.has_value() == wanted.has_value());
  if (!packed) return 0;
  FUZZ_REQUIRE(packed->size() == wanted->size());
  FUZZ_REQUIRE(packed->size() <= filled.size());
  FUZZ_REQUIRE(packed->size() ==
               vantorel::packed_picture_size(static_cast<uint8_t>(format), width, height));
  FUZZ_REQUIRE(packed->empty() || std::memcmp(packed->data(), wanted->data(), packed->size()) == 0);
  return 0;
}
