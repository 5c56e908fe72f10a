// What every capture object shares: opening its worker and waiting for the
// ready report, and then, while open, its stream description, its share of
// the frame queue, the means to stop the worker and the worker itself.
// Close stops and joins the worker and keeps nothing of the stream.
//
// A capture object (microphone, camera) holds one CaptureSession and adds
// what is its own: the worker body and how the worker is told to stop.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "common/fault.h"
#include "common/stream_info.h"
#include "device/blocking_poll.h"
#include "device/device_error.h"
#include "device/frame_queue.h"
#include "device/ready_report.h"
#include "device/worker_thread.h"

namespace vantorel {

// How a capture is started. The body runs on the worker thread with the
// sending end of the ready report and the worker's share of the queue; it
// reports once (its StreamInfo or an error), captures until it is told to
// stop or its device fails, and returns. A body that ends on a failure
// records it in the queue (FrameQueue::end_with); being told to stop is
// no failure. `stop` tells it to stop; it is called once, from close
// or from an open that gives up waiting.
template <class Frame>
struct CaptureLaunch {
  std::string_view thread_name;
  std::size_t queue_limit = 0;
  std::move_only_function<void(ReadySender, SharedFrameQueue<Frame>)> body;
  std::move_only_function<void()> stop;
  // How long the opener waits for the ready report; no bound when absent.
  std::optional<std::chrono::nanoseconds> ready_limit;
};

template <class Frame>
class CaptureSession {
 public:
  CaptureSession() = default;  // closed
  CaptureSession(CaptureSession&&) noexcept = default;
  CaptureSession& operator=(CaptureSession&& other) noexcept {
    if (this != &other) {
      close();
      open_ = std::move(other.open_);
    }
    return *this;
  }
  // Closing from a destructor: a fault in the stop signal is reported and
  // the worker still joined.
  ~CaptureSession() {
    trap_faults("capture close", [&] { close(); });
  }

  // Starts the worker and waits for its report. The worker's report is the
  // answer: its StreamInfo opens the session, its error is answered as it
  // is. A thread that cannot start, or a worker that ends (or faults)
  // before reporting, answers BackendFailure; a bounded wait that runs out
  // stops the worker and answers TimedOut. Whenever the open fails the
  // worker has been joined: no thread outlives a failed open.
  static DeviceResult<CaptureSession> open(CaptureLaunch<Frame> launch) {
    SharedFrameQueue<Frame> queue = make_frame_queue<Frame>(launch.queue_limit);
    auto [sender, receiver] = make_ready_channel();
    auto worker = start_worker_thread(
        launch.thread_name,
        [body = std::move(launch.body), sender = std::move(sender), share = queue]() mutable {
          // A fault that ends a running worker is a failure like any other:
          // polls answer it once the queued frames are taken.
          try {
            body(std::move(sender), share);
          } catch (...) {
            share->end_with(DeviceError::BackendFailure);
            throw;
          }
        });
    if (!worker) return std::unexpected(worker.error());
    const ReadyWait waited =
        launch.ready_limit ? receiver.wait_for(*launch.ready_limit) : receiver.wait();
    switch (waited) {
      case ReadyWait::TimedOut:
        if (launch.stop) launch.stop();
        worker->join();
        return std::unexpected(DeviceError::TimedOut);
      case ReadyWait::Closed:
        worker->join();
        return std::unexpected(DeviceError::BackendFailure);
      case ReadyWait::Received:
        break;
    }
    ReadyReport report = receiver.take();
    if (!report) {
      worker->join();  // it ends by itself once it has reported an error
      return std::unexpected(report.error());
    }
    CaptureSession session;
    session.open_.emplace(
        Open{std::move(*report), std::move(queue), std::move(launch.stop), std::move(*worker)});
    return session;
  }

  bool is_open() const { return open_.has_value(); }

  // The stream's description, `fallback` once closed.
  const StreamInfo& stream_info(const StreamInfo& fallback) const {
    return open_ ? open_->info : fallback;
  }

  DeviceResult<std::optional<Frame>> poll_frame() {
    if (!open_) return std::unexpected(DeviceError::Closed);
    return open_->queue->pop();
  }

  DeviceResult<Frame> poll_frame_blocking(uint64_t seconds, uint32_t nanoseconds) {
    if (!open_) return std::unexpected(DeviceError::Closed);
    return vantorel::poll_frame_blocking([this] { return poll_frame(); }, seconds, nanoseconds);
  }

  DeviceStatus release_frame() const {
    if (!open_) return std::unexpected(DeviceError::Closed);
    return {};
  }

  // Stops the worker and joins it; ok, also when already closed. A fault
  // that ended the worker is discarded (it was reported on standard error).
  DeviceStatus close() {
    if (!open_) return {};
    Open open = std::move(*open_);
    open_.reset();
    if (open.stop) open.stop();  // a fault here still joins, as `open` goes
    open.worker.join();
    return {};
  }

 private:
  struct Open {
    StreamInfo info;
    SharedFrameQueue<Frame> queue;
    std::move_only_function<void()> stop;
    WorkerThread worker;
  };
  std::optional<Open> open_;
};

using AudioCaptureSession = CaptureSession<AudioFrame>;
using VideoCaptureSession = CaptureSession<VideoFrame>;

}  // namespace vantorel
