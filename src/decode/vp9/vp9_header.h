// The VP9 uncompressed frame header of the decoder's subset: profile 0,
// shown frames only, no lossless mode, no segmentation, one tile.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "common/bit_reader.h"
#include "decode/video_decode_error.h"

namespace vantorel {

// One of VP9's eight reference slots: which pool surface holds the frame it
// names and that frame's size.
struct Vp9RefSlot {
  bool present = false;
  uint64_t pool_index = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

using Vp9RefSlots = std::array<Vp9RefSlot, 8>;

// Interpolation filter types as the decoding process numbers them (and as
// VA-API's mcomp_filter_type takes them).
enum class Vp9InterpFilter : uint8_t {
  EightTap = 0,  // regular
  EightTapSmooth = 1,
  EightTapSharp = 2,
  Bilinear = 3,
  Switchable = 4,
};

struct Vp9FrameSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

enum Vp9RefFrame : uint8_t { kVp9Last = 0, kVp9Golden = 1, kVp9AltRef = 2 };

struct Vp9FrameHeader {
  std::size_t header_bytes = 0;  // uncompressed header, rounded up to whole bytes
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t loop_filter_level = 0;
  uint8_t loop_filter_sharpness = 0;
  uint16_t header_size_in_bytes = 0;  // the compressed header
  uint8_t refresh_frame_flags = 0;
  std::array<uint8_t, 3> ref_frame_idx{};        // LAST, GOLDEN, ALTREF
  std::array<uint8_t, 3> ref_frame_sign_bias{};  // LAST, GOLDEN, ALTREF
  Vp9InterpFilter interp_filter = Vp9InterpFilter::EightTap;
  uint8_t frame_context_idx = 0;
  uint8_t reset_frame_context = 0;
  uint8_t base_q_idx = 0;
  bool key_frame = false;
  uint8_t error_resilient_mode = 0;
  uint8_t allow_high_precision_mv = 0;
  uint8_t refresh_frame_context = 0;
  uint8_t frame_parallel_decoding_mode = 0;
};

// The pieces of the header, each reading from the reader's position.
std::optional<VideoDecodeError> check_vp9_frame_sync_code(BitReader& reader);
std::optional<VideoDecodeError> parse_vp9_color_config(BitReader& reader);
std::expected<Vp9FrameSize, VideoDecodeError> parse_vp9_frame_size(BitReader& reader);
std::optional<VideoDecodeError> parse_vp9_render_size(BitReader& reader);
std::expected<Vp9FrameSize, VideoDecodeError> parse_vp9_frame_size_with_refs(
    BitReader& reader, const std::array<uint8_t, 3>& ref_frame_idx, const Vp9RefSlots& slots);
// The filter type of the frame: the 2-bit literal goes through VP9's
// literal_to_type map (0 smooth, 1 regular, 2 sharp, 3 bilinear).
Vp9InterpFilter read_vp9_interpolation_filter(BitReader& reader);

struct Vp9LoopFilter {
  uint8_t level = 0;
  uint8_t sharpness = 0;
};
Vp9LoopFilter parse_vp9_loop_filter_params(BitReader& reader);

struct Vp9Quantization {
  uint8_t base_q_idx = 0;
  bool lossless = false;
};
Vp9Quantization parse_vp9_quantization_params(BitReader& reader);

// Refuses more than one tile column or row.
std::optional<VideoDecodeError> parse_vp9_tile_info(BitReader& reader, uint32_t mi_cols);

// The uncompressed header of the first frame in `payload`, with frame sizes
// of inter frames taken from `slots` where the header says so.
std::expected<Vp9FrameHeader, VideoDecodeError> parse_vp9_frame_header(
    std::span<const uint8_t> payload, const Vp9RefSlots& slots);

}  // namespace vantorel
