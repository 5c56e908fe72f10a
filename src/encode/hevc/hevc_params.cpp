/*
 * Builds the HEVC Main encode parameter records and the size checks used at open. hevc_size_rule
 * refuses sizes the stream cannot code, and hevc_ctu_count gives the slice length in 32 x 32
 * blocks. Three builders fill the sequence, picture and slice records. The picture's reference
 * list and the slice's list 0 are filled by the same helper, so both name the same surface and
 * order count.
 */
#include "encode/hevc/hevc_params.h"

#include "encode/hevc/hevc_level.h"

namespace vantorel {
namespace {

// 32 follows from the sequence's minimum coding block of 8 (log2 3) plus a log2 difference of 2.
constexpr uint32_t kCtbSize = 32;
constexpr uint32_t kMinCodingBlock = 8;
// The widest side that fits the 16-bit width and height fields of the sequence record.
constexpr uint32_t kMaxSide = 65535;

constexpr uint8_t kProfileMain = 1;
constexpr uint8_t kNalIdrWRadl = 19;
constexpr uint8_t kNalTrailR = 1;
constexpr uint8_t kCodingTypeI = 1;
constexpr uint8_t kCodingTypeP = 2;
constexpr uint8_t kSliceTypeP = 1;
constexpr uint8_t kSliceTypeI = 2;

VAPictureHEVC invalid_picture() {
  VAPictureHEVC picture{};
  picture.picture_id = VA_INVALID_SURFACE;
  picture.flags = VA_PICTURE_HEVC_INVALID;
  return picture;
}

// Every entry invalid; entry 0 the reference when the picture has one.
template <size_t N>
void fill_references(VAPictureHEVC (&list)[N], const HevcPicture& picture,
                     const HevcSurfaces& surfaces) {
  for (VAPictureHEVC& entry : list) entry = invalid_picture();
  // An IDR picture has no reference, so every entry stays invalid.
  if (!picture.reference_slot) return;
  list[0].picture_id = surfaces.reference;
  list[0].pic_order_cnt = static_cast<int32_t>(picture.reference_pic_order_cnt);
  // The reference is flagged as a short-term picture before the current one, the only kind a P
  // picture here refers to.
  list[0].flags = VA_PICTURE_HEVC_RPS_ST_CURR_BEFORE;
}

}  // namespace

std::optional<EncoderError> hevc_size_rule(uint32_t width, uint32_t height) {
  // Example: 1920 x 1080 passes because both sides are multiples of 8, while 1920 x 1082 is
  // Unsupported.
  if (width > kMaxSide || height > kMaxSide || width % kMinCodingBlock != 0 ||
      height % kMinCodingBlock != 0) {
    return EncoderError::Unsupported;
  }
  return std::nullopt;
}

uint32_t hevc_ctu_count(uint32_t width, uint32_t height) {
  const uint64_t columns = (uint64_t{width} + kCtbSize - 1) / kCtbSize;
  const uint64_t rows = (uint64_t{height} + kCtbSize - 1) / kCtbSize;
  // Example: 1920 x 1080 gives 60 columns and ceil(1080 / 32) = 34 rows, which is 2040 blocks.
  // Sides of 65535 give 2048 each, and their product 4194304 fits the cast.
  return static_cast<uint32_t>(columns * rows);  // at most 2048 x 2048
}

VAEncSequenceParameterBufferHEVC hevc_sequence_params(const HevcSettings& settings) {
  const bool with_p = settings.gop_length >= 2;
  VAEncSequenceParameterBufferHEVC seq{};
  seq.general_profile_idc = kProfileMain;
  seq.general_level_idc = hevc_level_idc(settings.width, settings.height);
  seq.general_tier_flag = 0;
  // GOP length 30 gives intra_period 30 and ip_period 1. A length of 1 gives intra_period 1 and
  // ip_period 0, so every picture is IDR.
  seq.intra_period = with_p ? settings.gop_length : 1;
  seq.intra_idr_period = 1;
  seq.ip_period = with_p ? 1 : 0;
  seq.bits_per_second = settings.bitrate;
  // The casts keep the full value because the size rule checked at open caps each side at 65535.
  seq.pic_width_in_luma_samples = static_cast<uint16_t>(settings.width);
  seq.pic_height_in_luma_samples = static_cast<uint16_t>(settings.height);
  seq.seq_fields.bits.chroma_format_idc = 1;
  seq.seq_fields.bits.strong_intra_smoothing_enabled_flag = 1;
  seq.seq_fields.bits.amp_enabled_flag = 1;
  seq.seq_fields.bits.low_delay_seq = 1;
  seq.log2_min_luma_coding_block_size_minus3 = 0;
  // Coding blocks range from 8 (log2 3) to 32, and transform blocks from 4 (log2 2) to 32 (log2 2
  // + 3).
  seq.log2_diff_max_min_luma_coding_block_size = 2;
  seq.log2_min_transform_block_size_minus2 = 0;
  seq.log2_diff_max_min_transform_block_size = 3;
  seq.max_transform_hierarchy_depth_inter = 3;
  seq.max_transform_hierarchy_depth_intra = 3;
  return seq;
}

VAEncPictureParameterBufferHEVC hevc_picture_params(const HevcPicture& picture,
                                                    const HevcSurfaces& surfaces,
                                                    VABufferID coded_buffer) {
  VAEncPictureParameterBufferHEVC pic{};
  pic.decoded_curr_pic.picture_id = surfaces.current;
  pic.decoded_curr_pic.pic_order_cnt = static_cast<int32_t>(picture.pic_order_cnt);
  pic.decoded_curr_pic.flags = 0;
  fill_references(pic.reference_frames, picture, surfaces);
  pic.coded_buf = coded_buffer;
  pic.pic_init_qp = 26;
  pic.ctu_max_bitsize_allowed = 255;
  pic.nal_unit_type = picture.idr ? kNalIdrWRadl : kNalTrailR;
  pic.pic_fields.bits.idr_pic_flag = picture.idr ? 1 : 0;
  pic.pic_fields.bits.coding_type = picture.idr ? kCodingTypeI : kCodingTypeP;
  // Every picture is kept as a reference, since the next P picture may predict from it.
  pic.pic_fields.bits.reference_pic_flag = 1;
  pic.pic_fields.bits.constrained_intra_pred_flag = 1;
  return pic;
}

VAEncSliceParameterBufferHEVC hevc_slice_params(const HevcSettings& settings,
                                                const HevcPicture& picture,
                                                const HevcSurfaces& surfaces) {
  VAEncSliceParameterBufferHEVC slice{};
  slice.slice_segment_address = 0;
  // One slice covers all of the picture's blocks, and last_slice_of_pic_flag below marks it as the
  // only one.
  slice.num_ctu_in_slice = hevc_ctu_count(settings.width, settings.height);
  slice.slice_type = picture.idr ? kSliceTypeI : kSliceTypeP;
  fill_references(slice.ref_pic_list0, picture, surfaces);
  // There are no B slices, so list 1 stays all invalid.
  for (VAPictureHEVC& entry : slice.ref_pic_list1) entry = invalid_picture();
  slice.max_num_merge_cand = 5;
  slice.slice_fields.bits.last_slice_of_pic_flag = 1;
  slice.slice_fields.bits.collocated_from_l0_flag = 1;
  return slice;
}

}  // namespace vantorel
