#include "support/fixed_payload_encoder.h"

#include <va/va_enc_hevc.h>
#include <va/va_enc_vp9.h>

#include <memory>

#include "support/bit_writer.h"

namespace vantorel::test {
namespace {

// The tile column bits of a VP9 uncompressed header: as many ones as the
// columns' log2 is above its least, then a zero unless it is the most.
void vp9_tile_columns(BitWriter& w, uint32_t width, uint32_t log2) {
  const uint32_t sb_columns = (width + 63) / 64;
  uint32_t min_log2 = 0;
  while ((uint64_t{64} << min_log2) < sb_columns) ++min_log2;
  uint32_t max_log2 = 1;
  while ((sb_columns >> max_log2) >= 4) ++max_log2;
  --max_log2;
  for (uint32_t i = min_log2; i < log2; ++i) w.bit(1);
  if (log2 < max_log2) w.bit(0);
}

// A VP9 frame whose uncompressed header is real and follows the picture
// parameters (frame type, size, references, refresh flags, quantizer, tile
// columns), followed by a made-up compressed header and tile data, so that
// a reader of the headers finds the picture's size and kind.
std::vector<uint8_t> vp9_frame(const VAEncPictureParameterBufferVP9& pic, uint8_t tag) {
  std::vector<uint8_t> out;
  BitWriter w(out);
  const bool key = pic.pic_flags.bits.frame_type == 0;
  w.bits(2, 2);  // frame_marker
  w.bits(0, 2);  // profile 0
  w.bit(0);      // show_existing_frame
  w.bit(key ? 0 : 1);
  w.bit(pic.pic_flags.bits.show_frame);
  w.bit(1);  // error_resilient_mode
  if (key) {
    w.bits(0x498342, 24);  // frame_sync_code
    w.bits(2, 3);          // color_space BT.709
    w.bit(0);              // color_range studio
  } else {
    w.bits(pic.refresh_frame_flags, 8);
    const auto& refs = pic.ref_flags.bits;
    w.bits(refs.ref_last_idx, 3);
    w.bit(refs.ref_last_sign_bias);
    w.bits(refs.ref_gf_idx, 3);
    w.bit(refs.ref_gf_sign_bias);
    w.bits(refs.ref_arf_idx, 3);
    w.bit(refs.ref_arf_sign_bias);
    w.bit(1);  // found_ref: the size of the last frame
  }
  if (key) {
    w.bits(pic.frame_width_dst - 1, 16);
    w.bits(pic.frame_height_dst - 1, 16);
  }
  w.bit(0);  // render_and_frame_size_different
  if (!key) {
    w.bit(0);  // allow_high_precision_mv
    w.bit(1);  // is_filter_switchable
  }
  w.bits(0, 2);  // frame_context_idx
  w.bits(pic.filter_level, 6);
  w.bits(pic.sharpness_level, 3);
  w.bit(0);  // loop_filter_delta_enabled
  w.bits(pic.luma_ac_qindex, 8);
  w.bits(0, 3);  // no quantizer deltas
  w.bit(0);      // segmentation_enabled
  vp9_tile_columns(w, pic.frame_width_dst, pic.log2_tile_columns);
  w.bit(0);       // tile_rows_log2
  w.bits(3, 16);  // header_size_in_bytes
  w.align_zero();
  const uint8_t made_up[] = {tag, 0x5A, 0x5A, 0xA5};
  w.aligned_bytes(made_up);
  return out;
}

}  // namespace

std::vector<uint8_t> fixed_payload(const RecordedPicture& picture, uint32_t index) {
  const auto tag = static_cast<uint8_t>(index);
  if (picture.profile == VAProfileHEVCMain) {
    const auto pic =
        picture.param<VAEncPictureParameterBufferHEVC>(VAEncPictureParameterBufferType);
    // Start code, a NAL header of the picture's type (layer 0, temporal id
    // 0), then a few bytes of made-up slice data.
    return {0x00,
            0x00,
            0x00,
            0x01,
            static_cast<uint8_t>(pic.nal_unit_type << 1),
            0x01,
            0xAF,
            tag,
            static_cast<uint8_t>(pic.decoded_curr_pic.pic_order_cnt),
            0x80};
  }
  if (picture.profile == VAProfileVP9Profile0) {
    return vp9_frame(picture.param<VAEncPictureParameterBufferVP9>(VAEncPictureParameterBufferType),
                     tag);
  }
  ADD_FAILURE() << "the fixed-payload encoder got a picture of profile " << picture.profile;
  return {};
}

EncodeHook fixed_payload_encode_hook() {
  auto seen = std::make_shared<uint32_t>(0);
  return [seen](EncodeRequest& request) -> VAStatus {
    // A driver refuses to end a picture it got no picture parameters for
    // (a picture whose vaRenderPicture failed, say).
    if (request.picture.find(VAEncPictureParameterBufferType) == nullptr) {
      return VA_STATUS_ERROR_INVALID_BUFFER;
    }
    const std::vector<uint8_t> payload = fixed_payload(request.picture, (*seen)++);
    if (payload.empty()) return VA_STATUS_ERROR_OPERATION_FAILED;
    request.coded.write(payload);
    return VA_STATUS_SUCCESS;
  };
}

}  // namespace vantorel::test
