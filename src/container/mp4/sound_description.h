// The fixed fields of an audio sample entry: the 28 bytes every audio entry
// starts with, and the QuickTime sound description versions 1 and 2, which
// add 16 and 36 bytes of their own before the entry's child boxes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace vantorel {

struct SoundDescription {
  std::size_t fixed_size = 28;  // bytes of the body before the child boxes
  // What the entry states; absent when it writes 0 or, in a version 2
  // entry, when the real values are missing or out of range (its version 0
  // fields are then placeholders and are not used).
  std::optional<uint32_t> sample_rate;
  std::optional<uint16_t> channels;
};

// `body` is the sample entry after its box header, `stsd_version` the
// version of the 'stsd' holding it. The QuickTime layouts are chosen by the
// entry's own version field (body bytes 8 and 9) in an 'stsd' of version 0;
// an 'stsd' of version 1 holds the ISO layout whatever that field says.
SoundDescription read_sound_description(std::span<const uint8_t> body, uint8_t stsd_version);

}  // namespace vantorel
