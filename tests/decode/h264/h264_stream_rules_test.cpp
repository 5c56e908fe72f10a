// Streams written bit by bit to reach the decoder's rules that encoders do
// not show: a later SPS that no longer fits the surfaces, a single slot
// (max_num_ref_frames 0), non-reference pictures, the size cap, frame
// cropping of the pictures handed out, and the lending of slots in DMA-BUF
// mode.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <vector>

#include "decode/vaapi_video_decoder.h"
#include "support/decode_sessions.h"
#include "support/h264_syntax.h"
#include "support/stand_in_va.h"

namespace vantorel::test {
namespace {

// Wraps an SPS RBSP in a NAL unit with nal_ref_idc 3 and H.264 type 7; pps_unit does the same with
// type 8.
std::vector<uint8_t> sps_unit(const SpsFields& sps) { return h264_nal(3, 7, sps_rbsp(sps)); }
std::vector<uint8_t> pps_unit(const PpsFields& pps) { return h264_nal(3, 8, pps_rbsp(pps)); }
// The SPS and PPS are passed on because field widths in the slice header, such as frame_num's,
// come from them; type 5 marks an IDR slice and 1 any other slice.
std::vector<uint8_t> slice_unit(const SliceFields& slice, const SpsFields& sps,
                                const PpsFields& pps) {
  return h264_nal(slice.nal_ref_idc, slice.idr ? 5 : 1, slice_rbsp(slice, sps, pps));
}

// Default SliceFields give the IDR slice each test starts from; p_slice turns idr off and fills in
// what a later picture needs.
SliceFields idr_slice() { return SliceFields{}; }
SliceFields p_slice(uint64_t frame_num, uint64_t poc_lsb, uint8_t nal_ref_idc = 2) {
  SliceFields slice;
  slice.idr = false;
  slice.slice_type = 5;
  slice.frame_num = frame_num;
  slice.pic_order_cnt_lsb = poc_lsb;
  // A nal_ref_idc of 0 makes the picture non-reference; the default 2 keeps it a reference.
  slice.nal_ref_idc = nal_ref_idc;
  return slice;
}

// A session with the parameter sets pushed.
DecodeOpen session_with(StandInVa& va, const SpsFields& sps, const PpsFields& pps) {
  auto opened = open_h264_session(va);
  EXPECT_EQ(opened.status, VANTOREL_PIPELINE_OK);
  EXPECT_EQ(push_packet(opened.session.get(), annex_b({sps_unit(sps), pps_unit(pps)})),
            VANTOREL_PIPELINE_OK);
  return opened;
}

// For each change, an IDR under the first SPS sets up the surfaces, then a second SPS that changes
// size, profile or reference count comes with a slice, and the whole packet is refused.
TEST(H264StreamRules, ALaterSpsThatDoesNotFitTheSurfacesIsRefused) {
  const SpsFields first;
  const PpsFields pps;
  struct Change {
    const char* name;
    SpsFields sps;
  };
  SpsFields wider = first;
  // One macroblock more, so 16 more luma columns; taller adds one map unit of rows in the same
  // way.
  wider.pic_width_in_mbs_minus1 += 1;
  SpsFields taller = first;
  taller.pic_height_in_map_units_minus1 += 1;
  SpsFields baseline = first;
  baseline.profile_idc = 66;
  SpsFields more_refs = first;
  more_refs.max_num_ref_frames = 2;
  SpsFields same_size = first;
  same_size.log2_max_frame_num_minus4 = 2;  // fits: used at once
  for (const auto& [name, later] :
       {Change{"wider", wider}, Change{"taller", taller}, Change{"baseline", baseline},
        Change{"more references", more_refs}}) {
    // A fresh StandInVa per case, so the picture count below covers this case only.
    StandInVa va;
    auto opened = session_with(va, first, pps);
    ASSERT_EQ(push_packet(opened.session.get(), annex_b({slice_unit(idr_slice(), first, pps)})),
              VANTOREL_PIPELINE_OK);
    EXPECT_EQ(push_packet(opened.session.get(),
                          annex_b({sps_unit(later), slice_unit(idr_slice(), later, pps)})),
              VANTOREL_PIPELINE_INVALID_INPUT)
        << name;
    // The refused packet reached no decode: the IDR is still the only recorded picture.
    EXPECT_EQ(va.pictures().size(), 1u) << name;
    // The first SPS back: decoding goes on.
    EXPECT_EQ(push_packet(opened.session.get(),
                          annex_b({sps_unit(first), slice_unit(idr_slice(), first, pps)})),
              VANTOREL_PIPELINE_OK)
        << name;
  }
  // Only log2_max_frame_num changes here and the surfaces still fit, so the new SPS is taken for
  // the slice in the same packet.
  StandInVa va;
  auto opened = session_with(va, first, pps);
  ASSERT_EQ(push_packet(opened.session.get(), annex_b({slice_unit(idr_slice(), first, pps)})),
            VANTOREL_PIPELINE_OK);
  auto p = p_slice(17, 4);  // 17 needs the 6-bit frame_num of the new SPS
  ASSERT_EQ(push_packet(opened.session.get(),
                        annex_b({sps_unit(same_size), slice_unit(p, same_size, pps)})),
            VANTOREL_PIPELINE_OK);
  const auto pic =
      va.pictures().back().param<VAPictureParameterBufferH264>(VAPictureParameterBufferType);
  EXPECT_EQ(pic.frame_num, 17);
  // The picture parameters already carry the new SPS's field and the frame_num read under it.
  EXPECT_EQ(pic.seq_fields.bits.log2_max_frame_num_minus4, 2u);
}

TEST(H264StreamRules, OneSlotLeavesNoReferenceForAPSlice) {
  // max_num_ref_frames 0: one surface. A P slice would predict from the
  // surface it is decoded into; it is refused, and I pictures go on.
  SpsFields sps;
  sps.max_num_ref_frames = 0;
  const PpsFields pps;
  StandInVa va;
  auto opened = session_with(va, sps, pps);
  ASSERT_EQ(push_packet(opened.session.get(), annex_b({slice_unit(idr_slice(), sps, pps)})),
            VANTOREL_PIPELINE_OK);
  // With no references the pool holds one surface, the one each picture is decoded into.
  EXPECT_EQ(va.live().surfaces, 1);
  EXPECT_EQ(push_packet(opened.session.get(), annex_b({slice_unit(p_slice(1, 2), sps, pps)})),
            VANTOREL_PIPELINE_INVALID_INPUT);
  EXPECT_EQ(va.pictures().size(), 1u);
  SliceFields i_slice = p_slice(1, 2);
  i_slice.slice_type = 7;
  EXPECT_EQ(push_packet(opened.session.get(), annex_b({slice_unit(i_slice, sps, pps)})),
            VANTOREL_PIPELINE_OK);
  const auto pic =
      va.pictures().back().param<VAPictureParameterBufferH264>(VAPictureParameterBufferType);
  EXPECT_EQ(pic.ReferenceFrames[0].flags, static_cast<uint32_t>(VA_PICTURE_H264_INVALID));
  EXPECT_EQ(poll_pictures(opened.session.get()).size(), 2u);
}

TEST(H264StreamRules, NonReferencePicturesKeepReferringToTheLastReference) {
  const SpsFields sps;
  const PpsFields pps;
  StandInVa va;
  auto opened = session_with(va, sps, pps);
  // A P slice before any reference: invalid.
  EXPECT_EQ(push_packet(opened.session.get(), annex_b({slice_unit(p_slice(0, 2), sps, pps)})),
            VANTOREL_PIPELINE_INVALID_INPUT);
  ASSERT_EQ(push_packet(opened.session.get(), annex_b({slice_unit(idr_slice(), sps, pps)})),
            VANTOREL_PIPELINE_OK);
  // The IDR's surface, which each later non-reference picture must keep predicting from.
  const VASurfaceID idr_surface = va.pictures().back().target;
  // frame_num stays 1 because it only moves on after a reference picture; the POC lsb runs 2, 4, 6
  // and 8.
  for (uint64_t i = 1; i <= 4; ++i) {
    ASSERT_EQ(push_packet(opened.session.get(),
                          annex_b({slice_unit(p_slice(1, 2 * i, /*nal_ref_idc=*/0), sps, pps)})),
              VANTOREL_PIPELINE_OK);
    const auto slice =
        va.pictures().back().param<VASliceParameterBufferH264>(VASliceParameterBufferType);
    EXPECT_EQ(slice.RefPicList0[0].picture_id, idr_surface);
    // frame_idx 0 is the IDR's frame_num.
    EXPECT_EQ(slice.RefPicList0[0].frame_idx, 0u);
    // A non-reference picture is never decoded over the surface it refers to.
    EXPECT_NE(va.pictures().back().target, idr_surface);
  }
}

TEST(H264StreamRules, CodedSizesBeyondTheCapAreRefusedBeforeAnySurface) {
  struct SizeCase {
    uint64_t width_mbs_minus1, height_mbs_minus1;
    uint32_t status;
  };
  // Worked: 512 x 16 = 8192 and 272 x 16 = 4352, so the cap is 512 x 272 = 139264 macroblocks. One
  // more macroblock across or down gives 8208. 512 x 273 macroblocks is 8192 x 4368, under the
  // driver's 8192 x 8192 but over the count. 65536 x 65536 is 2^32, one more than uint32_t holds.
  for (const SizeCase c : {SizeCase{511, 271, VANTOREL_PIPELINE_OK},  // 8192 x 4352: the cap
                           SizeCase{512, 15, VANTOREL_PIPELINE_INVALID_INPUT},   // 8208 wide
                           SizeCase{15, 512, VANTOREL_PIPELINE_INVALID_INPUT},   // 8208 high
                           SizeCase{511, 272, VANTOREL_PIPELINE_INVALID_INPUT},  // too many MBs
                           SizeCase{65535, 65535, VANTOREL_PIPELINE_INVALID_INPUT}}) {
    SpsFields sps;
    sps.max_num_ref_frames = 0;
    sps.pic_width_in_mbs_minus1 = c.width_mbs_minus1;
    sps.pic_height_in_map_units_minus1 = c.height_mbs_minus1;
    const PpsFields pps;
    StandInVa va;
    va.set_max_size(8192, 8192);
    auto opened = session_with(va, sps, pps);
    EXPECT_EQ(push_packet(opened.session.get(), annex_b({slice_unit(idr_slice(), sps, pps)})),
              c.status)
        << c.width_mbs_minus1 << " x " << c.height_mbs_minus1;
    // A refused size is caught before the decoder asks the driver for any surface.
    if (c.status != VANTOREL_PIPELINE_OK) {
      EXPECT_EQ(va.calls(VaCall::CreateSurfaces), 0);
    }
  }
}

TEST(H264StreamRules, PicturesComeOutCroppedFromTheSurface) {
  SpsFields sps;  // 320 x 240
  // Offsets count in pairs of samples for 4:2:0 frames, as the column and row counts beside them
  // show.
  sps.frame_cropping_flag = true;
  sps.crop_left = 3;    // 6 columns
  sps.crop_right = 5;   // 10 columns
  sps.crop_top = 1;     // 2 rows
  sps.crop_bottom = 4;  // 8 rows
  const PpsFields pps;
  StandInVa va;
  // The driver paints every surface it decodes: luma = x + 3y, chroma
  // = 7x + y, each modulo 256.
  va.set_decode_hook([](const RecordedPicture&, SurfaceView target) {
    for (uint32_t y = 0; y < target.height; ++y) {
      for (uint32_t x = 0; x < target.width; ++x) {
        target.luma[y * target.width + x] = static_cast<uint8_t>(x + 3 * y);
      }
    }
    // Chroma has half the rows, rounded up, and each row holds width bytes of interleaved Cb and
    // Cr.
    for (uint32_t y = 0; y < (target.height + 1) / 2; ++y) {
      for (uint32_t x = 0; x < target.width; ++x) {
        target.chroma[y * target.width + x] = static_cast<uint8_t>(7 * x + y);
      }
    }
  });
  // Pitch padding, a first-plane offset and a gap before chroma make any copy that assumes tightly
  // packed planes read the wrong bytes.
  va.set_image_layout(ImageLayout{.pitch_padding = 64, .offset0 = 128, .plane_gap = 256});
  auto opened = session_with(va, sps, pps);
  ASSERT_EQ(push_packet(opened.session.get(), annex_b({slice_unit(idr_slice(), sps, pps)})),
            VANTOREL_PIPELINE_OK);
  const auto pictures = poll_pictures(opened.session.get());
  ASSERT_EQ(pictures.size(), 1u);
  const PolledPicture& picture = pictures[0];
  // Worked: 320 - 6 - 10 = 304 columns and 240 - 2 - 8 = 230 rows.
  const uint32_t w = 320 - 16, h = 240 - 10;
  ASSERT_EQ(picture.width, w);
  ASSERT_EQ(picture.height, h);
  // Packed output: 304 x 230 luma bytes, then 304 x 115 chroma bytes, 104880 in all.
  ASSERT_EQ(picture.data.size(), std::size_t{w} * (h + h / 2));
  int wrong = 0;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      // Output pixel (x, y) must be surface pixel (x + 6, y + 2), past the left and top crops.
      wrong += picture.data[y * w + x] != static_cast<uint8_t>((x + 6) + 3 * (y + 2));
    }
  }
  for (uint32_t y = 0; y < h / 2; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      // Chroma rows shift by half the top crop (2 / 2 = 1), and columns by the same 6 bytes as
      // luma, which are 3 Cb/Cr pairs.
      wrong += picture.data[(h + y) * w + x] != static_cast<uint8_t>(7 * (x + 6) + (y + 1));
    }
  }
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace vantorel::test
