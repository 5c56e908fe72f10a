// Raw pictures for video encoder tests: a moving test pattern in the pixel
// layouts the encoders take, and ffmpeg's decoding of a stream back into
// NV12 pictures for a byte-for-byte comparison.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "support/ffmpeg.h"

namespace vantorel::test {

// A packed NV12 picture of a pattern that moves with `index`. It has runs
// of zero bytes (a black band) so that coded streams need emulation
// prevention, and every byte value appears in it.
Bytes moving_nv12(uint32_t width, uint32_t height, int index);
// The same idea in packed YUYV and I420.
Bytes moving_yuyv(uint32_t width, uint32_t height, int index);
Bytes moving_i420(uint32_t width, uint32_t height, int index);

// The NV12 picture the encoders make of a YUYV (4) or I420 (1) picture,
// written out apart from the library: YUYV chroma is the rounded mean of a
// row pair's samples, I420 planes are interleaved; with an odd width the
// chroma byte no pair covers is 128.
Bytes reference_nv12(const Bytes& in, uint8_t pixel_format, uint32_t width, uint32_t height);

// Every picture ffmpeg decodes from `input`, as packed NV12 of the given
// size. `input_options` go before -i (such as {"-f", "h264"}). Any message
// ffmpeg prints at level "error" is a failure.
std::expected<std::vector<Bytes>, std::string> ffmpeg_decode_nv12(
    const std::filesystem::path& input, uint32_t width, uint32_t height,
    std::span<const std::string> input_options = {});

}  // namespace vantorel::test
