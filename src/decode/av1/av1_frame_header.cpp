/*
 * Parses the uncompressed header of a shown key frame into Av1FrameHeader and refuses anything
 * outside the decoder's subset. The tile-info, quantization and loop-filter parsers each read from
 * the shared BitReader at its current position, so they must run in bitstream order, and
 * parse_av1_frame_header calls them in that order. Single reads are not checked for running past
 * the data. overrun_check turns a short read into an error at the end of tile info and of the
 * whole header. The header's bit length is recorded so the decoder can find the tile data inside a
 * Frame OBU.
 */
#include <algorithm>

#include "decode/av1/av1_headers.h"
#include "decode/header_checks.h"

namespace vantorel {
namespace {

constexpr auto kInvalid = VideoDecodeError::InvalidInput;

// Tile limits are in luma samples. parse_av1_tile_info shifts them into superblocks: with
// 64-sample superblocks the width is 64 superblocks and the area 2304.
constexpr uint32_t kMaxTileWidth = 4096;
constexpr uint32_t kMaxTileArea = 4096 * 2304;
constexpr uint32_t kMaxTileCols = 64;
constexpr uint32_t kMaxTileRows = 64;

// The smallest k with block_size << k at least target.
unsigned tile_log2(uint32_t block_size, uint32_t target) {
  // For block_size 64 and target 100: 64 < 100 so k becomes 1, then 128 >= 100 and 1 is returned.
  // The shift is done in 64 bits so it cannot wrap.
  unsigned k = 0;
  while ((uint64_t{block_size} << k) < target) ++k;
  return k;
}

// ns(n): a value below n in the fewest bits a non-symmetric code needs.
uint32_t read_ns(BitReader& r, uint32_t n) {
  // For n = 5: w = 3 and m = 3. Two bits give v. A v of 0 to 2 is returned as it is, and v = 3
  // reads one more bit to give 3 or 4, so five values are coded.
  unsigned w = 0;
  for (uint32_t x = n; x != 0; x >>= 1) ++w;  // FloorLog2(n) + 1
  const uint32_t m = (uint32_t{1} << w) - n;
  const uint32_t v = r.read_bits(w - 1);
  if (v < m) return v;
  const uint32_t extra_bit = r.read_bit();
  return (v << 1) - m + extra_bit;
}

}  // namespace

int8_t read_av1_signed7(BitReader& r) {
  const uint32_t value = r.read_bits(7);
  // A 7-bit two's complement value, so 100 reads as 100 - 128 = -28.
  return int8_t(value >= 64 ? int(value) - 128 : int(value));
}

// An absent delta is 0.
int8_t read_av1_delta_q(BitReader& r) { return r.read_bit() ? read_av1_signed7(r) : 0; }

std::expected<Av1TileInfo, VideoDecodeError> parse_av1_tile_info(BitReader& r, bool sb128,
                                                                 uint32_t mi_cols,
                                                                 uint32_t mi_rows) {
  Av1TileInfo info;
  // mi units are 4 samples, so a 64-sample superblock spans 16 of them and a 128-sample one spans
  // 32, rounded up. A 1920-wide frame has 480 mi columns, giving (480 + 15) >> 4 = 30 superblock
  // columns.
  info.sb_cols = sb128 ? (mi_cols + 31) >> 5 : (mi_cols + 15) >> 4;
  info.sb_rows = sb128 ? (mi_rows + 31) >> 5 : (mi_rows + 15) >> 4;
  const unsigned sb_size = sb128 ? 7 : 6;
  const uint32_t max_tile_width_sb = kMaxTileWidth >> sb_size;
  uint32_t max_tile_area_sb = kMaxTileArea >> (2 * sb_size);
  const unsigned min_log2_tile_cols = tile_log2(max_tile_width_sb, info.sb_cols);
  const unsigned max_log2_tile_cols = tile_log2(1, std::min(info.sb_cols, kMaxTileCols));
  const unsigned max_log2_tile_rows = tile_log2(1, std::min(info.sb_rows, kMaxTileRows));
  const uint64_t sb_count = uint64_t{info.sb_rows} * info.sb_cols;
  const unsigned min_log2_tiles =
      std::max(min_log2_tile_cols,
               tile_log2(max_tile_area_sb, uint32_t(std::min<uint64_t>(sb_count, UINT32_MAX))));
  info.uniform_tile_spacing_flag = r.read_bit();
  if (info.uniform_tile_spacing_flag) {
    unsigned cols_log2 = min_log2_tile_cols;
    while (cols_log2 < max_log2_tile_cols && r.read_bit()) ++cols_log2;
    if (auto e = unsupported_if(r, cols_log2 != 0)) return std::unexpected(*e);
    // Rows start at the tile minimum left over after the columns, never below zero.
    unsigned rows_log2 = min_log2_tiles > cols_log2 ? min_log2_tiles - cols_log2 : 0;
    while (rows_log2 < max_log2_tile_rows && r.read_bit()) ++rows_log2;
    if (auto e = unsupported_if(r, rows_log2 != 0)) return std::unexpected(*e);
  } else {
    const uint32_t width_sb =
        read_ns(r, std::min(info.sb_cols, max_tile_width_sb)) + 1;  // width_in_sbs_minus_1
    // The explicit first tile must span every superblock column. A narrower one means a second
    // column follows. With 30 columns, ns(30) + 1 must equal 30.
    if (auto e = unsupported_if(r, width_sb < info.sb_cols)) return std::unexpected(*e);
    if (min_log2_tiles > 0) {
      // With explicit sizes, the area limit becomes sb_count >> (min_log2_tiles + 1) when a
      // minimum tile count applies, and otherwise the whole frame.
      max_tile_area_sb = uint32_t(std::min<uint64_t>(sb_count >> (min_log2_tiles + 1), UINT32_MAX));
    } else {
      max_tile_area_sb = uint32_t(std::min<uint64_t>(sb_count, UINT32_MAX));
    }
    // The height limit is at least 1, and sb_rows is at least 1, so read_ns never gets a zero
    // range.
    const uint32_t max_tile_height_sb = std::max<uint32_t>(max_tile_area_sb / width_sb, 1);
    const uint32_t height_sb = read_ns(r, std::min(info.sb_rows, max_tile_height_sb)) + 1;
    if (auto e = unsupported_if(r, height_sb < info.sb_rows)) return std::unexpected(*e);
  }
  if (auto e = overrun_check(r)) return std::unexpected(*e);
  return info;
}

Av1Quantization parse_av1_quantization_params(BitReader& r, bool separate_uv_delta_q) {
  Av1Quantization q;
  q.base_q_idx = uint8_t(r.read_bits(8));
  q.delta_q_y_dc = read_av1_delta_q(r);
  // && stops early, so the diff_uv_delta bit is read only when the sequence allows separate U and
  // V deltas. Otherwise V copies U.
  const bool diff_uv_delta = separate_uv_delta_q && r.read_bit();
  q.delta_q_u_dc = read_av1_delta_q(r);
  q.delta_q_u_ac = read_av1_delta_q(r);
  if (diff_uv_delta) {
    q.delta_q_v_dc = read_av1_delta_q(r);
    q.delta_q_v_ac = read_av1_delta_q(r);
  } else {
    q.delta_q_v_dc = q.delta_q_u_dc;
    q.delta_q_v_ac = q.delta_q_u_ac;
  }
  q.using_qmatrix = r.read_bit();
  if (q.using_qmatrix) {
    q.qm_y = uint8_t(r.read_bits(4));
    q.qm_u = uint8_t(r.read_bits(4));
    // Without separate U and V deltas, V uses U's matrix.
    q.qm_v = separate_uv_delta_q ? uint8_t(r.read_bits(4)) : q.qm_u;
  }
  return q;
}

Av1LoopFilter parse_av1_loop_filter_params(BitReader& r, bool coded_lossless, bool allow_intrabc) {
  Av1LoopFilter lf;
  // Lossless and intra-block-copy frames carry no loop filter fields, so the defaults stay: all
  // levels 0 and the initial ref_deltas.
  if (coded_lossless || allow_intrabc) return lf;
  lf.level[0] = uint8_t(r.read_bits(6));
  lf.level[1] = uint8_t(r.read_bits(6));
  // Chroma levels are coded only when a luma level is nonzero. Otherwise they stay 0.
  if (lf.level[0] || lf.level[1]) {
    lf.level[2] = uint8_t(r.read_bits(6));
    lf.level[3] = uint8_t(r.read_bits(6));
  }
  lf.sharpness = uint8_t(r.read_bits(3));
  lf.delta_enabled = r.read_bit();
  if (lf.delta_enabled) {
    lf.delta_update = r.read_bit();
    if (lf.delta_update) {
      // Each delta has its own update bit. A cleared bit keeps the default value.
      for (int8_t& delta : lf.ref_deltas) {
        if (r.read_bit()) delta = read_av1_signed7(r);
      }
      for (int8_t& delta : lf.mode_deltas) {
        if (r.read_bit()) delta = read_av1_signed7(r);
      }
    }
  }
  return lf;
}

std::expected<Av1FrameHeader, VideoDecodeError> parse_av1_frame_header(
    std::span<const uint8_t> payload, const Av1SequenceHeader& s) {
  // An empty payload is refused before the reader is built.
  if (payload.empty()) return std::unexpected(kInvalid);
  BitReader r(payload);
  Av1FrameHeader h;
  const bool show_existing_frame = r.read_bit();
  const uint32_t frame_type = r.read_bits(2);
  const bool show_frame = r.read_bit();
  // Only shown key frames (frame_type 0) are supported, so a repeated frame, any other type or an
  // unshown frame is unsupported.
  if (auto e = unsupported_if(r, show_existing_frame || frame_type != 0 || !show_frame)) {
    return std::unexpected(*e);
  }
  // A shown key frame is error resilient without saying so.
  h.disable_cdf_update = r.read_bit();
  // A value of 2 in the sequence means the frame carries its own bit. A value of 0 or 1 forces the
  // setting.
  if (s.seq_force_screen_content_tools == 2) {
    h.allow_screen_content_tools = r.read_bit();
  } else {
    h.allow_screen_content_tools = s.seq_force_screen_content_tools != 0;
  }
  if (h.allow_screen_content_tools && s.seq_force_integer_mv == 2) {
    r.skip_bits(1);  // force_integer_mv: intra frames use integer vectors anyway
  }
  const bool frame_size_override_flag = r.read_bit();
  // order_hint_bits is 0 when the sequence has no order hints.
  h.order_hint = uint8_t(r.read_bits(s.order_hint_bits));
  uint32_t width_minus_1 = s.max_frame_width_minus_1;
  uint32_t height_minus_1 = s.max_frame_height_minus_1;
  if (frame_size_override_flag) {
    // An override codes the size with the sequence's bit widths. Without one, the sequence maximum
    // is used.
    width_minus_1 = r.read_bits(s.frame_width_bits_minus_1 + 1);
    height_minus_1 = r.read_bits(s.frame_height_bits_minus_1 + 1);
  }
  if (r.read_bit()) r.skip_bits(32);  // render_and_frame_size_different, render size
  if (h.allow_screen_content_tools) h.allow_intrabc = r.read_bit();
  // Disabling CDF updates implies disabling the frame-end update, and no bit is read for it.
  h.disable_frame_end_update_cdf = h.disable_cdf_update ? 1 : r.read_bit();
  // Checked before the values are narrowed into the uint16 fields.
  if (auto e = invalid_if(r, width_minus_1 > 65535 || height_minus_1 > 65535)) {
    return std::unexpected(*e);
  }
  h.frame_width_minus_1 = uint16_t(width_minus_1);
  h.frame_height_minus_1 = uint16_t(height_minus_1);

  // The size is rounded up to 8 samples and counted in 4-sample units. A width of 100 gives 2 *
  // ((100 + 7) >> 3) = 26 mi columns.
  const uint32_t mi_cols = 2 * ((width_minus_1 + 1 + 7) >> 3);
  const uint32_t mi_rows = 2 * ((height_minus_1 + 1 + 7) >> 3);
  auto tile_info = parse_av1_tile_info(r, s.use_128x128_superblock, mi_cols, mi_rows);
  if (!tile_info) return std::unexpected(tile_info.error());
  h.tile_info = *tile_info;
  h.quantization = parse_av1_quantization_params(r, s.separate_uv_delta_q);
  const bool segmentation_enabled = r.read_bit();
  // Segmentation is unsupported. Refusing it here also lets coded_lossless below be judged from
  // the frame-level values alone.
  if (auto e = unsupported_if(r, segmentation_enabled)) return std::unexpected(*e);
  // The delta_q_present bit is coded only when base_q_idx is above 0, and delta_lf_present only
  // when intra block copy is off.
  if (h.quantization.base_q_idx > 0) h.delta_q_present = r.read_bit();
  if (h.delta_q_present) {
    h.delta_q_res = uint8_t(r.read_bits(2));
    if (!h.allow_intrabc) h.delta_lf_present = r.read_bit();
    if (h.delta_lf_present) {
      h.delta_lf_res = uint8_t(r.read_bits(2));
      h.delta_lf_multi = r.read_bit();
    }
  }
  const Av1Quantization& q = h.quantization;
  // Lossless means base_q_idx 0 with every DC and AC delta 0. It skips the loop filter fields and
  // forces 4x4 transforms.
  h.coded_lossless = q.base_q_idx == 0 && q.delta_q_y_dc == 0 && q.delta_q_u_dc == 0 &&
                     q.delta_q_u_ac == 0 && q.delta_q_v_dc == 0 && q.delta_q_v_ac == 0;
  h.loop_filter = parse_av1_loop_filter_params(r, h.coded_lossless, h.allow_intrabc);
  if (h.coded_lossless) {
    h.tx_mode = Av1TxMode::Only4x4;
  } else {
    // A set bit selects transform sizes per block. A clear bit uses the largest size.
    h.tx_mode = r.read_bit() ? Av1TxMode::Select : Av1TxMode::Largest;
  }
  h.reduced_tx_set = r.read_bit();
  if (auto e = overrun_check(r)) return std::unexpected(*e);
  // The decoder rounds this position up to whole bytes to find where a Frame OBU's tile data
  // begins.
  h.header_bits = r.bit_position();
  return h;
}

}  // namespace vantorel
