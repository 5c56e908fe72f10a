// The reference ring of the H.264 encoder: four slots holding the pictures
// the encoder may refer to, an IDR picture every GOP length pictures and a
// P picture referring to the previous picture in between.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace vantorel {

// A picture held in a ring slot.
struct H264RingPicture {
  uint32_t frame_num = 0;
  int32_t order_count = 0;  // picture order count
  bool idr = false;

  friend bool operator==(const H264RingPicture&, const H264RingPicture&) = default;
};

// The reference a P picture predicts from.
struct H264Reference {
  uint8_t slot = 0;
  uint32_t frame_num = 0;
  int32_t order_count = 0;

  friend bool operator==(const H264Reference&, const H264Reference&) = default;
};

// What next_picture decided for one picture.
struct H264GopPicture {
  std::optional<H264Reference> reference;  // none on IDR pictures
  uint8_t slot = 0;                        // the slot this picture is written to
  uint32_t frame_num = 0;
  int32_t order_count = 0;
  uint16_t idr_pic_id = 0;  // meaningful on IDR pictures
  bool idr = false;
};

class H264Gop {
 public:
  static constexpr std::size_t kSlots = 4;

  // `gop_length` is the effective length, at least 1.
  explicit H264Gop(uint32_t gop_length) : gop_length_(gop_length == 0 ? 1 : gop_length) {}

  // Advances the ring by one picture.
  H264GopPicture next_picture();

  // The next picture starts a new IDR run whatever the GOP count says: a
  // picture the driver never coded cannot serve as a reference.
  void restart() { since_idr_ = 0; }

  uint32_t gop_length() const { return gop_length_; }
  const std::optional<H264RingPicture>& slot(std::size_t index) const { return slots_.at(index); }

 private:
  std::array<std::optional<H264RingPicture>, kSlots> slots_;
  std::optional<uint8_t> last_slot_;
  uint8_t next_slot_ = 0;
  uint32_t gop_length_;
  uint32_t since_idr_ = 0;
  uint32_t frame_num_ = 0;        // kept below 65536
  uint16_t next_idr_pic_id_ = 0;  // wraps at 65536
};

}  // namespace vantorel
