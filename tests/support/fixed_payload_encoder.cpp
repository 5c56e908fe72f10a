#include "support/fixed_payload_encoder.h"

#include <va/va_enc_hevc.h>
#include <va/va_enc_vp9.h>

#include <memory>

namespace vantorel::test {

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
    const auto pic = picture.param<VAEncPictureParameterBufferVP9>(VAEncPictureParameterBufferType);
    if (pic.pic_flags.bits.frame_type == 0) {
      // frame marker 2, profile 0, shown key frame, error resilient; the
      // sync code; then made-up bytes.
      return {0x83, 0x49, 0x83, 0x42, 0x00, tag, 0x5A, 0x5A};
    }
    // frame marker 2, profile 0, shown inter frame, error resilient; the
    // refresh flags; then made-up bytes.
    return {0x87, pic.refresh_frame_flags, tag, 0x5A, 0x5A};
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
