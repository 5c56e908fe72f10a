// The one-shot report by which a capture worker tells its opener that the
// stream runs (its StreamInfo) or why it cannot (a DeviceError). The first
// send is the report; later sends fail and their message is discarded. A
// sender dropped without sending (the worker ended or faulted first)
// closes the channel, which the opener sees as a closed report.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "common/stream_info.h"
#include "device/device_error.h"

namespace vantorel {

using ReadyReport = DeviceResult<StreamInfo>;

namespace ready_detail {
struct Channel {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<ReadyReport> report;
  bool sender_gone = false;
  bool receiver_gone = false;
};
}  // namespace ready_detail

class ReadySender {
 public:
  ReadySender() = default;
  ReadySender(ReadySender&&) noexcept = default;
  ReadySender& operator=(ReadySender&& other) noexcept;
  ~ReadySender();

  // Sends the report. Answers false, dropping it, when a report was already
  // sent or the opener has stopped listening.
  bool send(ReadyReport report);

  // Whether nothing has been sent yet (and the opener still listens).
  bool pending() const;

 private:
  friend std::pair<ReadySender, class ReadyReceiver> make_ready_channel();
  explicit ReadySender(std::shared_ptr<ready_detail::Channel> channel)
      : channel_(std::move(channel)) {}
  void close();
  std::shared_ptr<ready_detail::Channel> channel_;
};

// What the opener's wait ends with.
enum class ReadyWait {
  Received,  // the report arrived
  Closed,    // the sender went without a report
  TimedOut,  // the wait's bound passed first
};

class ReadyReceiver {
 public:
  ReadyReceiver() = default;
  ReadyReceiver(ReadyReceiver&&) noexcept = default;
  ReadyReceiver& operator=(ReadyReceiver&& other) noexcept;
  ~ReadyReceiver();

  // Waits for the report, without bound or for at most `limit`. The report
  // itself is taken with take() after Received.
  ReadyWait wait();
  ReadyWait wait_for(std::chrono::nanoseconds limit);
  ReadyReport take();

 private:
  friend std::pair<ReadySender, ReadyReceiver> make_ready_channel();
  explicit ReadyReceiver(std::shared_ptr<ready_detail::Channel> channel)
      : channel_(std::move(channel)) {}
  void close();
  std::shared_ptr<ready_detail::Channel> channel_;
  std::optional<ReadyReport> received_;
};

std::pair<ReadySender, ReadyReceiver> make_ready_channel();

}  // namespace vantorel
