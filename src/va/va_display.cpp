/*
 * Keeps one heap State per opened display, counted by the VaDisplay shares that point at it, and
 * opens that display by walking the numbered render nodes of a directory. adopt starts the count
 * at 1, copies add one, moves hand the pointer over without counting, and reset subtracts one.
 * Only the reset that reaches zero terminates the display, closes the descriptor and frees the
 * State.
 */
#include "va/va_display.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace vantorel::va {

VaDisplay::VaDisplay(const VaDisplay& other) noexcept : state_(other.state_) {
  if (state_ != nullptr) ++state_->shares;
}

VaDisplay& VaDisplay::operator=(const VaDisplay& other) noexcept {
  // Counting up before reset keeps self-assignment right: the count rises then falls, so the
  // shared state is never freed while it is still held.
  if (other.state_ != nullptr) ++other.state_->shares;
  reset();
  state_ = other.state_;
  return *this;
}

VaDisplay& VaDisplay::operator=(VaDisplay&& other) noexcept {
  if (this != &other) {
    reset();
    state_ = other.state_;
    other.state_ = nullptr;
  }
  return *this;
}

VaDisplay VaDisplay::adopt(VaApi& api, VADisplay display, int fd) {
  VaDisplay share;
  share.state_ = new State{&api, display, fd, 1};
  return share;
}

void VaDisplay::reset() noexcept {
  State* state = state_;
  state_ = nullptr;
  // For example, with two shares the first reset takes the count to 1 and returns; the second
  // takes it to 0 and tears down.
  if (state == nullptr || --state->shares != 0) return;
  state->api->terminate(state->display);
  ::close(state->fd);
  delete state;
}

namespace {

constexpr int kFirstRenderNode = 128;
constexpr int kLastRenderNode = 191;

// Silences libva's printing on `display`, then initialises it. A display
// that does not initialise is terminated here: vaGetDisplayDRM allocated it
// whether or not a driver loads.
bool initialise(VaApi& api, VADisplay display) {
  api.set_error_callback(display, nullptr, nullptr);
  api.set_info_callback(display, nullptr, nullptr);
  int major = 0;
  int minor = 0;
  if (api.initialize(display, &major, &minor) == VA_STATUS_SUCCESS) return true;
  api.terminate(display);
  return false;
}

}  // namespace

VaDisplay open_va_display(const VaPlatform& platform) {
  if (platform.api == nullptr) return {};
  VaApi& api = *platform.api;
  for (int n = kFirstRenderNode; n <= kLastRenderNode; ++n) {
    const std::string path = platform.render_node_dir + "/renderD" + std::to_string(n);
    struct stat info;
    // A missing name ends the walk, so renderD130 is never tried when renderD129 is absent; a node
    // that exists but does not open is skipped.
    if (::stat(path.c_str(), &info) != 0) break;
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) continue;
    VADisplay display = api.get_display_drm(fd);
    if (display != nullptr && initialise(api, display)) return VaDisplay::adopt(api, display, fd);
    ::close(fd);
  }
  return {};
}

}  // namespace vantorel::va
