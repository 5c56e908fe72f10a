/*
 * Each call decides whether the next picture is IDR or P, hands out the next of four slots in turn
 * and records the picture's order count there. The following P picture therefore refers to the
 * slot just written.
 */
#include "encode/hevc/hevc_ring.h"

namespace vantorel {

HevcRing::HevcRing(uint32_t gop_length) : gop_length_(gop_length == 0 ? 1 : gop_length) {}

HevcPicture HevcRing::next_picture() {
  HevcPicture picture;
  // A picture is IDR when the run is new (the first picture or after restart) or full. With GOP
  // length 3, pictures 0, 3 and 6 are IDR; each IDR clears the slots and restarts the order count
  // and slot at 0.
  picture.idr = pictures_since_idr_ == 0 || pictures_since_idr_ >= gop_length_;
  if (picture.idr) {
    pictures_since_idr_ = 0;
    pic_order_cnt_ = 0;
    slots_ = {};
    next_slot_ = 0;
    last_slot_.reset();
  } else if (last_slot_ && slots_[*last_slot_]) {
    picture.reference_slot = *last_slot_;
    picture.reference_pic_order_cnt = slots_[*last_slot_]->pic_order_cnt;
  }
  picture.current_slot = next_slot_;
  picture.pic_order_cnt = pic_order_cnt_;
  slots_[next_slot_] = Slot{pic_order_cnt_, picture.idr};
  last_slot_ = next_slot_;
  next_slot_ = static_cast<uint8_t>((next_slot_ + 1) % kSlots);
  ++pictures_since_idr_;
  ++pic_order_cnt_;
  return picture;
}

}  // namespace vantorel
