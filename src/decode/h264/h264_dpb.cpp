/*
 * Keeps the decoder's reference pictures in a fixed row of slots, with a separate lent-out mark
 * per slot that blocks writes and evictions. The caller refreshes each short-term entry's
 * frame_num_wrap with update_frame_num_wrap, because choose_target and choose_p_reference only
 * compare the stored wraps. It then writes the decoded picture with store. An IDR picture first
 * empties the buffer through clear_for_idr.
 */
#include "decode/h264/h264_dpb.h"

namespace vantorel {

std::expected<void, VideoDecodeError> H264Dpb::clear_for_idr() {
  for (std::size_t slot = 0; slot < entries_.size(); ++slot) {
    if (!occupied(slot)) continue;
    if (in_use(slot)) return std::unexpected(VideoDecodeError::BackendFailure);
    evict(slot);
  }
  return {};
}

void H264Dpb::update_frame_num_wrap(uint32_t frame_num, uint32_t max_frame_num) {
  for (auto& entry : entries_) {
    if (entry.state != H264SlotState::ShortTermReference) continue;
    // Both values are below MaxFrameNum <= 2^16 once the slice is accepted,
    // so the difference fits.
    const int64_t wrap = entry.frame_num > frame_num
                             ? int64_t{entry.frame_num} - int64_t{max_frame_num}
                             : int64_t{entry.frame_num};
    // Example with MaxFrameNum 16 and current frame_num 2: a stored 14 becomes -2 and a stored 1
    // stays 1, so 14 counts as the older one.
    entry.frame_num_wrap = static_cast<int32_t>(wrap);
  }
}

std::expected<H264TargetSlot, VideoDecodeError> H264Dpb::choose_target() const {
  for (std::size_t slot = 0; slot < entries_.size(); ++slot) {
    if (!occupied(slot) && !in_use(slot)) return H264TargetSlot{.slot = slot, .evicts = false};
  }
  std::optional<std::size_t> oldest;
  for (std::size_t slot = 0; slot < entries_.size(); ++slot) {
    if (!occupied(slot)) continue;
    if (!oldest || entries_[slot].frame_num_wrap < entries_[*oldest].frame_num_wrap) {
      oldest = slot;
    }
  }
  // Any slot reached here is occupied. If the oldest one is still lent out, the whole choice fails
  // and no other slot is tried.
  if (!oldest || in_use(*oldest)) return std::unexpected(VideoDecodeError::BackendFailure);
  return H264TargetSlot{.slot = *oldest, .evicts = true};
}

std::optional<std::size_t> H264Dpb::choose_p_reference(std::size_t target) const {
  std::optional<std::size_t> newest;
  for (std::size_t slot = 0; slot < entries_.size(); ++slot) {
    if (slot == target || !occupied(slot)) continue;
    if (!newest || entries_[slot].frame_num_wrap > entries_[*newest].frame_num_wrap) {
      newest = slot;
    }
  }
  return newest;
}

bool H264Dpb::store(std::size_t slot, const H264DpbEntry& entry) {
  if (slot >= entries_.size() || in_use(slot)) return false;
  entries_[slot] = entry;
  return true;
}

}  // namespace vantorel
