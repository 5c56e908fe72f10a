// The HEVC encoder's reference ring: four picture slots (one per surface),
// an IDR picture every GOP length pictures and P pictures in between that
// refer to the picture written just before them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace vantorel {

// What the ring decided for one picture.
struct HevcPicture {
  bool idr = false;
  uint8_t current_slot = 0;               // ring slot (and surface) written
  std::optional<uint8_t> reference_slot;  // the picture it is predicted from
  uint32_t pic_order_cnt = 0;             // restarts at 0 on every IDR picture
  uint32_t reference_pic_order_cnt = 0;   // meaningful with a reference only
};

class HevcRing {
 public:
  static constexpr uint8_t kSlots = 4;

  // A GOP length of 0 is taken as 1 (every picture IDR).
  explicit HevcRing(uint32_t gop_length);

  // Decides the next picture and records it in its slot.
  HevcPicture next_picture();

  // The next picture starts a new IDR run whatever the GOP count says: a
  // picture the driver never coded cannot serve as a reference.
  void restart() { pictures_since_idr_ = 0; }

  uint32_t gop_length() const { return gop_length_; }

 private:
  struct Slot {
    uint32_t pic_order_cnt = 0;
    bool idr = false;
  };

  std::array<std::optional<Slot>, kSlots> slots_{};
  std::optional<uint8_t> last_slot_;
  uint8_t next_slot_ = 0;
  uint32_t gop_length_ = 1;
  uint32_t pictures_since_idr_ = 0;
  uint32_t pic_order_cnt_ = 0;
};

}  // namespace vantorel
