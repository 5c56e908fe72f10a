#include "container/ts/ts_reader.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "common/byte_reader.h"

namespace vantorel {
namespace {

// The blocks that collect each PID's PES packets are never smaller.
constexpr std::size_t kMinBlock = 64 * 1024;
// Blocks up to this size are kept however small the PES packets become.
constexpr std::size_t kKeptBlock = 1024 * 1024;
constexpr std::size_t kMaxAdaptationField = kTsPacketSize - kTsHeaderSize - 1;

constexpr uint8_t kUnitStartBit = 0x40;
constexpr uint8_t kAdaptationFieldBit = 0x20;
constexpr uint8_t kPayloadBit = 0x10;
constexpr uint8_t kRandomAccessBit = 0x40;

}  // namespace

void TsReader::PendingPes::start(std::span<const uint8_t> payload, bool random_access) {
  active_ = true;
  random_access_ = random_access;
  length_known_ = false;
  limit_ = kTsMaxUnboundedPes;
  if (block_ && block_.use_count() == 1) {
    start_ = end_ = 0;
    // A block grown for one huge PES is not kept for small ones.
    if (capacity_ > kKeptBlock && last_size_ < capacity_ / 8) drop_block();
  } else {
    start_ = end_;
  }
  // Room for the whole PES up front: what its header announces, else what
  // the previous PES of this PID took.
  std::size_t expected = last_size_;
  if (payload.size() >= kPesLengthEnd) {
    const uint16_t length = load_be16(&payload[4]);
    if (length != 0) expected = kPesLengthEnd + length;
  }
  make_room(std::min(std::max(expected, payload.size()), kTsMaxUnboundedPes));
  append(payload);
}

void TsReader::PendingPes::append_checked(std::span<const uint8_t> payload) {
  if (!active_ || payload.empty()) return;
  if (size() < kPesLengthEnd) {
    const std::size_t head = std::min(payload.size(), kPesLengthEnd - size());
    write(payload.first(head));
    payload = payload.subspan(head);
    if (size() < kPesLengthEnd) return;
    const uint16_t length = load_be16(block_.get() + start_ + 4);
    if (length != 0) {
      limit_ = kPesLengthEnd + length;
      length_known_ = true;
    }
  }
  const std::size_t room = limit_ - size();
  if (payload.size() > room) {
    // Bytes past a stated length belong to no PES; an unbounded PES that
    // outgrows the cap is given up whole.
    if (!length_known_) return drop();
    payload = payload.first(room);
  }
  write(payload);
}

void TsReader::PendingPes::write(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return;
  make_room(bytes.size());
  copy_in(bytes);
}

void TsReader::PendingPes::make_room(std::size_t extra) {
  if (extra <= capacity_ - end_) return;
  // The PID keeps two blocks that take turns: once the slices handed out of
  // the spare are gone it is taken again, so that a PID whose packets are
  // polled as they come allocates nothing. A new block is twice what is
  // needed (up to the cap), so that a PES growing packet by packet moves
  // only a few times.
  const std::size_t needed = size() + extra;  // both bounded by the PES cap
  const bool spare_free = spare_ && spare_.use_count() == 1 && spare_capacity_ >= needed;
  if (!spare_free) {
    spare_capacity_ = std::max({kMinBlock, needed, std::min(2 * needed, kTsMaxUnboundedPes)});
    spare_ = std::make_shared_for_overwrite<uint8_t[]>(spare_capacity_);
  }
  std::swap(block_, spare_);
  std::swap(capacity_, spare_capacity_);
  if (size() != 0) std::memcpy(block_.get(), spare_.get() + start_, size());
  end_ = size();
  start_ = 0;
  // A large block outgrown by one PES is not kept for turns.
  if (spare_capacity_ > kKeptBlock && spare_.use_count() == 1) {
    spare_.reset();
    spare_capacity_ = 0;
  }
}

SharedBytes TsReader::PendingPes::take() {
  active_ = false;
  last_size_ = size();
  if (empty()) return {};
  SharedBytes bytes = SharedBytes::view_of(block_, block_.get() + start_, size());
  start_ = end_;
  return bytes;
}

void TsReader::PendingPes::drop() {
  active_ = false;
  last_size_ = 0;
  end_ = start_;
  if (block_.use_count() == 1 && capacity_ > kKeptBlock) drop_block();
}

void TsReader::PendingPes::drop_block() {
  block_.reset();
  spare_.reset();
  capacity_ = spare_capacity_ = start_ = end_ = 0;
}

void TsReader::push_bytes(std::span<const uint8_t> bytes) {
  if (failure_) return;  // nothing after an error will ever be read
  if (cut_size_ != 0) {
    const std::size_t take = std::min(bytes.size(), kTsPacketSize - cut_size_);
    std::copy_n(bytes.begin(), take, cut_.begin() + cut_size_);
    cut_size_ += take;
    bytes = bytes.subspan(take);
    if (cut_size_ < kTsPacketSize) return;
    cut_size_ = 0;
    read_bytes(cut_.data());
  }
  for (; bytes.size() >= kTsPacketSize && !failure_; bytes = bytes.subspan(kTsPacketSize)) {
    read_bytes(bytes.data());
  }
  if (failure_) return;
  std::copy(bytes.begin(), bytes.end(), cut_.begin());
  cut_size_ = bytes.size();
}

void TsReader::read_bytes(const uint8_t* packet) {
  if (failure_) return;
  const Step step = packet[0] == kTsSyncByte ? read_packet(packet)
                                             : std::unexpected(TsError{TsErrorKind::LostSync});
  if (!step) failure_ = step.error();
}

std::expected<std::optional<PesPacket>, TsError> TsReader::poll_pes() {
  if (queue_.empty()) {
    apply_list_changes(queued_total_);
    if (failure_) return std::unexpected(*failure_);
    return std::nullopt;
  }
  apply_list_changes(polled_total_);
  PesPacket pes = std::move(queue_.front());
  queue_.pop_front();
  ++polled_total_;
  return pes;
}

void TsReader::apply_list_changes(uint64_t polled) {
  while (!list_changes_.empty() && list_changes_.front().before <= polled) {
    visible_ = std::move(list_changes_.front().streams);
    list_changes_.pop_front();
  }
}

TsReader::Step TsReader::read_packet(const uint8_t* packet) {
  const uint16_t pid = uint16_t((packet[1] & 0x1F) << 8 | packet[2]);
  const bool unit_start = packet[1] & kUnitStartBit;
  std::size_t payload_start = kTsHeaderSize;
  bool random_access = false;
  if (packet[3] & kAdaptationFieldBit) {
    const std::size_t length = packet[4];
    payload_start = kTsHeaderSize + 1 + std::min(length, kMaxAdaptationField);
    random_access = length > 0 && (packet[5] & kRandomAccessBit);
  }
  std::span<const uint8_t> payload;
  if (packet[3] & kPayloadBit) payload = {packet + payload_start, kTsPacketSize - payload_start};

  if (pid == kTsPatPid) return unit_start ? read_pat(payload) : Step{};
  if (pid == pmt_pid_) return unit_start ? read_pmt(payload) : Step{};
  const auto stream = stream_index(pid);
  if (!stream) return {};
  return read_pes_data(*stream, unit_start, random_access, payload);
}

std::expected<void, TsError> TsReader::read_pat(std::span<const uint8_t> payload) {
  const auto section = section_in_payload(payload, kTsPatTableId);
  if (!section) return std::unexpected(section.error());
  pmt_pid_ = pat_first_pmt_pid(*section);
  return {};
}

std::expected<void, TsError> TsReader::read_pmt(std::span<const uint8_t> payload) {
  const auto section = section_in_payload(payload, kTsPmtTableId);
  if (!section) return std::unexpected(section.error());
  pmt_streams(*section, parsed_);
  if (parsed_ != streams_) replace_streams();
  return {};
}

void TsReader::replace_streams() {
  // A PID listed before keeps its pending PES; the PES of PIDs no longer
  // listed could never be delivered and are released.
  std::vector<PendingPes> next(parsed_.size());
  for (std::size_t i = 0; i < parsed_.size(); ++i) {
    const auto old = std::ranges::find(streams_, parsed_[i].pid, &TsStreamEntry::pid);
    if (old != streams_.end()) next[i] = std::move(pending_[old - streams_.begin()]);
  }
  streams_ = parsed_;
  pending_ = std::move(next);
  last_stream_ = 0;
  list_changes_.push_back({queued_total_, streams_});
}

std::optional<std::size_t> TsReader::stream_index(uint16_t pid) {
  if (last_stream_ < streams_.size() && streams_[last_stream_].pid == pid) return last_stream_;
  const auto found = std::ranges::find(streams_, pid, &TsStreamEntry::pid);
  if (found == streams_.end()) return std::nullopt;
  last_stream_ = static_cast<std::size_t>(found - streams_.begin());
  return last_stream_;
}

TsReader::Step TsReader::read_pes_data(std::size_t stream, bool unit_start, bool random_access,
                                       std::span<const uint8_t> payload) {
  PendingPes& pending = pending_[stream];
  if (!unit_start) {
    pending.append(payload);
    return {};
  }
  if (pending.active() && !pending.empty()) {
    const bool started_random_access = pending.random_access();
    auto parsed = parse_pes(pending.take(), streams_[stream].pid, started_random_access);
    if (!parsed) return std::unexpected(parsed.error());
    queue_.push_back(std::move(*parsed));
    ++queued_total_;
  }
  pending.start(payload, random_access);
  return {};
}

std::vector<PesPacket> TsReader::finish() {
  std::vector<PesPacket> out;
  for (std::size_t i = 0; i < streams_.size(); ++i) {
    PendingPes& pending = pending_[i];
    if (!pending.active()) continue;
    const bool random_access = pending.random_access();
    const SharedBytes bytes = pending.take();
    if (bytes.empty()) continue;
    if (auto parsed = parse_pes(bytes, streams_[i].pid, random_access)) {
      out.push_back(std::move(*parsed));
    }
  }
  return out;
}

std::size_t TsReader::held_bytes() const {
  std::size_t held = 0;
  for (const PendingPes& pending : pending_) held += pending.capacity();
  return held;
}

}  // namespace vantorel
