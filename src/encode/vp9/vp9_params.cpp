/*
 * Fills the VP9 sequence and picture parameter records from the settings and one Vp9Picture
 * decision. Rate control is fixed, so the quality is set by a constant q-index per picture type.
 */
#include "encode/vp9/vp9_params.h"

namespace vantorel {
namespace {

constexpr uint32_t kMaxTileWidth = 4096;
// Key pictures get the lower q-index, so they are coded at higher quality than inter pictures.
constexpr uint8_t kKeyQindex = 60;
constexpr uint8_t kInterQindex = 80;

}  // namespace

uint8_t vp9_log2_tile_columns(uint32_t width) {
  uint8_t log2 = 0;
  while ((uint64_t{kMaxTileWidth} << log2) < width) ++log2;
  return log2;
}

VAEncSequenceParameterBufferVP9 vp9_sequence_params(const Vp9Settings& settings) {
  VAEncSequenceParameterBufferVP9 seq{};
  seq.max_frame_width = settings.width;
  seq.max_frame_height = settings.height;
  // kf_auto off with equal minimum and maximum distances pins key pictures to exactly the key
  // interval. bits_per_second is 0 because the bitrate is never enforced.
  seq.kf_auto = 0;
  seq.kf_min_dist = settings.key_interval;
  seq.kf_max_dist = settings.key_interval;
  seq.bits_per_second = 0;
  seq.intra_period = settings.key_interval;
  return seq;
}

VAEncPictureParameterBufferVP9 vp9_picture_params(const Vp9Settings& settings,
                                                  const Vp9Picture& picture,
                                                  const std::array<VASurfaceID, 2>& surfaces,
                                                  VABufferID coded_buffer) {
  VAEncPictureParameterBufferVP9 pic{};
  pic.frame_width_src = settings.width;
  pic.frame_height_src = settings.height;
  pic.frame_width_dst = settings.width;
  pic.frame_height_dst = settings.height;
  pic.reconstructed_frame = surfaces[picture.current_slot];
  // All eight slots start invalid, so a key picture names no reference and an inter picture names
  // only the slots the decision reports as held.
  for (size_t slot = 0; slot < 8; ++slot) {
    pic.reference_frames[slot] = VA_INVALID_SURFACE;
    // A key picture refers to nothing; an inter picture lists what every
    // VP9 slot holds, its own reference (slot 0) among them.
    if (!picture.key && picture.held[slot]) {
      pic.reference_frames[slot] = surfaces[*picture.held[slot]];
    }
  }
  pic.coded_buf = coded_buffer;
  if (picture.key) {
    pic.ref_flags.bits.force_kf = 1;
  } else {
    pic.ref_flags.bits.ref_frame_ctrl_l0 = 1;
    pic.ref_flags.bits.ref_last_idx = Vp9References::kLastSlot;
    pic.ref_flags.bits.ref_last_sign_bias = 1;
  }
  // A frame type of 0 marks a key picture and 1 an inter picture.
  pic.pic_flags.bits.frame_type = picture.key ? 0 : 1;
  pic.pic_flags.bits.show_frame = 1;
  pic.pic_flags.bits.error_resilient_mode = 1;
  pic.pic_flags.bits.frame_parallel_decoding_mode = 1;
  pic.pic_flags.bits.reset_frame_context = picture.key ? 3 : 0;
  // The refresh flags come from the decision, so what the bitstream tells a decoder to keep
  // matches the slots Vp9References tracks.
  pic.refresh_frame_flags = picture.refresh_frame_flags;
  pic.luma_ac_qindex = picture.key ? kKeyQindex : kInterQindex;
  pic.log2_tile_columns = vp9_log2_tile_columns(settings.width);
  return pic;
}

}  // namespace vantorel
