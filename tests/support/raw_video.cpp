/*
 * Builds deterministic test pictures in NV12, packed YUYV and I420, works out the NV12 picture the
 * encoders should make of a YUYV or I420 input, and decodes a coded stream back into NV12 pictures
 * with ffmpeg. All three generators take their samples from luma_at and chroma_at, and
 * reference_nv12 reads exactly the byte offsets they write. With an even width, reference_nv12 of
 * moving_i420 equals moving_nv12 for the same size and index.
 */
#include "support/raw_video.h"

#include <cstddef>

namespace vantorel::test {

namespace {

// Three rows of every sixteen are zero; elsewhere the sum wraps modulo 256, e.g. x 10, y 4, index
// 1 gives 10 + 8 + 7 = 25.
uint8_t luma_at(uint32_t x, uint32_t y, int index) {
  if (y % 16 < 3) return 0;  // a black band: long zero runs
  return static_cast<uint8_t>(x + 2 * y + 7 * index);
}

// x is a chroma column and plane is 0 for U or 1 for V; every eighth chroma row is zero.
uint8_t chroma_at(uint32_t x, uint32_t y, int index, int plane) {
  if (y % 8 == 0) return 0;
  return static_cast<uint8_t>(3 * x + y + 5 * index + 101 * plane);
}

}  // namespace

Bytes moving_nv12(uint32_t width, uint32_t height, int index) {
  Bytes out;
  out.reserve(std::size_t{width} * height * 3 / 2);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) out.push_back(luma_at(x, y, index));
  // Byte x of a chroma row takes column x / 2 from plane x % 2, so an odd width ends each row with
  // a lone U byte.
  for (uint32_t y = 0; y < height / 2; ++y)
    for (uint32_t x = 0; x < width; ++x) out.push_back(chroma_at(x / 2, y, index, x % 2));
  return out;
}

Bytes moving_yuyv(uint32_t width, uint32_t height, int index) {
  Bytes out;
  out.reserve(std::size_t{width} * height * 2);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      out.push_back(luma_at(x, y, index));
      // U on even pixels, V on odd ones; rows differ so that the chroma of
      // a row pair is a real mean.
      out.push_back(chroma_at(x / 2, y, index, x % 2));
    }
  }
  return out;
}

Bytes moving_i420(uint32_t width, uint32_t height, int index) {
  Bytes out;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) out.push_back(luma_at(x, y, index));
  for (int plane = 0; plane < 2; ++plane)
    for (uint32_t y = 0; y < height / 2; ++y)
      for (uint32_t x = 0; x < width / 2; ++x) out.push_back(chroma_at(x, y, index, plane));
  return out;
}

Bytes reference_nv12(const Bytes& in, uint8_t format, uint32_t w, uint32_t h) {
  Bytes out(std::size_t{w} * h + std::size_t{w} * (h / 2), 0);
  if (format == 4) {
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) out[y * w + x] = in[(y * w + x) * 2];
    for (uint32_t j = 0; j < h / 2; ++j)
      for (uint32_t x = 0; x < w; ++x) {
        // Only a whole pixel pair has chroma: with width 5, x = 4 gives 4 + 1 = 5 >= 5 and takes
        // 128.
        if (x / 2 * 2 + 1 >= w) {
          out[w * h + j * w + x] = 128;
          continue;
        }
        // Offset of the pair's U (+1) or V (+3) in row 2j; adding 2 * w reaches row 2j + 1, and
        // the mean rounds up, so 10 and 13 give 12.
        const std::size_t at = (std::size_t{2 * j} * w + (x / 2) * 2) * 2 + (x % 2 ? 3 : 1);
        out[w * h + j * w + x] = static_cast<uint8_t>((in[at] + in[at + 2 * w] + 1) / 2);
      }
  } else {
    for (uint32_t i = 0; i < w * h; ++i) out[i] = in[i];
    const std::size_t cw = w / 2, ch = h / 2;
    for (uint32_t j = 0; j < ch; ++j)
      for (uint32_t x = 0; x < w; ++x) {
        if (x / 2 >= cw) {
          out[w * h + j * w + x] = 128;
          continue;
        }
        out[w * h + j * w + x] = in[w * h + (x % 2) * cw * ch + j * cw + x / 2];
      }
  }
  return out;
}

std::expected<std::vector<Bytes>, std::string> ffmpeg_decode_nv12(
    const std::filesystem::path& input, uint32_t width, uint32_t height,
    std::span<const std::string> input_options) {
  TempDir dir;
  const auto raw = dir.file("decoded.nv12");
  std::vector<std::string> args{"-hide_banner", "-nostdin", "-nostats", "-v", "error"};
  args.insert(args.end(), input_options.begin(), input_options.end());
  args.insert(args.end(), {"-i", input.string(), "-map", "0:v:0", "-f", "rawvideo", "-pix_fmt",
                           "nv12", "-y", raw.string()});
  auto ran = run_tool("ffmpeg", args);
  if (!ran) return std::unexpected(ran.error());
  // With -v error, anything on stderr fails the decode even when the exit code is 0.
  if (ran->exit_code != 0 || !ran->err.empty())
    return std::unexpected("ffmpeg: exit " + std::to_string(ran->exit_code) + ": " + ran->err);
  auto bytes = read_file(raw);
  if (!bytes) return std::unexpected(bytes.error());
  const std::size_t frame = std::size_t{width} * height + std::size_t{width} * (height / 2);
  // A zero size would make the remainder test divide by zero; a trailing partial picture fails the
  // whole decode.
  if (frame == 0 || bytes->size() % frame != 0)
    return std::unexpected("decoded " + std::to_string(bytes->size()) +
                           " bytes, not whole pictures of " + std::to_string(frame));
  std::vector<Bytes> pictures;
  for (std::size_t at = 0; at < bytes->size(); at += frame)
    pictures.emplace_back(bytes->begin() + at, bytes->begin() + at + frame);
  return pictures;
}

}  // namespace vantorel::test
