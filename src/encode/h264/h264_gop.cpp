/*
 * Decides each picture's type, ring slot, frame number and order count, and keeps the ring of
 * earlier pictures that P pictures refer to.
 */
#include "encode/h264/h264_gop.h"

namespace vantorel {

H264GopPicture H264Gop::next_picture() {
  H264GopPicture picture;
  // With a GOP length of 3, since_idr_ runs 0, 1, 2, 3, giving IDR, P, P, then IDR again.
  picture.idr = since_idr_ == 0 || since_idr_ >= gop_length_;
  if (picture.idr) {
    since_idr_ = 0;
    frame_num_ = 0;
    slots_.fill(std::nullopt);
    next_slot_ = 0;
    last_slot_.reset();
  } else if (last_slot_ && slots_[*last_slot_]) {
    const H264RingPicture& last = *slots_[*last_slot_];
    picture.reference = H264Reference{*last_slot_, last.frame_num, last.order_count};
  }

  picture.slot = next_slot_;
  picture.frame_num = frame_num_;
  // Because frame_num_ stays below 65536, twice its value fits in int32_t.
  picture.order_count = static_cast<int32_t>(2 * frame_num_);
  slots_[picture.slot] = H264RingPicture{picture.frame_num, picture.order_count, picture.idr};
  next_slot_ = static_cast<uint8_t>((picture.slot + 1) % kSlots);
  last_slot_ = picture.slot;

  if (picture.idr) picture.idr_pic_id = next_idr_pic_id_++;
  frame_num_ = (frame_num_ + 1) & 0xFFFFu;
  ++since_idr_;
  return picture;
}

}  // namespace vantorel
