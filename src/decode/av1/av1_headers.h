// The AV1 sequence header and uncompressed frame header of the decoder's
// intra-only subset: 8-bit 4:2:0 Main profile, shown key frames, most tools
// switched off in the sequence header, no segmentation, one tile.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>

#include "common/bit_reader.h"
#include "decode/video_decode_error.h"

namespace vantorel {

struct Av1SequenceHeader {
  uint32_t order_hint_bits = 0;  // 0 without order hints
  uint32_t frame_width_bits_minus_1 = 0;
  uint32_t frame_height_bits_minus_1 = 0;
  uint32_t max_frame_width_minus_1 = 0;
  uint32_t max_frame_height_minus_1 = 0;
  uint32_t seq_force_screen_content_tools = 0;  // 2: chosen per frame
  uint32_t seq_force_integer_mv = 0;            // 2: chosen per frame
  uint8_t seq_profile = 0;
  uint8_t matrix_coefficients = 0;
  uint8_t chroma_sample_position = 0;
  uint8_t use_128x128_superblock = 0;
  uint8_t enable_order_hint = 0;
  uint8_t color_range = 0;
  uint8_t separate_uv_delta_q = 0;
};

struct Av1TileInfo {
  uint32_t sb_cols = 0;
  uint32_t sb_rows = 0;
  uint16_t context_update_tile_id = 0;
  uint8_t uniform_tile_spacing_flag = 0;
};

struct Av1Quantization {
  uint8_t base_q_idx = 0;
  int8_t delta_q_y_dc = 0;
  int8_t delta_q_u_dc = 0;
  int8_t delta_q_u_ac = 0;
  int8_t delta_q_v_dc = 0;
  int8_t delta_q_v_ac = 0;
  uint8_t using_qmatrix = 0;
  uint8_t qm_y = 0;
  uint8_t qm_u = 0;
  uint8_t qm_v = 0;
};

struct Av1LoopFilter {
  std::array<uint8_t, 4> level{};  // Y vertical, Y horizontal, U, V
  uint8_t sharpness = 0;
  uint8_t delta_enabled = 0;
  uint8_t delta_update = 0;
  std::array<int8_t, 8> ref_deltas{1, 0, 0, 0, -1, 0, -1, -1};
  std::array<int8_t, 2> mode_deltas{};
};

enum class Av1TxMode : uint32_t { Only4x4 = 0, Largest = 1, Select = 2 };

struct Av1FrameHeader {
  uint64_t header_bits = 0;  // bit position after reduced_tx_set
  Av1TxMode tx_mode = Av1TxMode::Largest;
  Av1TileInfo tile_info;
  uint16_t frame_width_minus_1 = 0;
  uint16_t frame_height_minus_1 = 0;
  uint8_t order_hint = 0;
  uint8_t delta_q_res = 0;
  uint8_t delta_lf_res = 0;
  Av1LoopFilter loop_filter;
  Av1Quantization quantization;
  uint8_t disable_cdf_update = 0;
  uint8_t disable_frame_end_update_cdf = 0;
  uint8_t allow_screen_content_tools = 0;
  uint8_t allow_intrabc = 0;
  uint8_t delta_q_present = 0;
  uint8_t delta_lf_present = 0;
  uint8_t delta_lf_multi = 0;
  uint8_t coded_lossless = 0;
  uint8_t reduced_tx_set = 0;
};

std::expected<Av1SequenceHeader, VideoDecodeError> parse_av1_sequence_header(
    std::span<const uint8_t> payload);
std::expected<Av1FrameHeader, VideoDecodeError> parse_av1_frame_header(
    std::span<const uint8_t> payload, const Av1SequenceHeader& sequence);

// The parts of the frame header, each reading from the reader's position.
// Running out of data shows as the reader's overrun; the callers check it.
std::expected<Av1TileInfo, VideoDecodeError> parse_av1_tile_info(BitReader& reader,
                                                                 bool use_128x128_superblock,
                                                                 uint32_t mi_cols,
                                                                 uint32_t mi_rows);
Av1Quantization parse_av1_quantization_params(BitReader& reader, bool separate_uv_delta_q);
int8_t read_av1_delta_q(BitReader& reader);
int8_t read_av1_signed7(BitReader& reader);
Av1LoopFilter parse_av1_loop_filter_params(BitReader& reader, bool coded_lossless,
                                           bool allow_intrabc);

}  // namespace vantorel
