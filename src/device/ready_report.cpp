/*
 * Implements a one-shot channel: make_ready_channel gives a sender and a receiver sharing one
 * mutex-guarded Channel. The sender stores at most one report. The receiver waits for a report or
 * for sender_gone, moves the report into received_ and detaches, after which take() hands it out.
 * Either side's close marks it gone, so the other stops waiting or sending.
 */
#include "device/ready_report.h"

#include "common/fault.h"
#include "device/deadline.h"

namespace vantorel {

std::pair<ReadySender, ReadyReceiver> make_ready_channel() {
  auto channel = std::make_shared<ready_detail::Channel>();
  return {ReadySender(channel), ReadyReceiver(channel)};
}

ReadySender& ReadySender::operator=(ReadySender&& other) noexcept {
  if (this != &other) {
    // The channel being replaced is closed first, so its receiver sees the sender gone instead of
    // waiting forever.
    close();
    channel_ = std::move(other.channel_);
  }
  return *this;
}

ReadySender::~ReadySender() { close(); }

void ReadySender::close() {
  if (channel_ == nullptr) return;
  {
    std::lock_guard lock(channel_->mutex);
    channel_->sender_gone = true;
  }
  // Notified after the lock is dropped; a waiting receiver wakes and finds sender_gone set.
  channel_->changed.notify_all();
  channel_.reset();
}

bool ReadySender::send(ReadyReport report) {
  if (channel_ == nullptr) return false;
  {
    std::lock_guard lock(channel_->mutex);
    if (channel_->report.has_value() || channel_->receiver_gone) return false;
    channel_->report.emplace(std::move(report));
  }
  channel_->changed.notify_all();
  return true;
}

bool ReadySender::pending() const {
  if (channel_ == nullptr) return false;
  std::lock_guard lock(channel_->mutex);
  return !channel_->report.has_value() && !channel_->receiver_gone;
}

ReadyReceiver& ReadyReceiver::operator=(ReadyReceiver&& other) noexcept {
  if (this != &other) {
    close();
    channel_ = std::move(other.channel_);
    received_ = std::move(other.received_);
  }
  return *this;
}

ReadyReceiver::~ReadyReceiver() { close(); }

void ReadyReceiver::close() {
  if (channel_ == nullptr) return;
  std::optional<ReadyReport> unclaimed;
  {
    std::lock_guard lock(channel_->mutex);
    channel_->receiver_gone = true;
    // The unclaimed report is moved out so that it is destroyed after the lock is released.
    unclaimed = std::move(channel_->report);
    channel_->report.reset();
  }
  channel_.reset();
}

ReadyWait ReadyReceiver::wait() { return wait_for(std::chrono::nanoseconds::max()); }

ReadyWait ReadyReceiver::wait_for(std::chrono::nanoseconds limit) {
  if (received_.has_value()) return ReadyWait::Received;
  // After take() has emptied received_, channel_ is already null, so a further wait stops here.
  ensure(channel_ != nullptr, "ready report waited on twice");
  std::unique_lock lock(channel_->mutex);
  auto arrived = [&] { return channel_->report.has_value() || channel_->sender_gone; };
  if (limit == std::chrono::nanoseconds::max()) {
    channel_->changed.wait(lock, arrived);
  } else if (!channel_->changed.wait_until(lock, deadline_after(limit), arrived)) {
    return ReadyWait::TimedOut;
  }
  // Waking with no report means the sender closed first.
  if (!channel_->report.has_value()) return ReadyWait::Closed;
  received_ = std::move(channel_->report);
  channel_->report.reset();
  // The first message is the only one: stop listening.
  channel_->receiver_gone = true;
  // Unlocked before the reset, since the reset may drop the last share and destroy the mutex the
  // lock holds.
  lock.unlock();
  channel_.reset();
  return ReadyWait::Received;
}

ReadyReport ReadyReceiver::take() {
  ensure(received_.has_value(), "ready report taken before it arrived");
  ReadyReport report = std::move(*received_);
  received_.reset();
  return report;
}

}  // namespace vantorel
