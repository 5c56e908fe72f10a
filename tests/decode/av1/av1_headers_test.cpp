/*
 * Checks the AV1 OBU splitter and the sequence and frame header parsers against three kinds of
 * input: hand-written byte strings, headers built bit by bit from SequenceShape and FrameShape,
 * and clips encoded through ffmpeg, with the trace_headers output as the oracle for each parsed
 * field. The crafted shapes default to headers the parsers accept. Each refusal case changes one
 * field and must give Unsupported, while cutting a header short must give InvalidInput.
 * Av1Refusals encodes with stock encoder settings and expects the parsers to refuse the result as
 * Unsupported.
 */
#include "decode/av1/av1_headers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "decode/av1/av1_obu.h"
#include "support/bit_builder.h"
#include "support/codec_clips.h"
#include "support/ffmpeg.h"
#include "support/made_once.h"
#include "support/trace_headers.h"
#include "support/traced_clip.h"

namespace vantorel {
namespace {

using test::BitBuilder;
using Bytes = std::vector<uint8_t>;
// Unsupported marks well-formed input outside the subset and InvalidInput marks malformed input;
// the cases below check which one comes back.
constexpr auto kUnsupported = VideoDecodeError::Unsupported;
constexpr auto kInvalid = VideoDecodeError::InvalidInput;

// ---- OBU splitting ---------------------------------------------------------

TEST(Av1Obus, SplitsUnitsWithLeb128Sizes) {
  // Temporal delimiter (size 0), padding with a two-byte size of 130, and a
  // frame header of 2 bytes whose size is written with a redundant zero
  // continuation byte.
  Bytes bytes = {0x12, 0x00, 0x7A, 0x82, 0x01};
  // Header bytes hold the type in bits 6 to 3 and 0x02 for the size field: 0x12 is type 2, 0x7A
  // type 15, 0x1A type 3. The padding size 0x82 0x01 is 2 + 1 * 128 = 130, and its payload starts
  // at byte 5. The frame header's payload starts at 5 + 130 + 3 = 138.
  bytes.insert(bytes.end(), 130, 0xEE);
  bytes.insert(bytes.end(), {0x1A, 0x82, 0x00, 0xAB, 0xCD});
  auto obus = split_av1_obus(bytes);
  ASSERT_TRUE(obus);
  ASSERT_EQ(obus->size(), 3u);
  EXPECT_EQ((*obus)[0].obu_type, 2);
  EXPECT_EQ((*obus)[0].payload_size, 0u);
  EXPECT_EQ((*obus)[1].obu_type, 15);
  EXPECT_EQ((*obus)[1].payload_start, 5u);
  EXPECT_EQ((*obus)[1].payload_size, 130u);
  EXPECT_EQ((*obus)[2].obu_type, 3);
  EXPECT_EQ((*obus)[2].payload_start, 138u);
  EXPECT_EQ((*obus)[2].payload_size, 2u);
  // Empty input gives an empty list, not an error.
  EXPECT_TRUE(split_av1_obus(Bytes{})->empty());
}

TEST(Av1Obus, RefusesBadHeadersAndSizes) {
  struct Case {
    const char* name;
    Bytes bytes;
    VideoDecodeError error;
  };
  // 0x92 is a valid 0x12 with the forbidden 0x80 bit added. The extension flag and the missing
  // size field are well-formed but refused as unsupported. A leb128 may take at most eight bytes.
  // The last case has a valid empty first unit, then a type 4 unit that claims 5 bytes with only 1
  // left.
  const Case cases[] = {
      {"forbidden bit", {0x92, 0x00}, kInvalid},
      {"extension header", {0x16, 0x00, 0x00}, kUnsupported},
      {"no size field", {0x10}, kUnsupported},
      {"size missing", {0x12}, kInvalid},
      {"size cut short", {0x12, 0x80}, kInvalid},
      {"eighth byte continues",
       {0x12, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00},
       kInvalid},
      {"payload past the end", {0x12, 0x03, 0x00, 0x00}, kInvalid},
      // 2^56 - 1: an end offset formed from it would wrap nothing here, but
      // the size is compared with what remains, never added to the offset.
      {"huge size", {0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x00}, kInvalid},
      {"second unit past the end", {0x12, 0x00, 0x22, 0x05, 0x01}, kInvalid},
  };
  for (const Case& c : cases) {
    auto obus = split_av1_obus(c.bytes);
    ASSERT_FALSE(obus) << c.name;
    EXPECT_EQ(obus.error(), c.error) << c.name;
  }
  // The largest leb128 of 8 bytes: 2^56 - 1.
  const Bytes largest = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
  // read_leb128 moves offset past the bytes it read, all eight here.
  std::size_t offset = 0;
  EXPECT_EQ(*read_leb128(largest, offset), (uint64_t{1} << 56) - 1);
  EXPECT_EQ(offset, 8u);
}

// ---- Crafted sequence and frame headers -------------------------------------

struct SequenceShape {
  // Defaults build a header within the subset; each refusal case changes one field.
  unsigned profile = 0;
  bool reduced_still = false, timing_info = false, display_delay = false;
  unsigned operating_points_minus_1 = 0;
  unsigned level = 8;  // above 7: a tier bit follows
  // Sizes are coded in these plus one bits, 11 for widths and 10 for heights, so 639 and 479 fit.
  unsigned width_bits_minus_1 = 10, height_bits_minus_1 = 9;
  uint32_t max_width_minus_1 = 639, max_height_minus_1 = 479;
  bool frame_ids = false;
  unsigned switched_on_tool = 0;  // 1 to 6: that tool flag set
  // When false, jnt_comp, enable_ref_frame_mvs and order_hint_bits_minus_1 are not written.
  bool order_hint = true;
  bool jnt_comp = false;
  bool superres = false, cdef = false, restoration = false;
  bool high_bitdepth = false, mono = false, film_grain = false;
  std::optional<std::array<unsigned, 3>> colour;  // primaries, transfer, matrix
  bool separate_uv_delta_q = true;
};

// Writes the sequence header fields in AV1 order for a single operating point, then trailing bits.
// Fields SequenceShape does not cover are written as zero.
Bytes sequence_header(const SequenceShape& s) {
  BitBuilder w;
  w.bits(s.profile, 3).bits(0, 1).bits(s.reduced_still, 1).bits(s.timing_info, 1);
  // The 12 zero bits are operating_point_idc of the one operating point.
  w.bits(s.display_delay, 1).bits(s.operating_points_minus_1, 5).bits(0, 12).bits(s.level, 5);
  if (s.level > 7) w.bits(1, 1);
  w.bits(s.width_bits_minus_1, 4).bits(s.height_bits_minus_1, 4);
  w.bits(s.max_width_minus_1, s.width_bits_minus_1 + 1);
  w.bits(s.max_height_minus_1, s.height_bits_minus_1 + 1);
  // frame_id_numbers_present_flag, then use_128x128_superblock as 0, giving the 64x64 superblocks
  // frame_header relies on.
  w.bits(s.frame_ids, 1).bits(0, 1);
  // The six tool flags in spec order; the refusal cases name 1 as filter intra and 6 as dual
  // filter.
  for (unsigned tool = 1; tool <= 6; ++tool) w.bits(s.switched_on_tool == tool, 1);
  w.bits(s.order_hint, 1);
  // The zero bit after jnt_comp is enable_ref_frame_mvs.
  if (s.order_hint) w.bits(s.jnt_comp, 1).bits(0, 1);
  w.bits(1, 1);  // seq_choose_screen_content_tools
  w.bits(1, 1);  // seq_choose_integer_mv
  // order_hint_bits_minus_1 of 6 gives hints of 7 bits.
  if (s.order_hint) w.bits(6, 3);
  w.bits(s.superres, 1).bits(s.cdef, 1).bits(s.restoration, 1);
  // The colour triple is written only when colour is set.
  w.bits(s.high_bitdepth, 1).bits(s.mono, 1).bits(s.colour.has_value(), 1);
  if (s.colour) {
    for (unsigned v : *s.colour) w.bits(v, 8);
  }
  w.bits(1, 1).bits(2, 2);  // color_range, chroma_sample_position
  w.bits(s.separate_uv_delta_q, 1).bits(s.film_grain, 1);
  return w.trailing().bytes();
}

// Colour of all 1s checks that matrix_coefficients is read from the triple. Both choose flags of 1
// read back as 2, the value meaning the frame header selects.
TEST(Av1SequenceHeader, ReadsCraftedHeader) {
  SequenceShape shape;
  shape.colour = {{1, 1, 1}};
  auto s = parse_av1_sequence_header(sequence_header(shape));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->max_frame_width_minus_1, 639u);
  EXPECT_EQ(s->max_frame_height_minus_1, 479u);
  EXPECT_EQ(s->frame_width_bits_minus_1, 10u);
  EXPECT_EQ(s->order_hint_bits, 7u);
  EXPECT_EQ(s->seq_force_screen_content_tools, 2u);
  EXPECT_EQ(s->seq_force_integer_mv, 2u);
  EXPECT_EQ(s->matrix_coefficients, 1);
  EXPECT_EQ(s->color_range, 1);
  EXPECT_EQ(s->chroma_sample_position, 2);
  EXPECT_EQ(s->separate_uv_delta_q, 1);
}

TEST(Av1SequenceHeader, RefusesToolsOutsideTheSubset) {
  auto with = [](auto change) {
    SequenceShape s;
    change(s);
    return s;
  };
  // Each case changes one field of the default, so its refusal can only come from that field.
  const std::pair<const char*, SequenceShape> cases[] = {
      {"profile 1", with([](SequenceShape& s) { s.profile = 1; })},
      {"reduced still", with([](SequenceShape& s) { s.reduced_still = true; })},
      {"timing info", with([](SequenceShape& s) { s.timing_info = true; })},
      {"display delay", with([](SequenceShape& s) { s.display_delay = true; })},
      {"two operating points", with([](SequenceShape& s) { s.operating_points_minus_1 = 1; })},
      {"frame ids", with([](SequenceShape& s) { s.frame_ids = true; })},
      {"filter intra", with([](SequenceShape& s) { s.switched_on_tool = 1; })},
      {"dual filter", with([](SequenceShape& s) { s.switched_on_tool = 6; })},
      {"jnt comp", with([](SequenceShape& s) { s.jnt_comp = true; })},
      {"superres", with([](SequenceShape& s) { s.superres = true; })},
      {"cdef", with([](SequenceShape& s) { s.cdef = true; })},
      {"restoration", with([](SequenceShape& s) { s.restoration = true; })},
      {"high bit depth", with([](SequenceShape& s) { s.high_bitdepth = true; })},
      {"monochrome", with([](SequenceShape& s) { s.mono = true; })},
      {"film grain", with([](SequenceShape& s) { s.film_grain = true; })},
      {"srgb", with([](SequenceShape& s) {
         // The triple the case name calls sRGB.
         s.colour = {{1, 13, 0}};
       })},
  };
  for (const auto& [name, shape] : cases) {
    auto s = parse_av1_sequence_header(sequence_header(shape));
    ASSERT_FALSE(s) << name;
    EXPECT_EQ(s.error(), kUnsupported) << name;
  }
  // Every prefix from empty up to two bytes short of the whole must be invalid input, not
  // unsupported.
  const Bytes full = sequence_header({});
  for (std::size_t keep = 0; keep + 1 < full.size(); ++keep) {
    EXPECT_EQ(parse_av1_sequence_header(Bytes(full.begin(), full.begin() + keep)).error(), kInvalid)
        << keep;
  }
}

struct FrameShape {
  // Defaults give a shown key frame that frame_header writes within the subset.
  bool show_existing = false;
  unsigned frame_type = 0;
  bool show = true;
  bool screen_content = false;
  // Frame width and height minus 1, coded in 11 and 10 bits to match the sequence's size bits.
  std::optional<std::pair<uint32_t, uint32_t>> size_override;
  bool uniform_tiles = true;
  // 1 with uniform tiles asks for a second tile column.
  unsigned tile_col_increment = 0;
  unsigned base_q = 100;
  int delta_y_dc = 0;
  bool segmentation = false;
  bool delta_q_present = true;
  std::array<unsigned, 4> levels = {10, 12, 4, 5};
  bool tx_mode_select = true;
};

// A frame header under sequence_header({}): order hints of 7 bits, 64x64
// superblocks, separate U and V deltas.
Bytes frame_header(const FrameShape& f, std::size_t* bits = nullptr) {
  // Writes the fields in AV1 order for the default sequence and stores the header's bit count in
  // *bits before padding to a byte.
  BitBuilder w;
  w.bits(f.show_existing, 1);
  // Seven zero bits fill the rest of the byte and nothing else is written.
  if (f.show_existing) return w.bits(0, 7).bytes();
  w.bits(f.frame_type, 2).bits(f.show, 1).bits(0, 1);  // disable_cdf_update
  w.bits(f.screen_content, 1);
  if (f.screen_content) w.bits(1, 1);  // force_integer_mv
  // frame_size_override_flag, then order_hint 0x55 in the sequence's 7 bits.
  w.bits(f.size_override.has_value(), 1).bits(0x55, 7);
  if (f.size_override) w.bits(f.size_override->first, 11).bits(f.size_override->second, 10);
  w.bits(0, 1);                        // render_and_frame_size_different
  if (f.screen_content) w.bits(0, 1);  // allow_intrabc
  w.bits(1, 1);                        // disable_frame_end_update_cdf
  w.bits(f.uniform_tiles, 1);
  if (f.uniform_tiles) {
    w.bits(f.tile_col_increment, 1);
    if (!f.tile_col_increment) w.bits(0, 1);  // rows
  } else {
    // ns(10) reads 3 bits, 7, and because 7 is at least 16 - 10 = 6 it reads one more bit, 1,
    // giving 2 * 7 - 6 + 1 = 9. ns(8) reads 7, below 16 - 8 = 8, so it stays 7. Either way one
    // tile spans every superblock.
    w.bits(7, 3).bits(1, 1);  // width_in_sbs_minus_1 9 as ns(10): 640 / 64 columns
    w.bits(7, 3);             // height_in_sbs_minus_1 7 as ns(8)
  }
  w.bits(f.base_q, 8);
  w.bits(f.delta_y_dc != 0, 1);
  // delta_q_y_dc as a 7-bit two's complement value, so -2 would be 0x7E.
  if (f.delta_y_dc != 0) w.bits(uint32_t(f.delta_y_dc) & 0x7F, 7);
  w.bits(1, 1);                                   // diff_uv_delta
  w.bits(1, 1).bits(0x7E, 7);                     // DeltaQUDc -2
  w.bits(0, 1).bits(0, 1).bits(0, 1);             // U AC, V DC, V AC
  w.bits(1, 1).bits(3, 4).bits(4, 4).bits(5, 4);  // qm_y, qm_u, qm_v
  w.bits(f.segmentation, 1);
  // delta_q_params follow only a nonzero base_q: delta_q_res 2, delta_lf_present 1, delta_lf_res
  // 1, delta_lf_multi 1.
  if (f.base_q > 0) {
    w.bits(f.delta_q_present, 1);
    if (f.delta_q_present) w.bits(2, 2).bits(1, 1).bits(1, 2).bits(1, 1);
  }
  // Never coded lossless: DeltaQUDc is -2.
  w.bits(f.levels[0], 6).bits(f.levels[1], 6);
  // The chroma levels are written only when a luma level is nonzero.
  if (f.levels[0] || f.levels[1]) w.bits(f.levels[2], 6).bits(f.levels[3], 6);
  w.bits(3, 3).bits(1, 1).bits(1, 1);     // sharpness, delta enabled, update
  // Ref 0 keeps its default and ref 1 is updated to 0x7D, -3 in 7 bits; the six zeros leave refs 2
  // to 7 unchanged.
  w.bits(0, 1).bits(1, 1).bits(0x7D, 7);  // ref delta 1: -3
  w.bits(0, 6);
  // Mode delta 0 is updated to 4 and mode delta 1 is left unchanged.
  w.bits(1, 1).bits(4, 7).bits(0, 1);  // mode delta 0: 4
  w.bits(f.tx_mode_select, 1);
  w.bits(1, 1);  // reduced_tx_set
  // header_bits is compared with this count, which is taken before the padding.
  if (bits) *bits = w.bit_count();
  while (w.bit_count() % 8) w.bits(0, 1);
  return w.bytes();
}

// An override of 319 x 199 means a 320 x 200 frame: 320 / 64 = 5 superblock columns, and 200 / 64
// rounds up to 4 rows.
TEST(Av1FrameHeader, ReadsCraftedKeyFrame) {
  const Av1SequenceHeader seq = *parse_av1_sequence_header(sequence_header({}));
  FrameShape shape;
  shape.size_override = {{319, 199}};
  std::size_t bits = 0;
  auto h = parse_av1_frame_header(frame_header(shape, &bits), seq);
  ASSERT_TRUE(h) << int(h.error());
  EXPECT_EQ(h->header_bits, bits);
  EXPECT_EQ(h->order_hint, 0x55);
  EXPECT_EQ(h->frame_width_minus_1, 319);
  EXPECT_EQ(h->frame_height_minus_1, 199);
  EXPECT_EQ(h->tile_info.sb_cols, 5u);
  EXPECT_EQ(h->tile_info.sb_rows, 4u);
  EXPECT_EQ(h->disable_frame_end_update_cdf, 1);
  const Av1Quantization& q = h->quantization;
  EXPECT_EQ(q.base_q_idx, 100);
  EXPECT_EQ(q.delta_q_u_dc, -2);
  EXPECT_EQ(q.delta_q_v_dc, 0);
  EXPECT_EQ(q.qm_y, 3);
  EXPECT_EQ(q.qm_u, 4);
  EXPECT_EQ(q.qm_v, 5);
  EXPECT_EQ(h->delta_q_present, 1);
  EXPECT_EQ(h->delta_q_res, 2);
  EXPECT_EQ(h->delta_lf_present, 1);
  EXPECT_EQ(h->delta_lf_res, 1);
  EXPECT_EQ(h->delta_lf_multi, 1);
  const Av1LoopFilter& lf = h->loop_filter;
  EXPECT_EQ(lf.level, (std::array<uint8_t, 4>{10, 12, 4, 5}));
  EXPECT_EQ(lf.sharpness, 3);
  // The default deltas, with ref 1 replaced by the header's -3.
  EXPECT_EQ(lf.ref_deltas, (std::array<int8_t, 8>{1, -3, 0, 0, -1, 0, -1, -1}));
  EXPECT_EQ(lf.mode_deltas, (std::array<int8_t, 2>{4, 0}));
  EXPECT_EQ(h->tx_mode, Av1TxMode::Select);
  EXPECT_EQ(h->reduced_tx_set, 1);
  EXPECT_EQ(h->coded_lossless, 0);

  // Without an override the frame is the sequence's largest.
  shape.size_override.reset();
  // 640 x 480 gives 10 x 8 superblocks.
  shape.uniform_tiles = false;  // one explicit tile of 10 x 8 superblocks
  h = parse_av1_frame_header(frame_header(shape, &bits), seq);
  ASSERT_TRUE(h) << int(h.error());
  EXPECT_EQ(h->frame_width_minus_1, 639);
  EXPECT_EQ(h->tile_info.sb_cols, 10u);
  EXPECT_EQ(h->tile_info.uniform_tile_spacing_flag, 0);
  EXPECT_EQ(h->header_bits, bits);
}

// With separate_uv_delta_q off, no diff_uv_delta bit is read, so the four zeros after base_q are
// the Y DC, U DC and U AC delta flags and using_qmatrix. A base_q of 0 skips delta_q_params, and
// coded lossless skips the loop filter and tx_mode, so reduced_tx_set follows segmentation
// directly.
TEST(Av1FrameHeader, CodedLosslessKeepsDefaultDeltasAndFourByFour) {
  SequenceShape seq_shape;
  seq_shape.separate_uv_delta_q = false;
  const Av1SequenceHeader seq = *parse_av1_sequence_header(sequence_header(seq_shape));
  // show_existing 0, key frame, shown, disable_cdf_update 0.
  BitBuilder f;
  f.bits(0, 1).bits(0, 2).bits(1, 1).bits(0, 1);
  f.bits(0, 1);                                              // allow_screen_content_tools
  f.bits(0, 1).bits(0, 7);                                   // no override, order_hint
  f.bits(0, 1);                                              // render size
  f.bits(0, 1);                                              // disable_frame_end_update_cdf
  f.bits(1, 1).bits(0, 1).bits(0, 1);                        // uniform, no increments
  f.bits(0, 8).bits(0, 1).bits(0, 1).bits(0, 1).bits(0, 1);  // base_q 0, no deltas, no qmatrix
  f.bits(0, 1);                                              // segmentation
  f.bits(1, 1);                                              // reduced_tx_set
  const std::size_t bits = f.bit_count();
  auto h = parse_av1_frame_header(f.bytes(), seq);
  ASSERT_TRUE(h) << int(h.error());
  EXPECT_EQ(h->coded_lossless, 1);
  EXPECT_EQ(h->tx_mode, Av1TxMode::Only4x4);
  EXPECT_EQ(h->loop_filter.ref_deltas, (std::array<int8_t, 8>{1, 0, 0, 0, -1, 0, -1, -1}));
  EXPECT_EQ(h->loop_filter.level, (std::array<uint8_t, 4>{}));
  EXPECT_EQ(h->header_bits, bits);
}

// Each case changes one field of a header that otherwise parses; empty input and cut-off headers
// must instead be invalid input.
TEST(Av1FrameHeader, RefusesFramesOutsideTheSubset) {
  const Av1SequenceHeader seq = *parse_av1_sequence_header(sequence_header({}));
  auto with = [](auto change) {
    FrameShape f;
    change(f);
    return f;
  };
  const std::pair<const char*, FrameShape> cases[] = {
      {"show existing", with([](FrameShape& f) { f.show_existing = true; })},
      {"inter", with([](FrameShape& f) { f.frame_type = 1; })},
      {"intra only", with([](FrameShape& f) { f.frame_type = 2; })},
      {"hidden", with([](FrameShape& f) { f.show = false; })},
      {"two tile columns", with([](FrameShape& f) { f.tile_col_increment = 1; })},
      {"segmentation", with([](FrameShape& f) { f.segmentation = true; })},
  };
  for (const auto& [name, shape] : cases) {
    auto h = parse_av1_frame_header(frame_header(shape), seq);
    ASSERT_FALSE(h) << name;
    EXPECT_EQ(h.error(), kUnsupported) << name;
  }
  EXPECT_EQ(parse_av1_frame_header(Bytes{}, seq).error(), kInvalid);
  std::size_t bits = 0;
  const Bytes full = frame_header({}, &bits);
  // Prefixes from 1 byte to one short of the header's whole bytes; empty input is checked above.
  for (std::size_t keep = 1; keep < bits / 8; ++keep) {
    EXPECT_EQ(parse_av1_frame_header(Bytes(full.begin(), full.begin() + keep), seq).error(),
              kInvalid)
        << keep;
  }
}

// ---- Field oracle and refusals from real encoders ---------------------------

struct ClipCase {
  // Used as the test name suffix by INSTANTIATE_TEST_SUITE_P.
  std::string name;
  std::string encoder;
  std::string size;
  // Extra ffmpeg arguments after the encoder choice.
  std::vector<std::string> options;
};

using Clip = test::TracedClip;

// The libaom options the oracle clips are encoded with; the refusal cases encode without them.
const std::vector<std::string>& kSubsetOptions = test::aom_subset_options();

// Encodes the test pattern at c.size with the case's encoder and options into a raw OBU stream,
// then traces it.
Clip make_clip(const ClipCase& c, const test::TempDir& dir) {
  auto args = test::test_pattern_input(c.size, 5);
  args.insert(args.end(), {"-c:v", c.encoder});
  args.insert(args.end(), c.options.begin(), c.options.end());
  args.insert(args.end(), {"-f", "obu"});
  return test::make_traced_clip(args, ".obu", dir);
}

// A field missing from the trace fails the test and gives -1.
int64_t traced(const test::TracedSection& s, std::string_view name) {
  auto value = s.get(name);
  EXPECT_TRUE(value) << "no " << name << " in " << s.title;
  return value.value_or(-1);
}

void expect_sequence_matches(const Av1SequenceHeader& s, const test::TracedSection& t) {
  EXPECT_EQ(s.max_frame_width_minus_1, traced(t, "max_frame_width_minus_1"));
  EXPECT_EQ(s.max_frame_height_minus_1, traced(t, "max_frame_height_minus_1"));
  EXPECT_EQ(s.frame_width_bits_minus_1, traced(t, "frame_width_bits_minus_1"));
  EXPECT_EQ(s.frame_height_bits_minus_1, traced(t, "frame_height_bits_minus_1"));
  EXPECT_EQ(s.use_128x128_superblock, traced(t, "use_128x128_superblock"));
  EXPECT_EQ(s.enable_order_hint, traced(t, "enable_order_hint"));
  EXPECT_EQ(s.color_range, traced(t, "color_range"));
  EXPECT_EQ(s.chroma_sample_position, traced(t, "chroma_sample_position"));
  EXPECT_EQ(s.separate_uv_delta_q, traced(t, "separate_uv_delta_q"));
  // A trace with no matrix_coefficients expects the parser to report 2.
  EXPECT_EQ(s.matrix_coefficients, t.get("matrix_coefficients").value_or(2));
}

// payload_bit is the trace position where the OBU payload starts, so the trace's end less it is
// the header's length within the payload.
void expect_frame_matches(const Av1FrameHeader& h, const test::TracedSection& t,
                          std::size_t payload_bit) {
  const Av1Quantization& q = h.quantization;
  EXPECT_EQ(q.base_q_idx, traced(t, "base_q_idx"));
  // value_or gives the expected value of fields the trace leaves out.
  EXPECT_EQ(q.delta_q_y_dc, t.get("delta_q_y_dc").value_or(0));
  EXPECT_EQ(q.delta_q_u_dc, t.get("delta_q_u_dc").value_or(0));
  EXPECT_EQ(q.delta_q_u_ac, t.get("delta_q_u_ac").value_or(0));
  EXPECT_EQ(q.using_qmatrix, traced(t, "using_qmatrix"));
  EXPECT_EQ(h.delta_q_present, t.get("delta_q_present").value_or(0));
  EXPECT_EQ(h.disable_cdf_update, traced(t, "disable_cdf_update"));
  EXPECT_EQ(h.allow_screen_content_tools, traced(t, "allow_screen_content_tools"));
  EXPECT_EQ(h.disable_frame_end_update_cdf, t.get("disable_frame_end_update_cdf").value_or(1));
  EXPECT_EQ(h.tile_info.uniform_tile_spacing_flag, traced(t, "uniform_tile_spacing_flag"));
  for (int i = 0; i < 4; ++i) {
    const std::string name = "loop_filter_level[" + std::to_string(i) + "]";
    EXPECT_EQ(h.loop_filter.level[i], t.get(name).value_or(0)) << name;
  }
  EXPECT_EQ(h.loop_filter.sharpness, t.get("loop_filter_sharpness").value_or(0));
  EXPECT_EQ(h.loop_filter.delta_enabled, t.get("loop_filter_delta_enabled").value_or(0));
  EXPECT_EQ(h.loop_filter.delta_update, t.get("loop_filter_delta_update").value_or(0));
  // trace_headers prints tx_mode as the mode it stands for.
  EXPECT_EQ(uint32_t(h.tx_mode), traced(t, "tx_mode"));
  EXPECT_EQ(h.reduced_tx_set, traced(t, "reduced_tx_set"));
  // The tile data begins at the next whole byte.
  EXPECT_EQ((h.header_bits + 7) / 8, (t.end_position() - payload_bit) / 8);
}

class Av1FieldOracle : public testing::TestWithParam<ClipCase> {};

// Walks each packet's OBUs beside the trace, checking the type and size of every unit. Sequence
// headers are compared with the packet's first traced one, and each frame OBU with the next traced
// frame header.
TEST_P(Av1FieldOracle, HeadersAgreeWithTraceHeaders) {
  if (!test::ffmpeg_available() || !test::ffmpeg_has_encoder(GetParam().encoder)) {
    GTEST_SKIP() << "ffmpeg with " << GetParam().encoder << " needed";
  }
  const Clip& clip = test::made_once<make_clip>(GetParam());
  ASSERT_EQ(clip.error, "");
  std::size_t frames = 0;
  for (std::size_t i = 0; i < clip.packets.packets.size(); ++i) {
    const Bytes& payload = clip.packets.packets[i].data;
    const test::TracedPacket& t = clip.trace[i];
    auto obus = split_av1_obus(payload);
    ASSERT_TRUE(obus);
    auto headers = t.with_title("OBU header");
    ASSERT_EQ(headers.size(), obus->size());
    std::optional<Av1SequenceHeader> seq;
    auto traced_seq = t.with_title("Sequence Header");
    auto traced_frames = t.with_title("Frame Header");
    std::size_t next_frame = 0;
    for (std::size_t k = 0; k < obus->size(); ++k) {
      const Av1Obu& obu = (*obus)[k];
      EXPECT_EQ(obu.obu_type, traced(*headers[k], "obu_type"));
      EXPECT_EQ(obu.payload_size, traced(*headers[k], "obu_size"));
      const std::span<const uint8_t> body(payload.data() + obu.payload_start, obu.payload_size);
      if (obu.obu_type == 1) {
        seq = *parse_av1_sequence_header(body);
        ASSERT_FALSE(traced_seq.empty());
        expect_sequence_matches(*seq, *traced_seq.front());
      } else if (obu.obu_type == 6) {
        ASSERT_TRUE(seq);
        ASSERT_LT(next_frame, traced_frames.size());
        auto h = parse_av1_frame_header(body, *seq);
        ASSERT_TRUE(h) << "packet " << i << " error " << int(h.error());
        // Trace positions count from the OBU header byte.
        const std::size_t leb_bytes = headers[k]->fields.size() - 5 - 1;
        expect_frame_matches(*h, *traced_frames[next_frame++], 8 * (1 + leb_bytes));
        ++frames;
      }
    }
  }
  // Five frame OBUs across the whole clip.
  EXPECT_EQ(frames, 5u);
}

// 250 x 136 is not a multiple of the 64-pixel superblock in either direction.
INSTANTIATE_TEST_SUITE_P(Clips, Av1FieldOracle,
                         testing::Values(ClipCase{"qvga", "libaom-av1", "320x240", kSubsetOptions},
                                         ClipCase{"odd_size", "libaom-av1", "250x136",
                                                  kSubsetOptions}),
                         [](const auto& info) { return info.param.name; });

// Encoders ffmpeg lacks are skipped. The other clips are parsed until the first refusal, which
// must be Unsupported.
TEST(Av1Refusals, EncoderDefaultsOutsideTheSubsetAreUnsupported) {
  const ClipCase cases[] = {
      {"svt_default", "libsvtav1", "320x240", {}},
      {"rav1e_default", "librav1e", "320x240", {"-speed", "10"}},
      {"aom_default", "libaom-av1", "320x240", {"-cpu-used", "8", "-usage", "realtime"}},
  };
  if (!test::ffmpeg_available()) GTEST_SKIP() << "ffmpeg needed";
  for (const ClipCase& c : cases) {
    if (!test::ffmpeg_has_encoder(c.encoder)) continue;
    const Clip& clip = test::made_once<make_clip>(c);
    ASSERT_EQ(clip.error, "") << c.name;
    std::optional<VideoDecodeError> refusal;
    std::optional<Av1SequenceHeader> seq;
    for (const auto& packet : clip.packets.packets) {
      auto obus = split_av1_obus(packet.data);
      ASSERT_TRUE(obus) << c.name;
      for (const Av1Obu& obu : *obus) {
        const std::span<const uint8_t> body(packet.data.data() + obu.payload_start,
                                            obu.payload_size);
        if (obu.obu_type == 1) {
          auto parsed = parse_av1_sequence_header(body);
          if (!parsed) refusal = parsed.error();
          // A refused sequence header clears seq, so later frames are not parsed against an older
          // one.
          seq = parsed ? std::optional(*parsed) : std::nullopt;
        } else if ((obu.obu_type == 6 || obu.obu_type == 3) && seq) {
          auto parsed = parse_av1_frame_header(body, *seq);
          if (!parsed) refusal = parsed.error();
        }
        if (refusal) break;
      }
      if (refusal) break;
    }
    // A clip parsed to its end leaves refusal empty and fails here.
    EXPECT_EQ(refusal, kUnsupported) << c.name;
  }
}

}  // namespace
}  // namespace vantorel
