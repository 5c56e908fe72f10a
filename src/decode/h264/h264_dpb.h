// The decoded picture buffer of the H.264 decoder: one slot per surface,
// each empty or holding a short-term reference picture, and an in-use mark
// per slot for pictures lent out as DMA-BUF. The reference choices of the
// decoder's subset live here: the sliding window (the reference with the
// smallest FrameNumWrap leaves when every slot is taken), and the one
// list-0 reference of a P slice (the largest FrameNumWrap).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "decode/video_decode_error.h"

namespace vantorel {

enum class H264SlotState : uint8_t { ShortTermReference = 1, Empty = 2 };

struct H264DpbEntry {
  uint32_t frame_num = 0;
  int32_t frame_num_wrap = 0;
  int32_t poc = 0;
  H264SlotState state = H264SlotState::Empty;
};

// Where the current picture goes, and what the choice costs.
struct H264TargetSlot {
  std::size_t slot = 0;
  bool evicts = false;  // the slot holds the reference the sliding window drops
};

class H264Dpb {
 public:
  explicit H264Dpb(std::size_t slots) : entries_(slots), in_use_(slots, 0) {}

  std::size_t size() const { return entries_.size(); }
  const H264DpbEntry& at(std::size_t slot) const { return entries_.at(slot); }
  bool occupied(std::size_t slot) const {
    return entries_.at(slot).state == H264SlotState::ShortTermReference;
  }
  bool in_use(std::size_t slot) const { return in_use_.at(slot) != 0; }
  void set_in_use(std::size_t slot, bool in_use) { in_use_.at(slot) = in_use ? 1 : 0; }

  // An IDR picture: empties every slot in slot order; a slot still lent out
  // stops it with a back-end failure (the slots before it stay emptied).
  std::expected<void, VideoDecodeError> clear_for_idr();

  // FrameNumWrap of every stored reference against the current frame_num
  // (8.2.4.1): a stored frame_num above the current one belongs to the
  // previous wrap of MaxFrameNum.
  void update_frame_num_wrap(uint32_t frame_num, uint32_t max_frame_num);

  // The slot for the current picture: the first empty slot that is not in
  // use; otherwise the reference with the smallest FrameNumWrap (the first
  // of equals), which the sliding window has dropped. None (no reference,
  // or that one is lent out): back-end failure. Nothing changes.
  std::expected<H264TargetSlot, VideoDecodeError> choose_target() const;

  // The reference of a P slice: the largest FrameNumWrap among the stored
  // references other than `target` (the first of equals in slot order);
  // none when no other reference is stored.
  std::optional<std::size_t> choose_p_reference(std::size_t target) const;

  // Drops the reference in `slot`.
  void evict(std::size_t slot) { entries_.at(slot) = H264DpbEntry{}; }

  // Writes a decoded reference; refused when the slot is out of range or
  // lent out.
  bool store(std::size_t slot, const H264DpbEntry& entry);

 private:
  std::vector<H264DpbEntry> entries_;
  std::vector<uint8_t> in_use_;
};

}  // namespace vantorel
