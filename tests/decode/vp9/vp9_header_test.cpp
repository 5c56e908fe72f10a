/*
 * Tests the VP9 uncompressed-header parser two ways: against headers built bit by bit from a
 * FrameShape, and against libvpx clips whose fields trace_headers reports. frame() writes the
 * fields in the order the parser reads them and can report the bit count up to the end of
 * header_size_in_bytes, which the header_bytes checks round up to whole bytes. Inter frames are
 * parsed against a Vp9RefSlots table: slots_with fills one by hand, and the clip tests refill it
 * after each parsed frame from refresh_frame_flags, because a later inter frame may take its size
 * from a slot. Refusals come back as the result's error: Unsupported for frames outside the
 * subset, InvalidInput for malformed or cut data.
 */
#include "decode/vp9/vp9_header.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
constexpr auto kUnsupported = VideoDecodeError::Unsupported;
constexpr auto kInvalid = VideoDecodeError::InvalidInput;

// ---- Crafted headers ------------------------------------------------------

struct FrameShape {
  unsigned profile = 0;
  bool show_existing = false;
  bool key = true;
  bool show = true;
  bool error_resilient = false;
  // The key-frame sync code; any other value makes the header invalid rather than unsupported.
  uint32_t sync = 0x498342;
  // 7 is written without the following zero bit and is refused as RGB.
  unsigned color_space = 1;
  uint32_t width = 352, height = 288;
  bool render_different = false;
  // Written only for inter frames; a key frame reports 0xFF whatever this holds.
  uint8_t refresh = 0x02;
  std::array<uint8_t, 3> refs = {0, 1, 2};
  int found_ref = 0;                       // which found_ref bit is set first; -1: none
  std::optional<unsigned> filter_literal;  // nothing: switchable
  unsigned level = 10, sharpness = 2;
  bool lf_deltas = true;
  // Zero is refused as lossless only while delta_y_dc is also zero.
  unsigned base_q = 60;
  int delta_y_dc = 0;
  bool segmentation = false;
  // Number of one bits written for the tile-column increment before any terminating zero.
  unsigned tile_col_increments = 0;
  bool tile_rows = false;
  // Zero is refused as invalid.
  unsigned header_size = 40;
};

Bytes frame(const FrameShape& f, std::size_t* header_bits = nullptr) {
  BitBuilder w;
  // Frame marker 2 in two bits, then the profile's low bit before its high bit, so profile 2
  // writes 0 then 1.
  w.bits(2, 2).bits(f.profile & 1, 1).bits(f.profile >> 1, 1).bits(f.show_existing, 1);
  // A shown-existing frame ends after a 3-bit slot index of zero.
  if (f.show_existing) return w.bits(0, 3).bytes();
  w.bits(!f.key, 1).bits(f.show, 1).bits(f.error_resilient, 1);
  if (f.key) {
    // One zero bit follows any color space but 7.
    w.bits(f.sync, 24).bits(f.color_space, 3);
    if (f.color_space != 7) w.bits(0, 1);
    // Sizes are coded minus one in 16 bits, so 352 is written as 351.
    w.bits(f.width - 1, 16).bits(f.height - 1, 16).bits(f.render_different, 1);
    if (f.render_different) w.bits(99, 16).bits(77, 16);
  } else {
    // Without error resilience a 2-bit reset field of zero comes first.
    if (!f.error_resilient) w.bits(0, 2);
    w.bits(f.refresh, 8);
    // Each reference is a 3-bit slot index followed by a zero sign-bias bit.
    for (uint8_t r : f.refs) w.bits(r, 3).bits(0, 1);
    // found_ref bits are zeros up to index found_ref, then a single one, and no more are written:
    // found_ref 2 writes 0, 0, 1; with -1 all three are zero and the size is coded explicitly.
    for (int i = 0; i < 3; ++i) {
      if (f.found_ref < 0 || i < f.found_ref) {
        w.bits(0, 1);
      } else {
        w.bits(1, 1);
        break;
      }
    }
    if (f.found_ref < 0) w.bits(f.width - 1, 16).bits(f.height - 1, 16);
    w.bits(f.render_different, 1);
    if (f.render_different) w.bits(99, 16).bits(77, 16);
    w.bits(1, 1);  // allow_high_precision_mv
    // The switchable flag is set exactly when no literal is given; otherwise the 2-bit literal
    // follows.
    w.bits(!f.filter_literal.has_value(), 1);
    if (f.filter_literal) w.bits(*f.filter_literal, 2);
  }
  // refresh_frame_context 1 and frame_parallel_decoding_mode 0, both absent in error-resilient
  // mode.
  if (!f.error_resilient) w.bits(1, 1).bits(0, 1);
  w.bits(3, 2);  // frame_context_idx
  // Loop filter level in 6 bits, sharpness in 3, then the delta-enabled flag.
  w.bits(f.level, 6).bits(f.sharpness, 3).bits(f.lf_deltas, 1);
  if (f.lf_deltas) {
    // The update flag is set; four ref-delta flags and two mode-delta flags follow, the first of
    // each carrying a 6-bit magnitude and a sign bit.
    w.bits(1, 1);
    w.bits(1, 1).bits(5, 6).bits(1, 1);  // ref delta 0: -5
    w.bits(0, 3);
    w.bits(1, 1).bits(2, 6).bits(0, 1);  // mode delta 0: +2
    w.bits(0, 1);
  }
  w.bits(f.base_q, 8);
  // Only the luma DC delta can be set: its flag, then a 4-bit magnitude and a sign bit.
  w.bits(f.delta_y_dc != 0, 1);
  if (f.delta_y_dc != 0) w.bits(unsigned(std::abs(f.delta_y_dc)), 4).bits(f.delta_y_dc < 0, 1);
  // Chroma DC and AC deltas are both absent.
  w.bits(0, 2);
  w.bits(f.segmentation, 1);
  for (unsigned i = 0; i < f.tile_col_increments; ++i) w.bits(1, 1);
  // 64-pixel superblock columns from the width rounded up to 8: 352 gives 44 then 6, so max_log2
  // stays 1 and no terminating bit is written; 1280 gives 160 then 20, max_log2 3, so a zero
  // follows fewer than two increments.
  const uint32_t sb64_cols = ((f.width + 7) / 8 + 7) / 8;
  unsigned max_log2 = 1;
  while ((sb64_cols >> max_log2) >= 4) ++max_log2;
  if (f.tile_col_increments < max_log2 - 1) w.bits(0, 1);
  // A set tile-rows flag is followed by one zero increment bit.
  w.bits(f.tile_rows, 1);
  if (f.tile_rows) w.bits(0, 1);
  w.bits(f.header_size, 16);
  // The count is taken right after header_size_in_bytes, so it covers the uncompressed header
  // exactly.
  if (header_bits) *header_bits = w.bit_count();
  while (w.bit_count() % 8) w.bits(0, 1);
  w.bits(0xC3, 8);  // compressed header and tiles
  return w.bytes();
}

// Each named slot is marked filled with its own index and size; unnamed slots stay
// value-initialised.
Vp9RefSlots slots_with(std::initializer_list<std::pair<std::size_t, Vp9FrameSize>> filled) {
  Vp9RefSlots slots{};
  for (const auto& [index, size] : filled) slots[index] = {true, index, size.width, size.height};
  return slots;
}

// render_different is set so that the render size must be skipped without touching width and
// height.
TEST(Vp9Header, ReadsCraftedKeyFrame) {
  std::size_t bits = 0;
  FrameShape shape;
  shape.render_different = true;
  const Bytes bytes = frame(shape, &bits);
  auto h = parse_vp9_frame_header(bytes, {});
  ASSERT_TRUE(h);
  EXPECT_TRUE(h->key_frame);
  EXPECT_EQ(h->width, 352u);
  EXPECT_EQ(h->height, 288u);
  EXPECT_EQ(h->refresh_frame_flags, 0xFF);
  EXPECT_EQ(h->loop_filter_level, 10);
  EXPECT_EQ(h->loop_filter_sharpness, 2);
  EXPECT_EQ(h->base_q_idx, 60);
  EXPECT_EQ(h->frame_context_idx, 3);
  EXPECT_EQ(h->refresh_frame_context, 1);
  EXPECT_EQ(h->header_size_in_bytes, 40);
  EXPECT_EQ(h->header_bytes, (bits + 7) / 8);
  EXPECT_EQ(h->interp_filter, Vp9InterpFilter::EightTap);
}

// The two bits a frame with a fixed filter carries are a literal that VP9
// maps to the filter type; regular and smooth trade places.
TEST(Vp9Header, MapsTheFilterLiteralToItsType) {
  struct Case {
    std::optional<unsigned> literal;
    Vp9InterpFilter type;
  };
  const Case cases[] = {
      {0, Vp9InterpFilter::EightTapSmooth},        {1, Vp9InterpFilter::EightTap},
      {2, Vp9InterpFilter::EightTapSharp},         {3, Vp9InterpFilter::Bilinear},
      {std::nullopt, Vp9InterpFilter::Switchable},
  };
  // The default found_ref 0 takes its size from refs[0], so only slot 0 must be filled.
  const Vp9RefSlots slots = slots_with({{0, {352, 288}}});
  for (const Case& c : cases) {
    FrameShape shape;
    shape.key = false;
    shape.filter_literal = c.literal;
    auto h = parse_vp9_frame_header(frame(shape), slots);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->interp_filter, c.type) << c.literal.value_or(9);
    // The underlying values must agree as well as the enumerators.
    EXPECT_EQ(uint8_t(c.type), uint8_t(h->interp_filter));
  }
}

TEST(Vp9Header, InterFrameSizeComesFromTheNamedSlot) {
  const Vp9RefSlots slots = slots_with({{0, {352, 288}}, {1, {352, 288}}, {5, {176, 144}}});
  FrameShape shape;
  shape.key = false;
  shape.refs = {0, 1, 5};
  // Slots 0 and 1 hold 352x288, so 176x144 can only come from slot 5.
  shape.found_ref = 2;  // the third reference, slot 5
  shape.render_different = true;
  std::size_t bits = 0;
  auto h = parse_vp9_frame_header(frame(shape, &bits), slots);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->width, 176u);
  EXPECT_EQ(h->height, 144u);
  EXPECT_EQ(h->ref_frame_idx, (std::array<uint8_t, 3>{0, 1, 5}));
  EXPECT_EQ(h->refresh_frame_flags, 0x02);
  EXPECT_EQ(h->header_bytes, (bits + 7) / 8);

  // With no found_ref bit set the size is read from the stream.
  shape.found_ref = -1;  // coded size
  shape.width = 200;
  shape.height = 100;
  h = parse_vp9_frame_header(frame(shape), slots);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->width, 200u);
  EXPECT_EQ(h->height, 100u);

  // Here the size is taken from slot 3, which holds nothing, and that is invalid.
  shape.found_ref = 0;
  shape.refs = {3, 1, 5};  // slot 3 is empty
  EXPECT_EQ(parse_vp9_frame_header(frame(shape), slots).error(), kInvalid);
}

TEST(Vp9Header, RefusesFramesOutsideTheSubset) {
  struct Case {
    const char* name;
    FrameShape shape;
    VideoDecodeError error;
  };
  auto with = [](auto change) {
    FrameShape f;
    change(f);
    return f;
  };
  const Case cases[] = {
      {"profile 1", with([](FrameShape& f) { f.profile = 1; }), kUnsupported},
      {"profile 2", with([](FrameShape& f) { f.profile = 2; }), kUnsupported},
      {"show existing", with([](FrameShape& f) { f.show_existing = true; }), kUnsupported},
      {"hidden", with([](FrameShape& f) { f.show = false; }), kUnsupported},
      {"sync code", with([](FrameShape& f) { f.sync = 0x498343; }), kInvalid},
      {"rgb", with([](FrameShape& f) { f.color_space = 7; }), kUnsupported},
      {"lossless", with([](FrameShape& f) { f.base_q = 0; }), kUnsupported},
      {"segmentation", with([](FrameShape& f) { f.segmentation = true; }), kUnsupported},
      {"tile rows", with([](FrameShape& f) { f.tile_rows = true; }), kUnsupported},
      {"two tile columns", with([](FrameShape& f) {
         // At 1280 wide one increment is allowed; it asks for two tile columns, which the subset
         // refuses.
         f.width = 1280;
         f.tile_col_increments = 1;
       }),
       kUnsupported},
      // Wider than 4096 needs two tile columns at least.
      {"4104 wide", with([](FrameShape& f) { f.width = 4104; }), kUnsupported},
      {"header size 0", with([](FrameShape& f) { f.header_size = 0; }), kInvalid},
  };
  for (const Case& c : cases) {
    auto h = parse_vp9_frame_header(frame(c.shape), {});
    ASSERT_FALSE(h) << c.name;
    EXPECT_EQ(h.error(), c.error) << c.name;
  }
  // A base index of zero with a non-zero luma DC delta is not lossless and is accepted.
  FrameShape near_lossless;
  near_lossless.base_q = 0;
  near_lossless.delta_y_dc = -3;
  EXPECT_TRUE(parse_vp9_frame_header(frame(near_lossless), {}));
  // 4096 is the widest size that still fits one tile column.
  FrameShape widest;
  widest.width = 4096;
  EXPECT_TRUE(parse_vp9_frame_header(frame(widest), {}));
}

TEST(Vp9Header, CutShortHeadersAreInvalid) {
  std::size_t bits = 0;
  FrameShape inter;
  inter.key = false;
  const Vp9RefSlots slots = slots_with({{0, {352, 288}}});
  for (const FrameShape& shape : {FrameShape{}, inter}) {
    const Bytes full = frame(shape, &bits);
    // Every prefix shorter than the whole bytes of the uncompressed header is invalid, for both
    // key and inter frames.
    for (std::size_t keep = 0; keep < bits / 8; ++keep) {
      const Bytes cut(full.begin(), full.begin() + keep);
      auto h = parse_vp9_frame_header(cut, slots);
      ASSERT_FALSE(h) << keep;
      EXPECT_EQ(h.error(), kInvalid) << keep;
    }
  }
}

// ---- Field oracle: libvpx clips against trace_headers -----------------------

struct ClipCase {
  std::string name;
  std::string size;
  std::vector<std::string> options;
};

using Clip = test::TracedClip;

const std::vector<std::string>& kSubsetOptions = test::vp9_subset_options();

// A 20-frame test pattern at the case's size, encoded by libvpx-vp9 with the case's options into
// IVF and traced.
Clip make_clip(const ClipCase& c, const test::TempDir& dir) {
  auto args = test::test_pattern_input(c.size, 20);
  args.insert(args.end(), {"-c:v", "libvpx-vp9"});
  args.insert(args.end(), c.options.begin(), c.options.end());
  args.insert(args.end(), {"-f", "ivf"});
  return test::make_traced_clip(args, ".ivf", dir);
}

// A missing field fails the test and yields -1, which matches no parsed value.
int64_t traced(const test::TracedSection& s, std::string_view name) {
  auto value = s.get(name);
  EXPECT_TRUE(value) << "no " << name;
  return value.value_or(-1);
}

// Same literal-to-type table as MapsTheFilterLiteralToItsType.
Vp9InterpFilter traced_filter(const test::TracedSection& t) {
  if (t.get("is_filter_switchable").value_or(0)) return Vp9InterpFilter::Switchable;
  static constexpr Vp9InterpFilter kMap[4] = {
      Vp9InterpFilter::EightTapSmooth, Vp9InterpFilter::EightTap, Vp9InterpFilter::EightTapSharp,
      Vp9InterpFilter::Bilinear};
  return kMap[t.get("raw_interpolation_filter_type").value_or(1) & 3];
}

class Vp9FieldOracle : public testing::TestWithParam<ClipCase> {};

TEST_P(Vp9FieldOracle, HeaderAgreesWithTraceHeaders) {
  if (!test::ffmpeg_available() || !test::ffmpeg_has_encoder("libvpx-vp9")) {
    GTEST_SKIP() << "ffmpeg with libvpx-vp9 needed";
  }
  const Clip& clip = test::made_once<make_clip>(GetParam());
  ASSERT_EQ(clip.error, "");
  Vp9RefSlots slots{};
  std::size_t inter_frames = 0;
  for (std::size_t i = 0; i < clip.packets.packets.size(); ++i) {
    const test::TracedSection* t = test::first_section(clip.trace[i], "Frame");
    ASSERT_TRUE(t) << i;
    auto h = parse_vp9_frame_header(clip.packets.packets[i].data, slots);
    ASSERT_TRUE(h) << "packet " << i << " error " << int(h.error());
    EXPECT_EQ(h->key_frame, traced(*t, "frame_type") == 0);
    inter_frames += !h->key_frame;
    EXPECT_EQ(h->error_resilient_mode, traced(*t, "error_resilient_mode"));
    // Only frames that code a size trace frame_width_minus_1; for the rest the expectation falls
    // back to the parsed width itself.
    EXPECT_EQ(h->width, t->get("frame_width_minus_1").value_or(h->width - 1) + 1);
    EXPECT_EQ(h->width, 352u);
    EXPECT_EQ(h->height, 288u);
    // Key frames carry no refresh flags; they refresh all eight slots.
    EXPECT_EQ(h->refresh_frame_flags, t->get("refresh_frame_flags").value_or(0xFF));
    EXPECT_EQ(h->reset_frame_context, t->get("reset_frame_context").value_or(0));
    for (int r = 0; r < 3; ++r) {
      const std::string idx = "ref_frame_idx[" + std::to_string(r) + "]";
      // The trace numbers sign biases from 1, so reference r is matched with index r + 1.
      const std::string bias = "ref_frame_sign_bias[" + std::to_string(r + 1) + "]";
      EXPECT_EQ(h->ref_frame_idx[r], t->get(idx).value_or(0)) << idx;
      EXPECT_EQ(h->ref_frame_sign_bias[r], t->get(bias).value_or(0)) << bias;
    }
    EXPECT_EQ(h->allow_high_precision_mv, t->get("allow_high_precision_mv").value_or(0));
    EXPECT_EQ(h->interp_filter, h->key_frame ? Vp9InterpFilter::EightTap : traced_filter(*t));
    EXPECT_EQ(h->refresh_frame_context, t->get("refresh_frame_context").value_or(0));
    // When the field is absent, as in error-resilient mode, the expected value is 1.
    EXPECT_EQ(h->frame_parallel_decoding_mode, t->get("frame_parallel_decoding_mode").value_or(1));
    EXPECT_EQ(h->frame_context_idx, traced(*t, "frame_context_idx"));
    EXPECT_EQ(h->loop_filter_level, traced(*t, "loop_filter_level"));
    EXPECT_EQ(h->loop_filter_sharpness, traced(*t, "loop_filter_sharpness"));
    EXPECT_EQ(h->base_q_idx, traced(*t, "base_q_idx"));
    EXPECT_EQ(h->header_size_in_bytes, traced(*t, "header_size_in_bytes"));
    const test::TracedField* size_field = t->find("header_size_in_bytes");
    ASSERT_TRUE(size_field);
    // Header end in bits rounded up: a size field at bit 100 gives (100 + 16 + 7) / 8 = 15 bytes.
    EXPECT_EQ(h->header_bytes, (size_field->position + 16 + 7) / 8);
    for (unsigned s = 0; s < 8; ++s) {
      // Slots are refreshed as the decoder would, so the next inter frame can find its size.
      if (h->refresh_frame_flags >> s & 1) slots[s] = {true, s, h->width, h->height};
    }
  }
  // At least 15 of the 20 packets must be inter frames, so the slot path is exercised.
  EXPECT_GE(inter_frames, 15u);
}

INSTANTIATE_TEST_SUITE_P(Clips, Vp9FieldOracle,
                         testing::Values(ClipCase{"cif", "352x288", kSubsetOptions}),
                         [](const auto& info) { return info.param.name; });

TEST(Vp9Refusals, EncoderDefaultsOutsideTheSubsetAreUnsupported) {
  if (!test::ffmpeg_available() || !test::ffmpeg_has_encoder("libvpx-vp9")) {
    GTEST_SKIP() << "ffmpeg with libvpx-vp9 needed";
  }
  const ClipCase cases[] = {
      // libvpx's defaults at 1280x720: tile columns.
      {"default_720p", "1280x720", {"-deadline", "realtime", "-cpu-used", "8"}},
      {"lossless", "352x288", {"-lossless", "1", "-deadline", "realtime", "-cpu-used", "8"}},
  };
  for (const ClipCase& c : cases) {
    const Clip& clip = test::made_once<make_clip>(c);
    ASSERT_EQ(clip.error, "") << c.name;
    std::optional<VideoDecodeError> refusal;
    Vp9RefSlots slots{};
    // Frames are parsed and slots refreshed until the first refusal, which need not come at the
    // first packet.
    for (const auto& packet : clip.packets.packets) {
      auto h = parse_vp9_frame_header(packet.data, slots);
      if (!h) {
        refusal = h.error();
        break;
      }
      for (unsigned s = 0; s < 8; ++s) {
        if (h->refresh_frame_flags >> s & 1) slots[s] = {true, s, h->width, h->height};
      }
    }
    EXPECT_EQ(refusal, kUnsupported) << c.name;
  }
}

}  // namespace
}  // namespace vantorel
