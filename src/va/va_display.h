// VaDisplay: one share of an initialised VA display together with the DRM
// render-node descriptor it was opened on. Shares are plain counted copies
// (not atomic: a decoder or encoder and everything it made live on one
// thread). When the last share goes, the display is terminated and then
// the descriptor closed.
//
// open_va_display probes the render nodes "renderD128" to "renderD191" of
// the platform's directory and answers the first display that initialises.
#pragma once

#include <va/va.h>

#include <cstdint>

#include "va/va_api.h"

namespace vantorel::va {

class VaDisplay {
 public:
  VaDisplay() = default;  // holds no display
  VaDisplay(const VaDisplay& other) noexcept;
  VaDisplay& operator=(const VaDisplay& other) noexcept;
  VaDisplay(VaDisplay&& other) noexcept : state_(other.state_) { other.state_ = nullptr; }
  VaDisplay& operator=(VaDisplay&& other) noexcept;
  ~VaDisplay() { reset(); }

  // Takes over an initialised display and its descriptor as the first share.
  static VaDisplay adopt(VaApi& api, VADisplay display, int fd);

  explicit operator bool() const { return state_ != nullptr; }
  // The calls and the display; only for a share that holds one.
  VaApi& api() const { return *state_->api; }
  VADisplay get() const { return state_->display; }
  int fd() const { return state_->fd; }
  // How many shares hold this display (0 for an empty share).
  uint32_t share_count() const { return state_ ? state_->shares : 0; }

  // Drops this share; the last one terminates the display and closes the
  // descriptor.
  void reset() noexcept;

 private:
  struct State {
    VaApi* api;
    VADisplay display;
    int fd;
    uint32_t shares;
  };
  State* state_ = nullptr;
};

// The first render node of `platform.render_node_dir` whose display
// initialises, or an empty share when none does. Probing stops at the first
// node name that does not exist. Every node is opened read-write and
// close-on-exec; libva's own message printing is silenced on every display
// before it is initialised; a display that fails to initialise is
// terminated before its descriptor is closed.
VaDisplay open_va_display(const VaPlatform& platform);

}  // namespace vantorel::va
