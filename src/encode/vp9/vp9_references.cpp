/*
 * Decides, for each picture, whether it is a key picture and which of the two surfaces it uses,
 * alternating surfaces between consecutive pictures.
 */
#include "encode/vp9/vp9_references.h"

namespace vantorel {

Vp9References::Vp9References(uint32_t key_interval)
    : key_interval_(key_interval == 0 ? 1 : key_interval) {}

Vp9Picture Vp9References::next_picture() {
  Vp9Picture picture;
  // With a key interval of 3, the pictures run key (slot 0), inter (0→1), inter (1→0), then key
  // again, as the count reaches 3.
  picture.key = pictures_since_key_ == 0 || pictures_since_key_ >= key_interval_;
  if (picture.key) {
    picture.current_slot = 0;
    pictures_since_key_ = 1;
  } else {
    const uint8_t reference = last_slot_.value_or(0);
    picture.reference_slot = reference;
    picture.current_slot = static_cast<uint8_t>(kSurfaces - 1 - reference);
    ++pictures_since_key_;
  }
  picture.refresh_frame_flags = kRefreshAll;
  picture.held = held_;
  last_slot_ = picture.current_slot;
  // Every flag bit is set, so all eight slots end up holding the surface just coded into.
  for (int slot = 0; slot < 8; ++slot) {
    if (picture.refresh_frame_flags & (1u << slot)) held_[slot] = picture.current_slot;
  }
  return picture;
}

}  // namespace vantorel
