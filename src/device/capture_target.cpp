/*
 * Turns a DeviceId into text as its tag's prefix followed by its text.
 */
#include "device/capture_target.h"

#include <array>
#include <string_view>

namespace vantorel {

std::string DeviceId::write_text() const {
  static constexpr std::array<std::string_view, 4> kPrefixes{"wasapi:", "mf-symlink:",
                                                             "dxgi-output:", "pipewire:"};
  const auto index = static_cast<std::size_t>(tag);
  // A tag value past 3 gets no prefix, so only the text is written.
  std::string out(index < kPrefixes.size() ? kPrefixes[index] : std::string_view{});
  out += text;
  return out;
}

}  // namespace vantorel
