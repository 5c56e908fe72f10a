/*
 * Reads the VP9 uncompressed frame header bit by bit. What the decoder's subset lacks (other
 * profiles, hidden frames, lossless, segmentation, several tiles) is refused as Unsupported, and
 * malformed values as InvalidInput. Each helper reads from the reader's current position, so
 * parse_vp9_frame_header must call them in bitstream order. Inter frames may take their size from
 * the reference slots the decoder keeps, and the result records how many bytes the uncompressed
 * header took.
 */
#include "decode/vp9/vp9_header.h"

#include "decode/header_checks.h"

namespace vantorel {
namespace {

constexpr auto kInvalid = VideoDecodeError::InvalidInput;

// A magnitude of `bits` bits followed by a sign bit, read and dropped.
void skip_signed(BitReader& r, unsigned bits) { r.skip_bits(bits + 1); }

}  // namespace

std::optional<VideoDecodeError> check_vp9_frame_sync_code(BitReader& r) {
  const uint32_t code = r.read_bits(24);
  return invalid_if(r, code != 0x498342);
}

std::optional<VideoDecodeError> parse_vp9_color_config(BitReader& r) {
  const uint32_t color_space = r.read_bits(3);
  if (auto e = unsupported_if(r, color_space == 7)) return e;  // RGB
  r.skip_bits(1);                                              // color_range
  return overrun_check(r);
}

std::expected<Vp9FrameSize, VideoDecodeError> parse_vp9_frame_size(BitReader& r) {
  Vp9FrameSize size;
  // Each side is coded minus one: 1919 gives 1920, so the range is 1 to 65536.
  size.width = r.read_bits(16) + 1;
  size.height = r.read_bits(16) + 1;
  if (auto e = overrun_check(r)) return std::unexpected(*e);
  return size;
}

std::optional<VideoDecodeError> parse_vp9_render_size(BitReader& r) {
  // When the first bit is set, two 16-bit render sizes follow; they are skipped.
  if (r.read_bit()) r.skip_bits(32);  // render_width_minus_1, render_height_minus_1
  return overrun_check(r);
}

std::expected<Vp9FrameSize, VideoDecodeError> parse_vp9_frame_size_with_refs(
    BitReader& r, const std::array<uint8_t, 3>& ref_frame_idx, const Vp9RefSlots& slots) {
  std::optional<Vp9FrameSize> size;
  // One found_ref bit per reference; the loop stops at the first set bit, so later bits are not
  // read. A set bit naming an empty slot is InvalidInput.
  for (std::size_t i = 0; i < 3 && !size; ++i) {
    if (!r.read_bit()) continue;
    const Vp9RefSlot& slot = slots[ref_frame_idx[i] & 7];
    if (!slot.present) return std::unexpected(kInvalid);
    size = Vp9FrameSize{slot.width, slot.height};
  }
  if (auto e = overrun_check(r)) return std::unexpected(*e);
  // No reference supplied the size, so it is coded explicitly.
  if (!size) {
    auto read = parse_vp9_frame_size(r);
    if (!read) return read;
    size = *read;
  }
  if (auto e = parse_vp9_render_size(r)) return std::unexpected(*e);
  return *size;
}

Vp9InterpFilter read_vp9_interpolation_filter(BitReader& r) {
  if (r.read_bit()) return Vp9InterpFilter::Switchable;
  static constexpr Vp9InterpFilter kLiteralToType[4] = {
      Vp9InterpFilter::EightTapSmooth, Vp9InterpFilter::EightTap, Vp9InterpFilter::EightTapSharp,
      Vp9InterpFilter::Bilinear};
  // A 2-bit read gives 0 to 3 and indexes the four entries; literal 0 maps to EightTapSmooth,
  // numbered 1.
  return kLiteralToType[r.read_bits(2)];
}

Vp9LoopFilter parse_vp9_loop_filter_params(BitReader& r) {
  Vp9LoopFilter lf;
  lf.level = uint8_t(r.read_bits(6));
  lf.sharpness = uint8_t(r.read_bits(3));
  // The && short-circuits, so the update bit is read only when deltas are enabled. Each present
  // delta is a flag, then 6 bits and a sign.
  if (r.read_bit() && r.read_bit()) {  // loop_filter_delta_enabled, loop_filter_delta_update
    for (int i = 0; i < 4; ++i) {
      if (r.read_bit()) skip_signed(r, 6);  // update_ref_delta
    }
    for (int i = 0; i < 2; ++i) {
      if (r.read_bit()) skip_signed(r, 6);  // update_mode_delta
    }
  }
  return lf;
}

Vp9Quantization parse_vp9_quantization_params(BitReader& r) {
  Vp9Quantization q;
  q.base_q_idx = uint8_t(r.read_bits(8));
  bool any_delta = false;
  for (int i = 0; i < 3; ++i) {  // delta_q_y_dc, delta_q_uv_dc, delta_q_uv_ac
    if (!r.read_bit()) continue;
    const uint32_t magnitude = r.read_bits(4);
    r.skip_bits(1);  // sign
    any_delta = any_delta || magnitude != 0;
  }
  // Lossless needs base_q_idx 0 and every delta zero: base 0 with a y_dc delta of magnitude 3 is
  // not lossless.
  q.lossless = q.base_q_idx == 0 && !any_delta;
  return q;
}

std::optional<VideoDecodeError> parse_vp9_tile_info(BitReader& r, uint32_t mi_cols) {
  // For a 1920-wide frame, mi_cols 240 gives 30 superblock columns, min_log2 0 (64 covers 30) and
  // max_log2 2 (30>>2 is 7, 30>>3 is 3, then one step back). Up to two increment bits are read,
  // and any set bit means more than one tile column.
  const uint32_t sb64_cols = (mi_cols + 7) / 8;
  unsigned min_log2 = 0;
  while ((uint64_t{64} << min_log2) < sb64_cols) ++min_log2;
  unsigned max_log2 = 1;
  while ((sb64_cols >> max_log2) >= 4) ++max_log2;
  --max_log2;
  unsigned cols_log2 = min_log2;
  while (cols_log2 < max_log2 && r.read_bit()) ++cols_log2;
  if (auto e = unsupported_if(r, cols_log2 != 0)) return e;
  if (r.read_bit()) {
    r.skip_bits(1);  // increment_tile_rows_log2
    // A tile-row increment means more than one tile row, whatever its second bit says.
    return unsupported_if(r, true);
  }
  return overrun_check(r);
}

std::expected<Vp9FrameHeader, VideoDecodeError> parse_vp9_frame_header(
    std::span<const uint8_t> payload, const Vp9RefSlots& slots) {
  BitReader r(payload);
  Vp9FrameHeader h;
  r.skip_bits(2);  // frame_marker
  const bool profile_low = r.read_bit();
  const bool profile_high = r.read_bit();
  // Either profile bit set is Unsupported, leaving profile 0 only.
  if (auto e = unsupported_if(r, profile_low || profile_high)) return std::unexpected(*e);
  const bool show_existing_frame = r.read_bit();
  if (auto e = unsupported_if(r, show_existing_frame)) return std::unexpected(*e);
  h.key_frame = !r.read_bit();  // frame_type 0 is a key frame
  const bool show_frame = r.read_bit();
  h.error_resilient_mode = r.read_bit();
  if (auto e = unsupported_if(r, !show_frame)) return std::unexpected(*e);

  Vp9FrameSize size;
  if (h.key_frame) {
    if (auto e = check_vp9_frame_sync_code(r)) return std::unexpected(*e);
    if (auto e = parse_vp9_color_config(r)) return std::unexpected(*e);
    auto read = parse_vp9_frame_size(r);
    if (!read) return std::unexpected(read.error());
    size = *read;
    if (auto e = parse_vp9_render_size(r)) return std::unexpected(*e);
    // A key frame refreshes all eight slots.
    h.refresh_frame_flags = 0xFF;
  } else {
    // Absent in error-resilient frames, where it stays 0.
    if (!h.error_resilient_mode) h.reset_frame_context = uint8_t(r.read_bits(2));
    h.refresh_frame_flags = uint8_t(r.read_bits(8));
    for (std::size_t i = 0; i < 3; ++i) {
      h.ref_frame_idx[i] = uint8_t(r.read_bits(3));
      h.ref_frame_sign_bias[i] = r.read_bit();
    }
    if (auto e = overrun_check(r)) return std::unexpected(*e);
    auto read = parse_vp9_frame_size_with_refs(r, h.ref_frame_idx, slots);
    if (!read) return std::unexpected(read.error());
    size = *read;
    h.allow_high_precision_mv = r.read_bit();
    h.interp_filter = read_vp9_interpolation_filter(r);
  }
  h.width = size.width;
  h.height = size.height;
  // Error-resilient frames carry neither bit: refresh stays 0 and parallel mode is forced on.
  if (!h.error_resilient_mode) {
    h.refresh_frame_context = r.read_bit();
    h.frame_parallel_decoding_mode = r.read_bit();
  } else {
    h.frame_parallel_decoding_mode = 1;
  }
  h.frame_context_idx = uint8_t(r.read_bits(2));
  const Vp9LoopFilter lf = parse_vp9_loop_filter_params(r);
  h.loop_filter_level = lf.level;
  h.loop_filter_sharpness = lf.sharpness;
  const Vp9Quantization q = parse_vp9_quantization_params(r);
  h.base_q_idx = q.base_q_idx;
  if (auto e = unsupported_if(r, q.lossless)) return std::unexpected(*e);
  const bool segmentation_enabled = r.read_bit();
  if (auto e = unsupported_if(r, segmentation_enabled)) return std::unexpected(*e);
  // mi_cols is the width divided by 8, rounded up: 1920 gives 240.
  if (auto e = parse_vp9_tile_info(r, (h.width + 7) / 8)) return std::unexpected(*e);
  h.header_size_in_bytes = uint16_t(r.read_bits(16));
  if (auto e = invalid_if(r, h.header_size_in_bytes == 0)) return std::unexpected(*e);
  // 150 bits read gives 19 bytes; build_vp9_va_params uses this as the slice data offset.
  h.header_bytes = (r.bit_position() + 7) / 8;
  return h;
}

}  // namespace vantorel
