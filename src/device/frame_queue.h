// The bounded queue between a capture worker and its poller. Its owner fixes
// the limit (64 audio frames, 4 pictures); a push onto a full queue drops
// the oldest frame. The lock is held only to move frames in and out: frames
// are dropped after it is released.
//
// A worker that faults while it holds the queue leaves it broken, as a lock
// poisoned by a panicking holder would be: from then on polls answer
// BackendFailure and pushes release their frame unqueued.
//
// A worker that ends because its device or server failed records why in
// the queue: the frames it queued before are still handed out, then every
// poll answers that error, so a poller can tell a lost device from a
// silent one.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "device/device_error.h"
#include "device/frame.h"

namespace vantorel {

inline constexpr std::size_t kAudioQueueLimit = 64;
inline constexpr std::size_t kVideoQueueLimit = 4;

template <class Frame>
class FrameQueue {
 public:
  explicit FrameQueue(std::size_t limit) : limit_(limit) {}

  // Appends `frame`, first dropping the oldest when the limit is reached.
  void push(Frame frame) {
    std::optional<Frame> dropped;
    with_lock([&](std::deque<Frame>& frames) {
      if (frames.size() >= limit_) {
        dropped.emplace(std::move(frames.front()));
        frames.pop_front();
      }
      frames.push_back(std::move(frame));
    });
  }

  // The oldest frame; when empty, none, or the error the worker ended on;
  // BackendFailure when broken.
  DeviceResult<std::optional<Frame>> pop() {
    std::optional<Frame> frame;
    std::optional<DeviceError> ended;
    if (!with_lock([&](std::deque<Frame>& frames) {
          if (frames.empty()) {
            ended = ended_;
            return;
          }
          frame.emplace(std::move(frames.front()));
          frames.pop_front();
        })) {
      return std::unexpected(DeviceError::BackendFailure);
    }
    if (ended) return std::unexpected(*ended);
    return frame;
  }

  // The worker ends on `error`: once the frames queued so far are taken,
  // pops answer it. The first error recorded stays.
  void end_with(DeviceError error) {
    std::lock_guard lock(mutex_);
    if (!ended_) ended_ = error;
  }

  std::size_t limit() const { return limit_; }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return frames_.size();
  }

  bool broken() const {
    std::lock_guard lock(mutex_);
    return broken_;
  }

  // Runs `work` on the frames under the lock. Answers false, without running
  // it, on a broken queue. An exception leaving `work` breaks the queue and
  // goes on to the caller.
  template <class Work>
  bool with_lock(Work&& work) {
    std::lock_guard lock(mutex_);
    if (broken_) return false;
    try {
      std::forward<Work>(work)(frames_);
    } catch (...) {
      broken_ = true;
      throw;
    }
    return true;
  }

 private:
  const std::size_t limit_;
  mutable std::mutex mutex_;
  std::deque<Frame> frames_;
  bool broken_ = false;
  std::optional<DeviceError> ended_;
};

template <class Frame>
using SharedFrameQueue = std::shared_ptr<FrameQueue<Frame>>;

template <class Frame>
SharedFrameQueue<Frame> make_frame_queue(std::size_t limit) {
  return std::make_shared<FrameQueue<Frame>>(limit);
}

}  // namespace vantorel
