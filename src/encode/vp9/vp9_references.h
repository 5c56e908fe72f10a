// The VP9 encoder's picture decisions over its two surfaces: a key picture
// starts every key interval, each inter picture is predicted from the
// picture just before it and is coded into the other surface.
//
// The eight VP9 reference slots a decoder keeps are tracked here too, as the
// surface each one holds, so that what the driver is told
// (reference_frames[i]) and what the bitstream makes a decoder hold (the
// refresh flags) never drift apart. Every picture refreshes all eight slots:
// with two surfaces, a slot left holding the surface about to be coded into
// would name a picture that no longer exists.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace vantorel {

struct Vp9Picture {
  bool key = false;
  uint8_t current_slot = 0;               // surface coded into (0 or 1)
  std::optional<uint8_t> reference_slot;  // surface predicted from, inter only
  uint8_t refresh_frame_flags = 0;
  // The surface slot each VP9 reference slot holds while this picture is
  // coded (before its refresh); what reference_frames lists on inter
  // pictures.
  std::array<std::optional<uint8_t>, 8> held{};
};

class Vp9References {
 public:
  static constexpr uint8_t kSurfaces = 2;
  static constexpr uint8_t kRefreshAll = 0xFF;
  // The VP9 slot every inter picture names for its one reference.
  static constexpr uint8_t kLastSlot = 0;

  // A key interval of 0 is taken as 1 (every picture a key picture).
  explicit Vp9References(uint32_t key_interval);

  Vp9Picture next_picture();

  // The next picture is a key picture whatever the interval count says: a
  // picture the driver never coded cannot serve as a reference.
  void restart() { pictures_since_key_ = 0; }

  uint32_t key_interval() const { return key_interval_; }

 private:
  uint32_t key_interval_ = 1;
  uint32_t pictures_since_key_ = 0;
  std::optional<uint8_t> last_slot_;
  std::array<std::optional<uint8_t>, 8> held_{};
};

}  // namespace vantorel
